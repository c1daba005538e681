#pragma once
// LinkedTextView: a piece of reply or message text with its in-app links. Selectable, never
// editable, no background, no link detection of its own: only the runs that carry a link
// address are links. Links are drawn in the link colour and underlined, the link under the
// pointer is lit at 22% of the link colour, each shows its tip on hover, and a click (or
// Return on a link reached with Tab) hands its address to the owner; nothing opens by itself.
// Inline code is monospaced at the text's size, strong runs bold, emphasised runs italic.
// Prose pieces (paragraphs, list items, headings, quotes, tables) are laid out in one
// document. Its height follows the width it is given.
//
// A long paragraph is held as several blocks, cut where its lines already wrap at the
// shown width (never at a line of its own), so that text added at its end lays out only
// the last of them; nothing shows the cuts, and copying or reading the text leaves them
// out. Cuts follow the width: a new width builds the document again. The wrapping places put
// in a long stretch of text that has none of its own are neither read nor copied either.
//
// A long table is held likewise as tables of a few rows each, stacked with no gap and
// sharing the column widths Qt would give the whole table, so that a new row lays out the
// last of them only; the places between them are neither read nor copied. A table that grows,
// and a long table built anew (text given whole, a new look), take at most tableRowsPerTurn
// new rows in a turn of the event loop, whatever the changes of that turn bring: the rest, and
// what follows the table, come in the turns after, and the view's height grows with them. A
// selection from a row of one part into a row of another (by the mouse, or Shift and the
// arrow keys) selects, shows, copies and is read as the block of cells between them, as within
// one table.
//
// Main thread only.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QColor>
#include <QFont>
#include <QPointer>
#include <QTextBrowser>
#include <QTextCharFormat>
#include <QTextCursor>

#include "TovikKit/looks/Skin.h"
#include "TovikKit/transcript/ReplyContent.h"

class QTextTable;

namespace tovik {

namespace LinkedTextStyle {
// The text font of `pixels` device-independent pixels in a skin's design; mono is the
// monospaced system font of regular weight.
QFont font(double pixels, SkinDesign design);
}  // namespace LinkedTextStyle

class LinkedTextView : public QTextBrowser {
  Q_OBJECT

 public:
  struct Style {
    QFont font;
    QColor color;
    QColor linkColor;
    // Lines of a code block: no wrapping, exact spacing.
    bool code = false;
    bool operator==(const Style&) const = default;
  };
  using Tip = std::function<std::optional<std::string>(const std::string& address)>;
  using OnLink = std::function<void(const std::string& address)>;

  // A long table is held in parts of this many rows, and grows by at most this many rows a
  // turn of the event loop.
  static constexpr size_t tablePartRows = 16;
  static constexpr size_t tableRowsPerTurn = tablePartRows;

  explicit LinkedTextView(QWidget* parent = nullptr);
  ~LinkedTextView() override;

  // Shows the pieces. An equal update keeps the layout, the selection and the lit link; a
  // changed one keeps the pieces and runs that lead both (and the rows of a table shown last),
  // and rebuilds the document only from the first change on (a streaming reply grows at its end).
  // With `after`, the pieces follow the first `after` pieces shown, which stay as they are.
  void setContent(std::vector<ReplyContent::Piece> pieces, const Style& style, Tip tip, OnLink onLink, size_t after = 0);
  // How many runs the last change put into the document.
  size_t runsLastInserted() const { return m_runsInserted; }
  // How many characters of text its changes read to put into the document, and how many
  // pieces they were given (each compared with the one shown), since it was made.
  size_t charsRead() const { return m_chars; }
  size_t piecesGiven() const { return m_piecesGiven; }
  // Whether rows of a table given are still to be shown (in the turns to come).
  bool rowsWaiting() const { return m_waiting.has_value(); }
  // Whether the text is still being written: a table that ends it then takes its rows over
  // several turns even when the view is built anew, and the row being written at its end
  // sizes no column of a long table (a half-written mark or link is wider than it will be)
  // until the text is whole.
  void setGrowing(bool growing);

  // The address of each link in the text, in order (for tests and accessibility).
  std::vector<std::string> linkAddresses() const;
  // Where the i-th link is drawn, in this widget's coordinates.
  QRect linkRect(size_t index) const;
  // The address of the lit link; empty when none is lit.
  std::string litLink() const;
  // The text as shown, links included (without the cuts of long paragraphs).
  QString plainText() const;
  // Where document position `position` falls in plainText(), and the document position of
  // plainText()'s `offset`-th unit (for accessibility).
  int textOffset(int position) const;
  int documentPosition(int offset) const;
  // The document positions the selection runs between (one across the parts of a long table
  // runs from its first cell's start to its last cell's end).
  std::pair<int, int> selectedRange() const;
  // The selection as it is read, in document positions: a block of cells (within a table, or
  // across a long table's parts) as the cells of each of its rows, rows that meet in the text
  // as one run, as a copy holds them; any other selection as one run.
  const std::vector<std::pair<int, int>>& selectedRuns() const;

  // The widths its text was laid out at, in turn, from the first (at most the first few; for
  // tests).
  const std::vector<qreal>& widthsLaidOut() const { return m_widthsLaidOut; }

  // The width the view will be given by its owner's layout, for a view not yet placed: its
  // text is laid out at that width from the first rather than at a new widget's own width.
  void setWidthHint(int width) { m_widthHint = width; }
  // The same for a view reused for another text: narrower than `width` (it showed a shorter
  // text), it lays the new text out at the hint rather than at its present width; true then
  // (the size hints its owners keep of it are of the other text).
  bool setWidthHintForOtherText(int width);

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void leaveEvent(QEvent* event) override;
  bool viewportEvent(QEvent* event) override;
  // The selection, with the cuts of long paragraphs left out.
  QMimeData* createMimeDataFromSelection() const override;

 private:
  struct Link {
    int start = 0;
    int end = 0;
    std::string address;
  };
  // Rebuilds the document from piece `piece` on, keeping that piece's first `keptRuns`
  // runs (shown runs, a list item's mark included) when it is a paragraph, and the first
  // `keptChars` UTF-16 units of the run after them; when it is a table that was shown last,
  // its first `keptRows` rows.
  void rebuild(size_t piece = 0, size_t keptRuns = 0, size_t keptChars = 0, size_t keptRows = 0);
  // A table takes its rows up to `rowLimit`; false when it stopped short of them.
  bool insertPiece(QTextCursor& cursor, const ReplyContent::Piece& piece, bool first, size_t keptRuns, size_t keptChars,
                   size_t keptRows = 0, size_t rowLimit = SIZE_MAX);
  // A run's format, from the few this view made last: giving a format its font sets a dozen
  // properties, at every run of every row built.
  QTextCharFormat runFormat(const ReplyContent::Run& run, const Style& style, const QFont& base);
  struct MadeFormat {
    int marks;
    QFont base;
    QColor color;
    QTextCharFormat format;
  };
  std::vector<MadeFormat> m_formats;
  // Shows the rows and pieces that wait, as many as a turn takes.
  void showWaiting();
  // Cuts the paragraphs from the block at `from` on where they wrap, at least every
  // kCutAfter characters (the last line of a paragraph stays where it is, as it may grow).
  void cutLongBlocks(int from);
  // Short texts keep the glyphs their layout shaped, for the paints after it.
  void keepGlyphs(int from);
  // The text `added` to `old` as the document holds it, when `old` is the document's last run
  // (`last`) and the two read as one (no character or long stretch across them).
  std::optional<QString> grownRest(const ReplyContent::Run& old, std::string_view added, bool last);
  // Where a run's `chars`-th UTF-16 unit is, counting the cuts since its start.
  int positionIn(int runStart, int chars) const;
  // The document positions of the cuts and wrapping places, in order: not part of the text.
  std::vector<int> notInTheText() const;
  const Link* linkAt(const QPoint& viewportPoint) const;
  void light(const Link* link);
  // The lit link and the parts of a selection across a long table's parts, drawn over the text.
  void showSelections();
  // A cell of a table of more than one part: the table, its row in the whole table, its column.
  struct Cell {
    size_t table = 0;
    size_t row = 0;
    int column = 0;
  };
  std::optional<Cell> cellAt(int position) const;
  // Selects from `anchor` to `position` as if each long table were one table.
  void selectBetween(int anchor, int position);
  // The selected cells copied as the same cells of one table would be.
  QMimeData* copiedCells() const;
  void follow(const QUrl& url);

  std::vector<ReplyContent::Piece> m_pieces;
  Style m_style;
  Tip m_tip;
  OnLink m_onLink;
  std::vector<Link> m_links;
  // Where each piece starts in the document (before the break that opens it), and where each
  // shown run of a paragraph starts; a table has no run starts.
  std::vector<int> m_pieceStarts;
  std::vector<std::vector<int>> m_runStarts;
  // The indexes of the pieces that are tables.
  std::vector<size_t> m_shownTables;
  // A table shown, in its parts of tablePartRows rows, with each cell's narrowest and natural
  // widths in pixels (rounded up), and the column widths given to its parts (64ths of a pixel;
  // none while it has one part, which Qt sizes itself).
  struct ShownTable {
    std::vector<QPointer<QTextTable>> parts;
    std::vector<std::vector<std::pair<int, int>>> cells;
    std::vector<int> widths;
    // Whether its last row may still be being written.
    bool open = false;
    bool whole() const;
  };
  // The table shown last when piece `piece` is it and may keep its first `keptRows` rows and
  // take the rest only; else null.
  ShownTable* grownTable(size_t piece, size_t keptRows);
  // The width the text is laid out at: the hint until the view is placed.
  qreal layoutWidth() const;
  // Whether the text, laid out at another width, would have the same lines at `width` and look
  // the same there: plain left-to-right lines that do not wrap and fit in it.
  bool keepsItsLinesAt(int width) const;
  // The column widths Qt gives `table` at `width`, in 64ths of a pixel.
  static std::vector<int> columnWidths(const ShownTable& table, qreal width);
  // Gives the parts of each table of more than one part the column widths `width` asks for,
  // in this view's document or in a copy of it.
  void fitTables(qreal width);
  void fitTablesIn(QTextDocument* copy, qreal width) const;
  void giveWidths(QTextDocument* doc, const ShownTable& table, const std::vector<int>& widths) const;
  std::vector<ShownTable> m_tables;
  // Whether the last of m_tables is the last piece's.
  bool m_lastIsTable = false;
  // The width the tables' columns were given for.
  qreal m_tablesWidth = -1;
  // The piece whose table the document shows only in part (nothing after it) while the rest
  // waits for the turns to come, and how many of its rows shown are the ones given (those
  // after it wait to be built again); the rows tables took this turn, and whether the next
  // turn is asked for.
  std::optional<size_t> m_waiting;
  size_t m_waitingRow = 0;
  size_t m_rowsThisTurn = 0;
  bool m_turnAsked = false;
  bool m_growing = false;
  // The text shown before a build anew whose rows wait: told as what it became once all are in.
  std::optional<QString> m_toldBeforeWhole;
  // Where tables' parts meet, in order: not part of the text.
  std::vector<int> m_seams;
  // A selection of cells from one part of a long table into another: Qt's cursor would take
  // both parts whole, so it holds the block's cells in the part reached, and the others are
  // drawn as extra selections. The anchor's cell and the one the selection reaches.
  struct CellBlock {
    Cell anchor;
    Cell reach;
  };
  std::optional<CellBlock> m_cellBlock;
  // selectedRuns(), until the selection or the text changes.
  mutable std::optional<std::vector<std::pair<int, int>>> m_runs;
  // Where the selection the mouse makes started, while its button is down; where the one
  // last made here started, until the selection changes otherwise; whether the text cursor is
  // being set for it.
  std::optional<int> m_dragAnchor;
  std::optional<int> m_heldAnchor;
  bool m_selecting = false;
  // Where the separators of cut paragraphs are, in order.
  std::vector<int> m_cuts;
  // Where wrapping places were put in long unbroken stretches, in order.
  std::vector<int> m_wraps;
  // The width they were cut at.
  qreal m_cutWidth = -1;
  size_t m_runsInserted = 0;
  size_t m_chars = 0;
  size_t m_piecesGiven = 0;
  // The run put into the document last: its bytes, its length in the document, how many
  // characters end it with no space, and whether it is a paragraph's, with no link and no
  // stretch long enough to get wrapping places (so it may grow by its new text alone).
  struct LastRun {
    size_t bytes = 0;
    int units = 0;
    int unbroken = 0;
    bool whole = false;
  } m_lastRun;
  // The text added to the last run, read when the change was compared; the stretch with no
  // place to wrap it continues.
  std::optional<QString> m_grownRest;
  int m_grownUnbroken = 0;
  // How much of the last run stays before it.
  int m_grownKept = 0;
  // plainText(), until a rebuild changes the text; cutting leaves it as it is (cuts are not in it).
  mutable std::optional<QString> m_plain;
  const Link* m_lit = nullptr;
  bool m_built = false;
  int m_widthHint = 0;
  static constexpr size_t kWidthsKept = 8;
  std::vector<qreal> m_widthsLaidOut;
  // Given a size by a layout (or its owner) since it was made, or since it was reused.
  bool m_placed = false;
  // The width it had when it was reused, until its next text is put in.
  int m_reusedWidth = 0;
  // The last height asked for and the natural size, until the content changes.
  mutable int m_hfwWidth = -1;
  mutable int m_hfwHeight = 0;
  mutable QSize m_hint;
};

}  // namespace tovik

#include "TovikKit/chat/LinkedTextView.h"

#include <QAbstractTextDocumentLayout>
#include <QAccessible>
#include <QBuffer>
#include <QFontDatabase>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOption>
#include <QTextBlock>
#include <QTextLayout>
#include <QTextBoundaryFinder>
#include <QTextCursor>
#include <QTextDocumentFragment>
#include <QTextDocumentWriter>
#include <QTextTable>
#include <QTimer>
#include <QToolTip>
#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>

#include "AssistantCore/Text.h"
#include "TovikKit/chat/LinkedTextAccess.h"
#include "TovikKit/looks/AccessibleFlow.h"
#include "TovikKit/looks/Skinned.h"

namespace tovik {

namespace LinkedTextStyle {

QFont font(double pixels, SkinDesign design) {
  QFont f = design == SkinDesign::mono ? QFontDatabase::systemFont(QFontDatabase::FixedFont)
                                       : Skinned::font(design, QFont());
  if (design == SkinDesign::mono) f.setWeight(QFont::Normal);
  f.setPixelSize(static_cast<int>(std::lround(pixels)));
  return f;
}

}  // namespace LinkedTextStyle

namespace {

using namespace ReplyContent;

// The document's characters from `from` to its end as a cursor's selection holds them, read
// without placing a cursor there: placing one shapes the line it lands on, at every piece.
QString textFrom(const QTextDocument* doc, int from) {
  const int end = doc->characterCount() - 1;
  QString out;
  for (QTextBlock block = doc->findBlock(from); block.isValid() && block.position() < end; block = block.next()) {
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      const QTextFragment fragment = it.fragment();
      const int start = std::max(from, fragment.position());
      const int stop = std::min(end, fragment.position() + fragment.length());
      if (stop > start) out += QStringView(fragment.text()).mid(start - fragment.position(), stop - start);
    }
    // What ends the block: a paragraph's end, or a frame's edge.
    const int last = block.position() + block.length() - 1;
    if (last >= from && last < end) out += doc->characterAt(last);
  }
  return out;
}

constexpr int kListIndent = 18;
// Wider than any screen: the natural width of text that wraps.
constexpr int kWide = 10000;
constexpr int kPieceGap = 6;
// A paragraph is cut into blocks of about this many characters (a few dozen lines): adding
// text lays out the last block alone, where Qt lays out a whole block at every change.
constexpr int kCutAfter = 2000;
// A table's cell padding, and how much narrower than the text a table's columns are in all.
constexpr int kCellPadding = 4;
constexpr int kTableEdges = 4;
// Qt lays a table out whole at any change: a long one is held in parts.
constexpr size_t kTableRows = LinkedTextView::tablePartRows;
constexpr size_t kRowsPerTurn = LinkedTextView::tableRowsPerTurn;
// Qt sets a table 4 pixels below one right before it: this puts a part's top border on the
// bottom border of the part before, as between two rows.
constexpr int kPartOverlap = -4;
// Marks a block that continues the paragraph before it.
constexpr int kContinues = QTextFormat::UserProperty + 1;

// Text with no place to wrap for longer than this many characters gets one between each of
// its characters after these: Qt wraps such a stretch by trying the whole of what is left of
// it at every line, which grows with the square of its length (a pasted blob froze the
// panel). This far in, they change no line at the widths text is shown at: Qt breaks such a
// stretch anywhere already.
constexpr int kLongestUnbroken = 200;
// Text views of up to this many characters keep their shaped glyphs between a layout and
// the paints that follow it (Qt drops them after each layout and shapes every line again
// to draw it). Kept glyphs cost about 36 bytes a character, four times the layout's own: a
// longer text draws as Qt does, so the transcript's built and kept rows hold a few MB at most.
constexpr int kGlyphsKeptUpTo = 4'000;
// The wrapping place put in such a stretch; neither read nor copied.
constexpr char16_t kWrapHere = 0x200B;

// `text` as the document holds it; `wraps` gets where it put wrapping places.
QString shown(const std::string& text, std::vector<int>* wraps = nullptr) {
  // Line breaks stay inside their paragraph.
  QString s = QString::fromStdString(text);
  s.replace(QLatin1Char('\n'), QChar(QChar::LineSeparator));
  // Most text has a space often enough: no need to look for wrapping places.
  int run = 0;
  const bool mayBeLong = std::any_of(s.cbegin(), s.cend(), [&run](QChar c) {
    run = c.isSpace() ? 0 : run + 1;
    return run > kLongestUnbroken;
  });
  if (!mayBeLong) return s;
  QString out;
  QTextBoundaryFinder lines(QTextBoundaryFinder::Line, s);
  qsizetype from = 0;
  for (qsizetype to = lines.toNextBoundary(); to != -1; to = lines.toNextBoundary()) {
    if (to - from > kLongestUnbroken) {
      QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, s.constData() + from, to - from);
      graphemes.setPosition(kLongestUnbroken);
      if (!graphemes.isAtBoundary()) graphemes.toNextBoundary();
      qsizetype last = from;
      for (qsizetype at = graphemes.position(); at != -1 && from + at < to; at = graphemes.toNextBoundary()) {
        out.append(QStringView(s).sliced(last, from + at - last));
        if (wraps) wraps->push_back(static_cast<int>(out.size()));
        out.append(QChar(kWrapHere));
        last = from + at;
      }
      out.append(QStringView(s).sliced(last, to - last));
    } else {
      out.append(QStringView(s).sliced(from, to - from));
    }
    from = to;
  }
  return out;
}

// How many characters end `text` with no place to wrap between them.
int unbrokenAtTheEnd(const QString& text) {
  int run = 0;
  for (qsizetype i = text.size(); i-- > 0 && !text[i].isSpace();) ++run;
  return run;
}

// Whether `text` has a stretch with no space longer than shown() takes as it is.
bool hasLongStretch(const QString& text) {
  int run = 0;
  return std::any_of(text.cbegin(), text.cend(), [&run](QChar c) {
    run = c.isSpace() ? 0 : run + 1;
    return run > kLongestUnbroken;
  });
}

QTextCharFormat makeRunFormat(const Run& run, const LinkedTextView::Style& style, QFont base) {
  QFont f = base;
  if (run.style & code) {
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    if (base.pixelSize() > 0) {
      mono.setPixelSize(base.pixelSize());
    } else {
      mono.setPointSizeF(base.pointSizeF());
    }
    mono.setWeight(base.weight());
    f = mono;
  }
  if (run.style & strong) f.setBold(true);
  if (run.style & emphasis) f.setItalic(true);
  QTextCharFormat format;
  format.setFont(f);
  format.setForeground(style.color);
  if (run.style & strikethrough) format.setFontStrikeOut(true);
  return format;
}


// Whether a line of the laid-out text was broken to fit its width.
bool wrapsAtItsWidth(const QTextDocument& doc) {
  for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
    const QTextLayout* layout = block.layout();
    if (layout && layout->lineCount() > block.text().count(QChar::LineSeparator) + 1) return true;
  }
  return false;
}

// Column widths in 64ths of a pixel, as a table's fixed widths.
QList<QTextLength> lengthsOf(const std::vector<int>& widths) {
  QList<QTextLength> lengths;
  for (const int w : widths) lengths.append(QTextLength(QTextLength::FixedLength, w / 64.0));
  return lengths;
}

size_t columnsOf(const Table& table) {
  size_t columns = 0;
  for (const auto& row : table.rows) columns = std::max(columns, row.size());
  return columns;
}

// Equal pieces from `from` on, compared from their ends: a streaming text differs there.
bool sameFromTheEnd(const std::vector<Piece>& a, const std::vector<Piece>& b, size_t from) {
  if (a.size() != b.size()) return false;
  for (size_t i = a.size(); i-- > from;) {
    const auto* p = std::get_if<Paragraph>(&a[i]);
    const auto* q = std::get_if<Paragraph>(&b[i]);
    if (!p || !q) {
      if (!(a[i] == b[i])) return false;
      continue;
    }
    if (p->kind != q->kind || p->level != q->level || p->number != q->number || p->runs.size() != q->runs.size() ||
        !std::equal(p->runs.rbegin(), p->runs.rend(), q->runs.rbegin())) {
      return false;
    }
  }
  return true;
}

// Cells copied: the formats a text edit gives its own selection, made when first asked for.
class CopiedCells : public QMimeData {
 public:
  explicit CopiedCells(QTextDocumentFragment fragment) : m_fragment(std::move(fragment)) {}
  QStringList formats() const override {
    return {QStringLiteral("text/plain"), QStringLiteral("text/html"), QStringLiteral("text/markdown"),
            QStringLiteral("application/vnd.oasis.opendocument.text")};
  }

 protected:
  QVariant retrieveData(const QString& mimeType, QMetaType type) const override {
    if (!m_made) {
      m_made = true;
      auto* self = const_cast<CopiedCells*>(this);
      self->setData(QStringLiteral("text/html"), m_fragment.toHtml().toUtf8());
      self->setData(QStringLiteral("text/markdown"), m_fragment.toMarkdown().toUtf8());
      QBuffer odf;
      QTextDocumentWriter writer(&odf, "ODF");
      if (writer.write(m_fragment)) self->setData(QStringLiteral("application/vnd.oasis.opendocument.text"), odf.data());
      self->setText(m_fragment.toPlainText());
    }
    return QMimeData::retrieveData(mimeType, type);
  }

 private:
  QTextDocumentFragment m_fragment;
  mutable bool m_made = false;
};

}  // namespace

LinkedTextView::LinkedTextView(QWidget* parent) : QTextBrowser(parent) {
  setOpenLinks(false);
  setOpenExternalLinks(false);
  setReadOnly(true);
  setUndoRedoEnabled(false);
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setTextInteractionFlags(Qt::TextBrowserInteraction | Qt::TextSelectableByKeyboard);
  setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  setContextMenuPolicy(Qt::DefaultContextMenu);
  viewport()->setAutoFillBackground(false);
  viewport()->setMouseTracking(true);
  // Text added at the end makes the view taller: only the new part is drawn by Qt, and
  // setContent draws again only from the line above the first change down.
  setAttribute(Qt::WA_StaticContents);
  viewport()->setAttribute(Qt::WA_StaticContents);
  QPalette p = palette();
  p.setColor(QPalette::Base, Qt::transparent);
  setPalette(p);
  document()->setDocumentMargin(0);
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  connect(this, &QTextBrowser::anchorClicked, this, &LinkedTextView::follow);
  // A selection changed otherwise (keys, a reader, the text) is no longer the one made here.
  connect(this, &QTextEdit::selectionChanged, this, [this] {
    m_runs.reset();
    if (m_selecting) return;
    m_heldAnchor.reset();
    if (m_cellBlock) {
      m_cellBlock.reset();
      showSelections();
    }
  });
  LinkedTextAccess::install();
  connect(document(), &QTextDocument::contentsChange, this, [this] { m_runs.reset(); });
  // The viewport takes its size now: the text edit lays the whole text out again at the
  // viewport's width when it first finds that changed, which a new view would otherwise do
  // at its first text, after laying it out at its width hint.
  setViewportMargins(0, 0, 0, 0);
  connect(document()->documentLayout(), &QAbstractTextDocumentLayout::update, this, [this] {
    const qreal width = document()->textWidth();
    if (m_widthsLaidOut.size() < kWidthsKept && !document()->isEmpty() &&
        (m_widthsLaidOut.empty() || m_widthsLaidOut.back() != width)) {
      m_widthsLaidOut.push_back(width);
    }
  });
}

LinkedTextView::~LinkedTextView() {
  // The text edit takes its document down after this view's members are gone.
  disconnect(document()->documentLayout(), nullptr, this, nullptr);
}

void LinkedTextView::setContent(std::vector<Piece> pieces, const Style& style, Tip tip, OnLink onLink, size_t after) {
  m_tip = std::move(tip);
  m_onLink = std::move(onLink);
  // The pieces shown first are taken over as they are: not given again, copied or compared.
  after = m_built ? std::min(after, m_pieces.size()) : 0;
  if (after > 0) {
    pieces.insert(pieces.begin(), after, Piece{});
    std::move(m_pieces.begin(), m_pieces.begin() + static_cast<std::ptrdiff_t>(after), pieces.begin());
  }
  m_piecesGiven += pieces.size() - after;
  if (m_built && style == m_style && sameFromTheEnd(pieces, m_pieces, after)) {
    std::move(pieces.begin(), pieces.begin() + static_cast<std::ptrdiff_t>(after), m_pieces.begin());
    return;
  }
  m_grownRest.reset();
  // The first piece that changed, and how many of its shown runs stay.
  size_t piece = m_built && style == m_style ? after : 0;
  size_t keptRuns = 0;
  size_t keptChars = 0;
  size_t keptRows = 0;
  if (m_built && style == m_style) {
    // The document shows no more than the rows of a table that waits for its other rows.
    if (m_waiting) piece = std::min(piece, *m_waiting);
    while (piece < pieces.size() && piece < m_pieces.size() && pieces[piece] == m_pieces[piece]) ++piece;
    if (m_waiting && piece > *m_waiting) {
      piece = *m_waiting;
      keptRows = m_waitingRow;
    } else if (piece < pieces.size() && piece < m_pieces.size()) {
      // A table written row by row keeps the rows that lead both, when it was shown last with
      // the same columns; the header stays, so the table's make-up does too.
      const auto* wasTable = std::get_if<Table>(&m_pieces[piece]);
      const auto* nowTable = std::get_if<Table>(&pieces[piece]);
      if (wasTable && nowTable && m_lastIsTable && !m_tables.empty() && m_tables.back().whole() &&
          (piece + 1 == m_pieces.size() || m_waiting == piece) && wasTable->align == nowTable->align &&
          columnsOf(*wasTable) == columnsOf(*nowTable)) {
        while (keptRows < wasTable->rows.size() && keptRows < nowTable->rows.size() &&
               wasTable->rows[keptRows] == nowTable->rows[keptRows]) {
          ++keptRows;
        }
      }
      const auto* was = std::get_if<Paragraph>(&m_pieces[piece]);
      const auto* now = std::get_if<Paragraph>(&pieces[piece]);
      if (was && now && was->kind == now->kind && was->level == now->level && was->number == now->number) {
        size_t same = 0;
        while (same < was->runs.size() && same < now->runs.size() && was->runs[same] == now->runs[same]) ++same;
        const bool marked = now->kind == Paragraph::Kind::bullet || now->kind == Paragraph::Kind::numbered;
        keptRuns = same + (marked ? 1 : 0);
        // A streaming paragraph mostly grows its last run: that run stays and gets the rest.
        if (same < was->runs.size() && same < now->runs.size()) {
          const Run& old = was->runs[same];
          const Run& grown = now->runs[same];
          if (old.style == grown.style && old.link.empty() && grown.link.empty() && grown.text.starts_with(old.text)) {
            const std::string_view added = std::string_view(grown.text).substr(old.text.size());
            if (const auto rest = grownRest(old, added, piece + 1 == m_pieces.size() && same + 1 == was->runs.size())) {
              // The document's last run grows: only the added text is read.
              keptChars = static_cast<size_t>(m_grownKept);
              m_grownRest = *rest;
            } else {
              // Counted as the document holds it: a stretch grown long gets wrapping places.
              const QString was = shown(old.text);
              if (shown(grown.text).startsWith(was)) keptChars = static_cast<size_t>(was.size());
            }
          }
        }
      }
    }
  }
  m_pieces = std::move(pieces);
  m_style = style;
  m_built = true;
  if (m_waiting && piece == *m_waiting) keptRows = std::min(keptRows, m_waitingRow);
  // A growing table takes one change a turn: once this turn's rows are in, the document stays
  // as it is and the change waits for the next turn, which takes the rows given by then.
  if (m_rowsThisTurn > 0 && grownTable(piece, keptRows)) {
    m_waitingRow = std::min(keptRows, m_waiting ? m_waitingRow : m_tables.back().cells.size());
    m_waiting = piece;
    return;
  }
  rebuild(piece, keptRuns, keptChars, keptRows);
}

QTextCharFormat LinkedTextView::runFormat(const Run& run, const Style& style, const QFont& base) {
  // Inline code takes the desktop's monospaced font, which may change: made each time.
  if (run.style & code) return makeRunFormat(run, style, base);
  const int marks = static_cast<int>(run.style & (strong | emphasis | strikethrough));
  for (const MadeFormat& made : m_formats) {
    if (made.marks == marks && made.color == style.color && made.base == base) return made.format;
  }
  if (m_formats.size() >= 8) m_formats.erase(m_formats.begin());
  m_formats.push_back(MadeFormat{marks, base, style.color, makeRunFormat(run, style, base)});
  return m_formats.back().format;
}

bool LinkedTextView::insertPiece(QTextCursor& cursor, const Piece& piece, bool first, size_t keptRuns, size_t keptChars,
                                 size_t keptRows, size_t rowLimit) {
  auto insertRuns = [&](const Runs& runs, size_t from, const QFont& font, const QColor& color,
                        std::vector<int>* starts) {
    Style style = m_style;
    style.color = color;
    for (size_t i = from; i < runs.size(); ++i) {
      const Run& run = runs[i];
      QTextCharFormat format = runFormat(run, style, font);
      const int start = cursor.position();
      // The first run may be one already shown in part: only its rest goes in.
      const bool partly = i == from && keptChars > 0;
      if (starts && !partly) starts->push_back(start);
      if (!run.link.empty()) {
        format.setAnchor(true);
        format.setAnchorHref(QStringLiteral("#") + QString::number(m_links.size()));
        format.setForeground(m_style.linkColor);
        format.setFontUnderline(true);
      }
      if (partly && m_grownRest) {
        // Only the text added to the document's last run, read when it was compared.
        cursor.insertText(*m_grownRest, format);
        const int unbroken = unbrokenAtTheEnd(*m_grownRest);
        m_lastRun = LastRun{run.text.size(), static_cast<int>(keptChars + m_grownRest->size()),
                            unbroken == static_cast<int>(m_grownRest->size()) ? m_grownUnbroken + unbroken : unbroken, true};
        m_chars += static_cast<size_t>(m_grownRest->size());
        m_grownRest.reset();
        if (!run.link.empty()) m_links.push_back(Link{start, cursor.position(), run.link});
        ++m_runsInserted;
        continue;
      }
      std::vector<int> wraps;
      const QString text = shown(run.text, &wraps);
      const int skipped = partly ? static_cast<int>(keptChars) : 0;
      for (const int at : wraps) {
        if (at >= skipped) m_wraps.push_back(start + at - skipped);
      }
      cursor.insertText(partly ? text.mid(skipped) : text, format);
      m_chars += static_cast<size_t>(text.size());
      // Known for the next change, where this run may be the one that grows.
      m_lastRun = LastRun{run.text.size(), static_cast<int>(text.size()), unbrokenAtTheEnd(text),
                          starts != nullptr && run.link.empty() && !hasLongStretch(text)};
      if (!run.link.empty()) m_links.push_back(Link{start, cursor.position(), run.link});
      ++m_runsInserted;
    }
  };
  if (keptRuns == 0 && keptChars == 0 && keptRows == 0) {
    m_pieceStarts.push_back(cursor.position());
    m_runStarts.emplace_back();
  }
  if (const auto* p = std::get_if<Paragraph>(&piece)) {
    m_lastIsTable = false;
    QTextBlockFormat block;
    block.setTopMargin(first ? 0 : kPieceGap);
    QFont font = m_style.font;
    QColor color = m_style.color;
    // A list item's mark is shown as a run before its own.
    Runs mark;
    switch (p->kind) {
      case Paragraph::Kind::text:
        block.setLeftMargin(kListIndent * p->level);
        break;
      case Paragraph::Kind::heading: {
        const int grow = p->level == 1 ? 5 : p->level == 2 ? 3 : p->level == 3 ? 1 : 0;
        if (font.pixelSize() > 0) font.setPixelSize(font.pixelSize() + grow);
        font.setBold(true);
        break;
      }
      case Paragraph::Kind::bullet:
      case Paragraph::Kind::numbered:
        block.setLeftMargin(kListIndent * p->level);
        block.setTextIndent(-kListIndent + 4);
        mark.push_back(Run{p->kind == Paragraph::Kind::bullet ? "\u2022 " : std::to_string(p->number) + ". ", plain, {}});
        if (!first) block.setTopMargin(2);
        break;
      case Paragraph::Kind::quote:
        block.setLeftMargin(12);
        color.setAlphaF(0.75);
        break;
      case Paragraph::Kind::code: {
        block.setLeftMargin(kListIndent * p->level);
        QColor fill = m_style.color;
        fill.setAlphaF(0.07);
        block.setBackground(fill);
        QFont mono = LinkedTextStyle::font(font.pixelSize() > 0 ? font.pixelSize() - 1 : 12, SkinDesign::mono);
        font = mono;
        break;
      }
      case Paragraph::Kind::rule:
        block.setProperty(QTextFormat::BlockTrailingHorizontalRulerWidth, QTextLength(QTextLength::PercentageLength, 100));
        break;
    }
    if (keptRuns == 0 && keptChars == 0) {
      if (!first) cursor.insertBlock();
      cursor.setBlockFormat(block);
    }
    if (mark.empty() || keptRuns > 0) {
      insertRuns(p->runs, keptRuns - (mark.empty() ? 0 : 1), font, color, &m_runStarts.back());
    } else {
      insertRuns(mark, 0, font, color, &m_runStarts.back());
      insertRuns(p->runs, 0, font, color, &m_runStarts.back());
    }
    return true;
  }
  const auto& table = std::get<Table>(piece);
  const size_t columns = columnsOf(table);
  const bool grows = m_lastIsTable && keptRows > 0;
  m_lastIsTable = false;
  if (table.rows.empty() || columns == 0) return true;
  QTextDocument* doc = document();
  const auto partFormat = [&](size_t part) {
    QTextTableFormat format;
    format.setBorder(1);
    format.setBorderStyle(QTextFrameFormat::BorderStyle_Solid);
    QColor line = m_style.color;
    line.setAlphaF(0.2);
    format.setBorderBrush(line);
    format.setBorderCollapse(true);
    format.setCellPadding(kCellPadding);
    format.setCellSpacing(0);
    if (part == 0) {
      format.setTopMargin(first ? 0 : kPieceGap);
      format.setHeaderRowCount(1);
    } else {
      format.setTopMargin(kPartOverlap);
    }
    if (!m_tables.back().widths.empty()) format.setColumnWidthConstraints(lengthsOf(m_tables.back().widths));
    return format;
  };
  if (!grows) {
    if (!first) cursor.insertBlock();
    m_tables.emplace_back();
    keptRows = 0;
  }
  ShownTable& shown = m_tables.back();
  // Parts past the rows kept go whole; the part holding the first changed row loses that row on.
  const size_t keptParts = (keptRows + kTableRows - 1) / kTableRows;
  if (shown.parts.size() > keptParts) {
    QTextCursor gone(doc);
    gone.setPosition(shown.parts[keptParts]->firstPosition() - 1);
    gone.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    gone.removeSelectedText();
    shown.parts.resize(keptParts);
    std::erase_if(m_seams, [at = gone.position()](int seam) { return seam >= at; });
  }
  if (keptRows % kTableRows != 0) {
    QTextTable* last = shown.parts.back();
    const int kept = static_cast<int>(keptRows % kTableRows);
    if (last->rows() > kept) last->removeRows(kept, last->rows() - kept);
  }
  shown.cells.resize(keptRows);
  cursor.movePosition(QTextCursor::End);
  const QTextOption option = doc->defaultTextOption();
  // Rows past the limit wait; short of them, the rows taken end where a part does, so that the
  // part open now is laid out once more only, when it fills.
  size_t taken = table.rows.size();
  if (rowLimit < taken) {
    taken = std::max(keptRows, rowLimit);
    if (taken / kTableRows * kTableRows > keptRows) taken = taken / kTableRows * kTableRows;
  }
  for (size_t r = keptRows; r < taken; ++r) {
    const size_t part = r / kTableRows;
    const int row = static_cast<int>(r % kTableRows);
    if (part == shown.parts.size()) {
      const int rows = static_cast<int>(std::min(kTableRows, taken - r));
      // A new table's cursor stands in its first cell: the next part goes after it.
      cursor.movePosition(QTextCursor::End);
      shown.parts.emplace_back(cursor.insertTable(rows, static_cast<int>(columns), partFormat(part)));
      if (part > 0) m_seams.push_back(shown.parts.back()->firstPosition() - 1);
    } else if (row >= shown.parts[part]->rows()) {
      const int rows = static_cast<int>(std::min(kTableRows - static_cast<size_t>(row), taken - r));
      shown.parts[part]->appendRows(rows);
    }
    QTextTable* made = shown.parts[part];
    auto& measured = shown.cells.emplace_back(columns, std::pair{0, 0});
    for (size_t c = 0; c < table.rows[r].size(); ++c) {
      QTextCursor cell = made->cellAt(row, static_cast<int>(c)).firstCursorPosition();
      QTextBlockFormat align;
      const auto a = c < table.align.size() ? table.align[c] : Table::Align::normal;
      align.setAlignment(a == Table::Align::center ? Qt::AlignHCenter : a == Table::Align::right ? Qt::AlignRight : Qt::AlignLeft);
      cell.setBlockFormat(align);
      std::swap(cursor, cell);
      QFont font = m_style.font;
      if (r == 0) font.setBold(true);
      insertRuns(table.rows[r][c], 0, font, m_style.color, nullptr);
      std::swap(cursor, cell);
      // Measured as Qt measures a cell to size its column: its widest piece that cannot be
      // broken, and its width unwrapped.
      const QTextBlock block = cell.block();
      QTextLayout layout(block.text(), doc->defaultFont());
      layout.setTextOption(option);
      layout.setFormats(block.textFormats());
      layout.beginLayout();
      for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) line.setLineWidth(kWide * 100);
      layout.endLayout();
      measured[c] = {static_cast<int>(std::ceil(layout.minimumWidth())), static_cast<int>(std::ceil(layout.maximumWidth()))};
    }
  }
  shown.open = m_growing && &piece == &m_pieces.back();
  // One part is sized by Qt; more share the widths Qt would give them as one table.
  if (shown.parts.size() == 1 && !shown.widths.empty()) {
    QTextTableFormat format = shown.parts[0]->format();
    format.clearColumnWidthConstraints();
    shown.parts[0]->setFormat(format);
    shown.widths.clear();
  }
  fitTables(layoutWidth());
  m_lastIsTable = true;
  cursor.movePosition(QTextCursor::End);
  if (rowLimit != SIZE_MAX) m_rowsThisTurn += taken - keptRows;
  return taken == table.rows.size();
}

bool LinkedTextView::ShownTable::whole() const {
  return std::ranges::all_of(parts, [](const QPointer<QTextTable>& part) { return !part.isNull(); });
}

std::vector<int> LinkedTextView::columnWidths(const ShownTable& table, qreal width) {
  const size_t columns = table.cells.empty() ? 0 : table.cells[0].size();
  // A cell takes its padding on both sides and one border line more than its text.
  const int around = 2 * kCellPadding + 1;
  std::vector<int> narrowest(columns, 0), natural(columns, 0);
  const size_t rows = table.cells.size() - (table.open && table.cells.size() > 1 ? 1 : 0);
  for (size_t r = 0; r < rows; ++r) {
    const auto& row = table.cells[r];
    for (size_t c = 0; c < columns && c < row.size(); ++c) {
      narrowest[c] = std::max(narrowest[c], (row[c].first + around) * 64);
      natural[c] = std::max(natural[c], (row[c].second + around) * 64);
    }
  }
  // A piece that cannot be broken may be wider than the text unwrapped is said to be.
  for (size_t c = 0; c < columns; ++c) natural[c] = std::max(natural[c], narrowest[c]);
  if (width <= 0) return natural;
  // Each column gets its narrowest, then the room left is shared out evenly, none past its
  // natural width, as Qt does it (in its 64ths of a pixel).
  std::vector<int> widths = narrowest;
  long long left = static_cast<long long>(std::floor(width) - kTableEdges) * 64;
  for (const int w : narrowest) left -= w;
  for (long long before = left + 1; left > 0 && left != before;) {
    before = left;
    for (size_t c = 0; c < columns; ++c) {
      const long long share = left / static_cast<long long>(columns - c);
      const long long more = std::max<long long>(0, std::min<long long>(natural[c] - widths[c], share));
      widths[c] += static_cast<int>(more);
      left -= more;
    }
  }
  return widths;
}

void LinkedTextView::giveWidths(QTextDocument* doc, const ShownTable& table, const std::vector<int>& widths) const {
  const QList<QTextLength> lengths = lengthsOf(widths);
  for (const QPointer<QTextTable>& part : table.parts) {
    auto* made = doc == document() ? part.data() : qobject_cast<QTextTable*>(doc->frameAt(part->firstPosition()));
    if (!made) continue;
    QTextTableFormat format = made->format();
    format.setColumnWidthConstraints(lengths);
    made->setFormat(format);
  }
}

void LinkedTextView::fitTables(qreal width) {
  m_tablesWidth = width;
  for (ShownTable& table : m_tables) {
    if (table.parts.size() < 2 || !table.whole()) continue;
    std::vector<int> widths = columnWidths(table, width);
    if (widths != table.widths) giveWidths(document(), table, widths);
    table.widths = std::move(widths);
  }
}

void LinkedTextView::fitTablesIn(QTextDocument* copy, qreal width) const {
  for (const ShownTable& table : m_tables) {
    if (table.parts.size() >= 2 && table.whole()) giveWidths(copy, table, columnWidths(table, width));
  }
}

void LinkedTextView::rebuild(size_t piece, size_t keptRuns, size_t keptChars, size_t keptRows) {
  // The caret the document pushes along is no move of the reader's.
  const AccessibleFlow::Editing editing(this);
  light(nullptr);
  // Told to assistive technologies as the text that was read becoming the one to read; a
  // change held to be told with later ones reads neither (a streamed piece costs its length).
  const bool telling = QAccessible::isActive() && !LinkedTextAccess::holding(this);
  const QString told = telling && !m_toldBeforeWhole ? plainText() : QString();
  m_runsInserted = 0;
  // Set again by the runs this change puts in.
  m_lastRun.whole = false;
  QTextDocument* doc = document();
  // Where the document is cut: within the first changed run when only its end changed, else
  // at that run, else at the start of the first changed piece.
  const int end = doc->characterCount() - 1;
  const qreal width = layoutWidth();
  // A table shown last that keeps its first rows gets only its new ones: Qt lays a table out
  // whole, and building it again at every row grows with the table.
  ShownTable* const grown = grownTable(piece, keptRows);
  const size_t grownAt = grown ? static_cast<size_t>(grown - m_tables.data()) : 0;
  int cut = 0;
  if (grown) {
    keptRuns = 0;
    keptChars = 0;
    keptRows = std::min(keptRows, grown->cells.size());
    // Nothing comes after a table shown last but the empty block that closes the document.
    const size_t part = keptRows / kTableRows;
    const int row = static_cast<int>(keptRows % kTableRows);
    cut = keptRows == grown->cells.size() ? grown->parts.back()->lastPosition()
          : row == 0                      ? grown->parts[part]->firstPosition() - 1
                                          : grown->parts[part]->cellAt(row, 0).firstPosition();
  } else if (piece <= m_pieceStarts.size()) {
    keptRows = 0;
    cut = piece < m_pieceStarts.size() ? m_pieceStarts[piece] : end;
    if ((keptRuns > 0 || keptChars > 0) && piece < m_pieceStarts.size()) {
      const auto& starts = m_runStarts[piece];
      cut = keptRuns < starts.size() ? starts[keptRuns] : piece + 1 < m_pieceStarts.size() ? m_pieceStarts[piece + 1] : end;
      if (keptRuns < starts.size()) {
        cut = positionIn(cut, static_cast<int>(keptChars));
      } else {
        keptChars = 0;
      }
    } else {
      keptRuns = 0;
      keptChars = 0;
    }
    // Taking the break after an empty block away gives that block the next one's format:
    // such a block is built again too.
    while (piece > 0 && cut > 0 && doc->findBlock(cut).position() == cut) {
      keptRuns = 0;
      keptChars = 0;
      --piece;
      cut = m_pieceStarts[piece];
    }
  }
  // Otherwise a table is put in whole: one at or after the change means building anew. So
  // does a new width when paragraphs were cut at the old one.
  const bool whole = !grown && ((piece == 0 && keptRuns == 0 && keptChars == 0) || piece > m_pieceStarts.size() ||
                                std::any_of(m_shownTables.begin(), m_shownTables.end(), [piece](size_t t) { return t >= piece; }) ||
                                (!m_cuts.empty() && m_cutWidth != width));
  // A selection made here stays while the text it is in does (a table growing below it).
  if (m_dragAnchor && (whole || *m_dragAnchor >= cut)) m_dragAnchor.reset();
  if (m_heldAnchor && (whole || *m_heldAnchor >= cut)) m_heldAnchor.reset();
  if (m_cellBlock && (whole || (grown && m_cellBlock->anchor.table == grownAt &&
                                std::max(m_cellBlock->anchor.row, m_cellBlock->reach.row) >= keptRows))) {
    m_cellBlock.reset();
    m_runs.reset();
    showSelections();
  }
  // What is shown from the change on, to find what is really new once it is built again (a
  // streaming paragraph is built again from its start, though only its end grew).
  QString shown;
  if (!whole && !grown) shown = textFrom(doc, cut);
  const std::vector<int> widthsBefore = grown ? grown->widths : std::vector<int>();
  // One edit: the document is laid out once at its end, and only from the first change on.
  QTextCursor cursor(doc);
  cursor.beginEditBlock();
  if (whole) {
    m_tables.clear();
    m_lastIsTable = false;
    m_seams.clear();
    keptRows = 0;
    piece = 0;
    keptRuns = 0;
    keptChars = 0;
    cut = 0;
    // Emptied within the edit rather than cleared: clear() lays the emptied document out and
    // tells the view its new size, which a reused view pays for at every row it shows.
    if (!doc->isEmpty()) {
      cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
      cursor.removeSelectedText();
    }
    cursor.setBlockFormat(QTextBlockFormat());
    cursor.setBlockCharFormat(QTextCharFormat());
    cursor.setCharFormat(QTextCharFormat());
    // Each of these lays the (empty) document out again at once.
    if (doc->defaultFont() != m_style.font) doc->setDefaultFont(m_style.font);
    // Set while the document is empty, so that the text is laid out once, at this width.
    if (doc->textWidth() != width) doc->setTextWidth(width);
    m_cuts.clear();
    m_wraps.clear();
    m_links.clear();
    m_pieceStarts.clear();
    m_runStarts.clear();
    m_shownTables.clear();
  }
  if (grown) {
    std::erase_if(m_seams, [cut](int at) { return at >= cut; });
    std::erase_if(m_links, [cut](const Link& link) { return link.start >= cut; });
    std::erase_if(m_cuts, [cut](int at) { return at >= cut; });
    std::erase_if(m_wraps, [cut](int at) { return at >= cut; });
  } else if (!whole) {
    cursor.setPosition(cut);
    cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    std::erase_if(m_links, [cut](const Link& link) { return link.start >= cut; });
    std::erase_if(m_cuts, [cut](int at) { return at >= cut; });
    std::erase_if(m_wraps, [cut](int at) { return at >= cut; });
    const bool partly = keptRuns > 0 || keptChars > 0;
    m_pieceStarts.resize(partly ? piece + 1 : piece);
    m_runStarts.resize(m_pieceStarts.size());
    if (partly) m_runStarts[piece].resize(std::min(keptRuns + (keptChars > 0 ? 1 : 0), m_runStarts[piece].size()));
  }
  // Empty tables show nothing, so the first piece shown is the first that is not one.
  bool first = true;
  for (size_t i = 0; i < piece && first; ++i) {
    const auto* table = std::get_if<Table>(&m_pieces[i]);
    first = table && (table->rows.empty() || std::ranges::all_of(table->rows, [](const auto& row) { return row.empty(); }));
  }
  m_waiting.reset();
  for (size_t i = piece; i < m_pieces.size(); ++i) {
    if (std::holds_alternative<Table>(m_pieces[i]) && !(grown && i == piece)) m_shownTables.push_back(i);
    // Rows a growing table takes this turn: Qt lays each new row out, and a change may bring
    // many (pieces merged while the window was busy). A long table built anew (text given
    // whole, a new look) and text still being written that ends in a table take a turn's
    // rows of it, and at least its first part.
    const size_t left = kRowsPerTurn - std::min(m_rowsThisTurn, kRowsPerTurn);
    const auto* isTable = std::get_if<Table>(&m_pieces[i]);
    const size_t limit = grown && i == piece ? keptRows + left
                         : isTable && (isTable->rows.size() > kTableRows || (m_growing && i + 1 == m_pieces.size()))
                             ? std::max(left, kTableRows)
                             : SIZE_MAX;
    if (!insertPiece(cursor, m_pieces[i], first, i == piece ? keptRuns : 0, i == piece ? keptChars : 0, i == piece ? keptRows : 0,
                     limit)) {
      m_waiting = i;
      m_waitingRow = m_tables.back().cells.size();
      break;
    }
    const auto* table = std::get_if<Table>(&m_pieces[i]);
    if (!table || (!table->rows.empty() && !std::ranges::all_of(table->rows, [](const auto& row) { return row.empty(); }))) {
      first = false;
    }
  }
  keepGlyphs(cut);
  // The next turn starts a new count, and takes what waits.
  if ((m_rowsThisTurn > 0 || m_waiting) && !m_turnAsked) {
    m_turnAsked = true;
    QTimer::singleShot(0, this, &LinkedTextView::showWaiting);
  }
  cursor.endEditBlock();
  m_grownRest.reset();
  // The width outlives clear(); setting it again would lay the text out a second time.
  if (document()->textWidth() != width) document()->setTextWidth(width);
  if (std::exchange(m_reusedWidth, 0) > 0) {
    // Laid out at the hint while still as wide as its last text: where it may stay that wide
    // (this text fits in it), its lines must look the same there, else it is laid out there.
    const int now = viewport()->width();
    if (width >= std::ceil(document()->idealWidth()) && now >= std::ceil(document()->idealWidth()) && !keepsItsLinesAt(now)) {
      document()->setTextWidth(now);
      m_placed = true;
    }
    horizontalScrollBar()->setRange(0, 0);
  }
  cutLongBlocks(cut);
  m_plain.reset();
  // Text built whole over several turns is told once it is all in, from what was shown before.
  if (whole && m_waiting && telling && !m_toldBeforeWhole) m_toldBeforeWhole = told;
  if (m_toldBeforeWhole) {
    if (!m_waiting) LinkedTextAccess::tellChange(this, *std::exchange(m_toldBeforeWhole, std::nullopt), plainText());
  } else if (telling) {
    LinkedTextAccess::tellChange(this, told, plainText());
  }
  m_hfwWidth = -1;
  m_hint = QSize();
  updateGeometry();
  // Only what changed is drawn again: under the see-through text, whatever is drawn again
  // is drawn by the bubble behind it too. Lines above the one holding the last character
  // that stayed are as they were, but for the one just above it (a word grown too long for a
  // line may be broken anywhere, starting on that line).
  int top = 0;
  if (grown) {
    // Tables put in after it may have moved it.
    const ShownTable& table = m_tables[grownAt];
    // New widths change the whole table; else it changed from the part holding the cut on.
    QTextFrame* from = table.widths != widthsBefore ? table.parts.front().data() : doc->frameAt(std::max(0, cut - 1));
    top = static_cast<int>(std::floor(doc->documentLayout()->frameBoundingRect(from ? from : table.parts.front().data()).top()));
  } else if (!whole) {
    const QString built = textFrom(doc, cut);
    const auto differ = std::mismatch(shown.begin(), shown.end(), built.begin(), built.end());
    const int changed = cut + static_cast<int>(differ.first - shown.begin());
    const QTextBlock block = doc->findBlock(std::max(0, changed - 1));
    double y = doc->documentLayout()->blockBoundingRect(block).top();
    if (const QTextLayout* layout = block.layout(); layout && layout->lineCount() > 0) {
      const QTextLine line = layout->lineForTextPosition(std::max(0, changed - 1 - block.position()));
      if (line.isValid() && line.lineNumber() > 0) y += layout->lineAt(line.lineNumber() - 1).y();
    }
    top = static_cast<int>(std::floor(y));
  }
  viewport()->update(QRect(0, top, viewport()->width(), std::max(0, viewport()->height() - top)));
}

bool LinkedTextView::setWidthHintForOtherText(int width) {
  m_widthHint = width;
  if (!m_placed || width <= 0 || viewport()->width() >= width) return false;
  m_placed = false;
  m_reusedWidth = viewport()->width();
  return true;
}

qreal LinkedTextView::layoutWidth() const {
  if (!m_placed && m_widthHint > 0) return m_widthHint;
  return viewport()->width() > 0 ? viewport()->width() : -1;
}

LinkedTextView::ShownTable* LinkedTextView::grownTable(size_t piece, size_t keptRows) {
  const qreal width = layoutWidth();
  return keptRows > 0 && m_lastIsTable && !m_tables.empty() && m_tables.back().whole() && piece + 1 == m_pieceStarts.size() &&
                 piece < m_pieces.size() && std::holds_alternative<Table>(m_pieces[piece]) &&
                 (m_cuts.empty() || m_cutWidth == width)
             ? &m_tables.back()
             : nullptr;
}

void LinkedTextView::setGrowing(bool growing) {
  if (growing == m_growing) return;
  m_growing = growing;
  bool open = false;
  for (ShownTable& table : m_tables) open = std::exchange(table.open, false) || open;
  if (growing || !open || m_tablesWidth <= 0) return;
  // The text is whole: its last row sizes the columns too.
  const AccessibleFlow::Editing editing(this);
  QTextCursor edit(document());
  edit.beginEditBlock();
  fitTables(m_tablesWidth);
  edit.endEditBlock();
  m_plain.reset();
  m_hfwWidth = -1;
  m_hint = QSize();
  updateGeometry();
  viewport()->update();
}

void LinkedTextView::showWaiting() {
  m_turnAsked = false;
  m_rowsThisTurn = 0;
  if (m_waiting && m_built) rebuild(*m_waiting, 0, 0, m_waitingRow);
}

std::optional<QString> LinkedTextView::grownRest(const Run& old, std::string_view added, bool last) {
  if (!last || !m_lastRun.whole || m_lastRun.bytes != old.text.size()) return std::nullopt;
  // A character the run ended inside of (shown as replaced) is read again with its rest.
  const size_t open = text::unfinishedTail(old.text);
  if (open == 0 && !added.empty() && (static_cast<unsigned char>(added[0]) & 0xC0) == 0x80) return std::nullopt;
  const std::string_view started = std::string_view(old.text).substr(old.text.size() - open);
  const int replaced = static_cast<int>(QString::fromUtf8(started.data(), static_cast<qsizetype>(started.size())).size());
  if (replaced > m_lastRun.unbroken) return std::nullopt;
  const std::string more = std::string(started) + std::string(added);
  QString rest = QString::fromUtf8(more.data(), static_cast<qsizetype>(more.size()));
  rest.replace(QLatin1Char('\n'), QChar(QChar::LineSeparator));
  // A stretch grown too long for Qt to wrap cheaply gets wrapping places: read whole then.
  int unbroken = m_lastRun.unbroken - replaced;
  m_grownUnbroken = unbroken;
  for (const QChar c : rest) {
    unbroken = c.isSpace() ? 0 : unbroken + 1;
    if (unbroken > kLongestUnbroken) return std::nullopt;
  }
  m_grownKept = m_lastRun.units - replaced;
  return rest;
}

int LinkedTextView::positionIn(int runStart, int chars) const {
  int at = runStart + chars;
  for (const int separator : m_cuts) {
    if (separator >= runStart && separator < at) ++at;
  }
  return at;
}

void LinkedTextView::keepGlyphs(int from) {
  QTextDocument* doc = document();
  if (doc->characterCount() > kGlyphsKeptUpTo) return;
  // Set before the edit ends, which lays the new blocks out: the shaping done there is drawn.
  for (QTextBlock block = doc->findBlock(from); block.isValid(); block = block.next()) {
    if (QTextLayout* layout = block.layout(); layout && !layout->cacheEnabled()) layout->setCacheEnabled(true);
  }
}

void LinkedTextView::cutLongBlocks(int from) {
  QTextDocument* doc = document();
  if (doc->textWidth() <= 0) return;
  // Where to cut, before any cut is made: at the start of a line that wrapped (one after a
  // line break would show an empty line), so the lines stay as they are.
  std::vector<int> cuts;
  for (QTextBlock block = doc->findBlock(from); block.isValid(); block = block.next()) {
    if (block.length() <= kCutAfter || QTextCursor(block).currentTable()) continue;
    doc->documentLayout()->blockBoundingRect(block);  // lays the block out if it is not yet
    const QTextLayout* layout = block.layout();
    if (!layout) continue;
    int last = 0;
    for (int i = 1; i + 1 < layout->lineCount(); ++i) {
      const int start = layout->lineAt(i).textStart();
      if (start - last < kCutAfter || doc->characterAt(block.position() + start - 1) == QChar::LineSeparator) continue;
      cuts.push_back(block.position() + start);
      last = start;
    }
  }
  if (cuts.empty()) return;
  QTextCursor cursor(doc);
  cursor.beginEditBlock();
  for (auto at = cuts.rbegin(); at != cuts.rend(); ++at) {
    cursor.setPosition(*at);
    QTextBlockFormat format = cursor.blockFormat();
    format.setTopMargin(0);
    format.setTextIndent(0);
    format.clearProperty(QTextFormat::BlockTrailingHorizontalRulerWidth);
    format.setProperty(kContinues, true);
    cursor.insertBlock(format, cursor.charFormat());
  }
  cursor.endEditBlock();
  // Everything after a cut moved on by one. A run that starts at a cut keeps the cut before
  // it, so that building it again takes the cut away too.
  const auto before = [&cuts](int at) { return static_cast<int>(std::lower_bound(cuts.begin(), cuts.end(), at) - cuts.begin()); };
  const auto upTo = [&cuts](int at) { return static_cast<int>(std::upper_bound(cuts.begin(), cuts.end(), at) - cuts.begin()); };
  for (Link& link : m_links) {
    link.start += upTo(link.start);
    link.end += before(link.end);
  }
  for (int& at : m_wraps) at += upTo(at);
  for (int& start : m_pieceStarts) start += before(start);
  for (auto& starts : m_runStarts) {
    for (int& start : starts) start += before(start);
  }
  for (size_t i = 0; i < cuts.size(); ++i) m_cuts.push_back(cuts[i] + static_cast<int>(i));
  m_cutWidth = doc->textWidth();
}

std::vector<int> LinkedTextView::notInTheText() const {
  std::vector<int> marks;
  marks.reserve(m_cuts.size() + m_wraps.size());
  std::merge(m_cuts.begin(), m_cuts.end(), m_wraps.begin(), m_wraps.end(), std::back_inserter(marks));
  if (m_seams.empty()) return marks;
  std::vector<int> out;
  out.reserve(marks.size() + m_seams.size());
  std::merge(marks.begin(), marks.end(), m_seams.begin(), m_seams.end(), std::back_inserter(out));
  return out;
}

QString LinkedTextView::plainText() const {
  if (m_plain) return *m_plain;
  QString text = toPlainText();
  if (m_cuts.empty() && m_wraps.empty() && m_seams.empty()) return *(m_plain = std::move(text));
  // Kept pieces: one pass, where removing them one by one from the end is a pass each.
  QString out;
  out.reserve(text.size());
  qsizetype from = 0;
  for (const int at : notInTheText()) {
    out.append(QStringView(text).sliced(from, at - from));
    from = at + 1;
  }
  out.append(QStringView(text).sliced(from));
  return *(m_plain = std::move(out));
}

int LinkedTextView::textOffset(int position) const {
  const auto before = [position](const std::vector<int>& marks) {
    return static_cast<int>(std::lower_bound(marks.begin(), marks.end(), position) - marks.begin());
  };
  return position - before(m_cuts) - before(m_wraps) - before(m_seams);
}

int LinkedTextView::documentPosition(int offset) const {
  const auto marked = [](const std::vector<int>& marks, int at) { return std::binary_search(marks.begin(), marks.end(), at); };
  // textOffset never falls as the position grows: the first position that reaches `offset`,
  // past any marks standing there.
  int low = offset;
  int high = offset + static_cast<int>(m_cuts.size() + m_wraps.size() + m_seams.size());
  while (low < high) {
    const int middle = low + (high - low) / 2;
    if (textOffset(middle) < offset) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  while (marked(m_cuts, low) || marked(m_wraps, low) || marked(m_seams, low)) ++low;
  return low;
}

QMimeData* LinkedTextView::createMimeDataFromSelection() const {
  if (m_cellBlock) return copiedCells();
  const QTextCursor selection = textCursor();
  const int from = selection.selectionStart();
  const int to = selection.selectionEnd();
  std::vector<int> inside;
  for (const int at : notInTheText()) {
    if (at >= from && at < to && !std::binary_search(m_seams.begin(), m_seams.end(), at)) inside.push_back(at - from);
  }
  const bool seams = std::any_of(m_seams.begin(), m_seams.end(), [&](int at) { return at >= from && at < to; });
  if (inside.empty() && !seams) return QTextBrowser::createMimeDataFromSelection();
  QTextDocument copy;
  QTextCursor cursor(&copy);
  cursor.insertFragment(selection.selection());
  cursor.beginEditBlock();
  for (auto at = inside.rbegin(); at != inside.rend(); ++at) {
    cursor.setPosition(*at);
    cursor.deleteChar();
  }
  cursor.endEditBlock();
  QString text = copy.toPlainText();
  // Where two parts of a table meet, the text gets no line of its own.
  const QList<QTextFrame*> frames = copy.rootFrame()->childFrames();
  for (qsizetype i = frames.size() - 1; i > 0; --i) {
    const int between = frames[i]->firstPosition() - 1;
    if (seams && between == frames[i - 1]->lastPosition() + 1 && between < text.size()) text.remove(between, 1);
  }
  auto* data = new QMimeData;
  data->setText(text);
  data->setHtml(copy.toHtml());
  return data;
}

std::vector<std::string> LinkedTextView::linkAddresses() const {
  std::vector<std::string> out;
  for (const Link& link : m_links) out.push_back(link.address);
  return out;
}

QRect LinkedTextView::linkRect(size_t index) const {
  if (index >= m_links.size()) return {};
  QTextCursor c(document());
  c.setPosition(m_links[index].start);
  QRect start = cursorRect(c);
  c.setPosition(m_links[index].end);
  QRect end = cursorRect(c);
  QRect r = start.united(end);
  if (end.top() != start.top()) r = QRect(start.topLeft(), QSize(viewport()->width() - start.left(), start.height()));
  return r.translated(viewport()->pos());
}

std::string LinkedTextView::litLink() const { return m_lit ? m_lit->address : std::string(); }

int LinkedTextView::heightForWidth(int width) const {
  width = std::max(20, width);
  if (width == m_hfwWidth) return m_hfwHeight;
  // Text that wraps at its width says it takes any width at its present height (see
  // sizeHint); layouts ask its height at that hint width, which would lay it all out twice.
  if (width >= kWide) {
    const QSize hint = sizeHint();
    if (hint.width() == kWide) return hint.height();
  }
  // Laying the document out is the cost: at the width it already has, read its height.
  QTextDocument* doc = document();
  const qreal old = doc->textWidth();
  int h = 0;
  if (old == width) {
    h = static_cast<int>(std::ceil(doc->size().height()));
  } else if (old > 0 && m_shownTables.empty() && width >= std::ceil(doc->idealWidth()) && !wrapsAtItsWidth(*doc)) {
    // Nothing wraps at its width, nor would at this one: the lines, so the height, stay.
    h = static_cast<int>(std::ceil(doc->size().height()));
  } else if (!m_cuts.empty() || !m_seams.empty()) {
    // Cut at another width, the text would show shorter lines here: measure it uncut, and
    // with the column widths of this width.
    const std::unique_ptr<QTextDocument> whole(doc->clone());
    whole->setDocumentMargin(doc->documentMargin());
    whole->setDefaultFont(doc->defaultFont());
    whole->setDefaultTextOption(doc->defaultTextOption());
    fitTablesIn(whole.get(), width);
    QTextCursor cursor(whole.get());
    cursor.beginEditBlock();
    for (auto at = m_cuts.rbegin(); at != m_cuts.rend(); ++at) {
      cursor.setPosition(*at);
      cursor.deleteChar();
    }
    cursor.endEditBlock();
    whole->setTextWidth(width);
    h = static_cast<int>(std::ceil(whole->size().height()));
  } else {
    doc->setTextWidth(width);
    h = static_cast<int>(std::ceil(doc->size().height()));
    // Text not yet laid out at any width (a row being built) keeps this one: its first size
    // is most often this width, and laying it out again unwrapped would be a second whole pass.
    if (old > 0) doc->setTextWidth(old);
  }
  m_hfwWidth = width;
  m_hfwHeight = h;
  return h;
}

QSize LinkedTextView::sizeHint() const {
  if (m_hint.isValid()) return m_hint;
  QTextDocument* doc = document();
  // Text that already wraps at its width would take any width it is given (a long reply
  // while it streams): no need to lay it out again unwrapped to learn how much.
  if (doc->textWidth() > 0 && wrapsAtItsWidth(*doc)) {
    m_hint = QSize(kWide, static_cast<int>(std::ceil(doc->size().height())));
    return m_hint;
  }
  const qreal old = doc->textWidth();
  if (old > 0) {
    // Nothing wraps: its widest line is its natural width.
    m_hint = QSize(static_cast<int>(std::ceil(doc->idealWidth())) + 1, static_cast<int>(std::ceil(doc->size().height())));
    return m_hint;
  }
  doc->setTextWidth(kWide);
  const int natural = std::min(static_cast<int>(std::ceil(doc->idealWidth())) + 1, kWide - 1);
  doc->setTextWidth(old);
  m_hint = QSize(natural, heightForWidth(natural));
  return m_hint;
}

QSize LinkedTextView::minimumSizeHint() const {
  const int w = std::min(sizeHint().width(), 40);
  return QSize(w, 0);
}

void LinkedTextView::resizeEvent(QResizeEvent* event) {
  // Long tables take the new width's columns before the text edit lays the text out at that
  // width: laid out once, not with the old columns first.
  const int width = viewport()->width();
  if (event->oldSize().width() != event->size().width() && width > 0 && m_tablesWidth != width &&
      (m_cuts.empty() || m_cutWidth == width) &&
      std::ranges::any_of(m_tables, [](const ShownTable& table) { return table.parts.size() >= 2; })) {
    const AccessibleFlow::Editing editing(this);
    // Nothing is laid out until a width is set again.
    document()->setPageSize(QSizeF(0, 0));
    QTextCursor edit(document());
    edit.beginEditBlock();
    fitTables(width);
    edit.endEditBlock();
  }
  // Text laid out at this width already (a new view given its width ahead), or whose lines
  // stay as they are at it (a short text fitted to its bubble), is not laid out again: Qt's
  // text edit would do so at every change of width, to the same lines.
  const bool sameLines = document()->textWidth() != width && keepsItsLinesAt(width);
  if (document()->textWidth() == width || sameLines) {
    QAbstractScrollArea::resizeEvent(event);
    // Qt's text edit sets how far its text scrolls sideways when it lays it out, at the width
    // the view had then: a drag past the text's end would slide it. Here the lines fit.
    const int wider = static_cast<int>(std::ceil(document()->size().width())) - viewport()->width();
    horizontalScrollBar()->setRange(0, sameLines ? 0 : std::max(0, wider));
  } else {
    QTextBrowser::resizeEvent(event);
  }
  m_placed = true;
  // Whether it wraps, and so its natural width, may change with the width.
  if (event->oldSize().width() != event->size().width()) {
    m_hint = QSize();
    updateGeometry();
  }
  // Every width set lays the whole text out again; a view that only grew taller keeps it.
  // Paragraphs cut at the old width are built again at the new one (the text edit has set
  // its width already).
  if (!m_cuts.empty() && m_cutWidth != viewport()->width()) {
    rebuild();
  } else {
    if (m_tablesWidth != viewport()->width()) {
      // Long tables take the column widths of the new width.
      const AccessibleFlow::Editing editing(this);
      QTextCursor edit(document());
      edit.beginEditBlock();
      fitTables(viewport()->width());
      edit.endEditBlock();
    }
    if (document()->textWidth() != viewport()->width() && !sameLines) {
      document()->setTextWidth(viewport()->width());
      cutLongBlocks(0);
    }
  }
  // The layout may have measured the text at another width than it gave: the text's own
  // height at this width is the least the view takes, so no wrapped line is cut off.
  const int needed = static_cast<int>(std::ceil(document()->size().height()));
  if (minimumHeight() != needed) setMinimumHeight(needed);
  // Whatever the scroll area did, the whole text is shown from its top.
  verticalScrollBar()->setValue(0);
  horizontalScrollBar()->setValue(0);
}

bool LinkedTextView::keepsItsLinesAt(int width) const {
  const QTextDocument* doc = document();
  if (width <= 0 || doc->textWidth() <= 0 || !m_tables.empty() || !m_cuts.empty() || layoutDirection() != Qt::LeftToRight) {
    return false;
  }
  // Lines set from the left edge alone, with nothing drawn across the width.
  for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
    const QTextBlockFormat format = block.blockFormat();
    if (block.textDirection() != Qt::LeftToRight || (format.alignment() & (Qt::AlignRight | Qt::AlignHCenter | Qt::AlignJustify)) ||
        format.hasProperty(QTextFormat::BackgroundBrush) || format.hasProperty(QTextFormat::BlockTrailingHorizontalRulerWidth)) {
      return false;
    }
  }
  return width >= std::ceil(doc->idealWidth()) && !wrapsAtItsWidth(*doc);
}

void LinkedTextView::changeEvent(QEvent* event) {
  QTextBrowser::changeEvent(event);
  if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
    m_hfwWidth = -1;
    m_hint = QSize();
  }
}

const LinkedTextView::Link* LinkedTextView::linkAt(const QPoint& viewportPoint) const {
  auto* layout = document()->documentLayout();
  if (!layout || document()->isEmpty()) return nullptr;
  const int position = layout->hitTest(viewportPoint, Qt::ExactHit);
  if (position < 0) return nullptr;
  for (const Link& link : m_links) {
    if (link.start <= position && position < link.end) return &link;
  }
  return nullptr;
}

void LinkedTextView::light(const Link* link) {
  if (link == m_lit) return;
  m_lit = link;
  showSelections();
}

void LinkedTextView::showSelections() {
  QList<QTextEdit::ExtraSelection> selections;
  if (m_cellBlock) {
    // As the text edit draws its own selection.
    const QPalette::ColorGroup group = hasFocus() ? QPalette::Active : QPalette::Inactive;
    QTextCharFormat format;
    format.setBackground(palette().brush(group, QPalette::Highlight));
    format.setForeground(palette().brush(group, QPalette::HighlightedText));
    QStyleOption option;
    option.initFrom(this);
    if (style()->styleHint(QStyle::SH_RichText_FullWidthSelection, &option, this)) {
      format.setProperty(QTextFormat::FullWidthSelection, true);
    }
    const auto& [anchor, reach] = *m_cellBlock;
    const auto& parts = m_tables[anchor.table].parts;
    const size_t top = std::min(anchor.row, reach.row);
    const size_t bottom = std::max(anchor.row, reach.row);
    const int left = std::min(anchor.column, reach.column);
    const int right = std::max(anchor.column, reach.column);
    for (size_t part = top / kTableRows; part <= bottom / kTableRows && part < parts.size(); ++part) {
      // The text cursor holds the part reached.
      if (part == reach.row / kTableRows || !parts[part]) continue;
      const QTextTable* table = parts[part];
      const int from = part == top / kTableRows ? static_cast<int>(top % kTableRows) : 0;
      const int to = part == bottom / kTableRows ? static_cast<int>(bottom % kTableRows) : table->rows() - 1;
      QTextEdit::ExtraSelection cells;
      cells.format = format;
      cells.cursor = QTextCursor(document());
      if (from == to && left == right) {
        // One cell is no block of cells to Qt: its text, as Qt draws a selected cell.
        const QTextTableCell cell = table->cellAt(from, left);
        cells.cursor.setPosition(cell.firstPosition());
        cells.cursor.setPosition(cell.lastPosition(), QTextCursor::KeepAnchor);
      } else {
        cells.cursor.setPosition(table->cellAt(from, left).firstPosition());
        cells.cursor.setPosition(table->cellAt(to, right).firstPosition(), QTextCursor::KeepAnchor);
      }
      selections.append(cells);
    }
  }
  if (m_lit) {
    QTextEdit::ExtraSelection lit;
    lit.cursor = QTextCursor(document());
    lit.cursor.setPosition(m_lit->start);
    lit.cursor.setPosition(m_lit->end, QTextCursor::KeepAnchor);
    QColor hover = m_style.linkColor;
    hover.setAlphaF(0.22);
    lit.format.setBackground(hover);
    selections.append(lit);
  }
  setExtraSelections(selections);
}

std::optional<LinkedTextView::Cell> LinkedTextView::cellAt(int position) const {
  for (size_t t = 0; t < m_tables.size(); ++t) {
    const auto& parts = m_tables[t].parts;
    if (parts.size() < 2 || !m_tables[t].whole()) continue;
    if (position < parts.front()->firstPosition() || position > parts.back()->lastPosition()) continue;
    const auto after = std::upper_bound(parts.begin(), parts.end(), position,
                                        [](int at, const QPointer<QTextTable>& part) { return at < part->firstPosition(); });
    if (after == parts.begin()) return std::nullopt;
    const QTextTableCell cell = (*(after - 1))->cellAt(position);
    if (!cell.isValid()) return std::nullopt;
    const auto part = static_cast<size_t>(after - 1 - parts.begin());
    return Cell{t, part * kTableRows + static_cast<size_t>(cell.row()), cell.column()};
  }
  return std::nullopt;
}

void LinkedTextView::selectBetween(int anchor, int position) {
  const std::optional<Cell> from = cellAt(anchor);
  const std::optional<Cell> to = cellAt(position);
  if (!from && !to && !m_cellBlock) return;  // Qt's own
  QTextCursor cursor(document());
  std::optional<CellBlock> block;
  if (from && to && from->table == to->table && from->row / kTableRows != to->row / kTableRows) {
    block = CellBlock{*from, *to};
    // The text cursor holds the part the selection reaches into, so that its caret is where
    // Qt puts it in one table: at the start of the cell reached.
    QTextTable* part = m_tables[to->table].parts[to->row / kTableRows];
    const int row = static_cast<int>(to->row % kTableRows);
    const int edge = to->row > from->row ? 0 : part->rows() - 1;
    const QTextTableCell reached = part->cellAt(row, to->column);
    cursor.setPosition(edge != row || to->column != from->column ? part->cellAt(edge, from->column).firstPosition()
                                                                  : reached.lastPosition());
    cursor.setPosition(reached.firstPosition(), QTextCursor::KeepAnchor);
  } else {
    // Into or out of a long table: all of it, as Qt takes a table the selection runs through.
    const bool forward = position >= anchor;
    const auto start = [this](const Cell& cell) { return m_tables[cell.table].parts.front()->firstPosition() - 1; };
    const auto end = [this](const Cell& cell) { return m_tables[cell.table].parts.back()->lastPosition() + 1; };
    const bool apart = !from || !to || from->table != to->table;
    cursor.setPosition(from && apart ? (forward ? start(*from) : end(*from)) : anchor);
    cursor.setPosition(to && apart ? (forward ? end(*to) : start(*to)) : position, QTextCursor::KeepAnchor);
  }
  const bool changed = block || m_cellBlock;
  m_cellBlock = block;
  m_runs.reset();
  m_selecting = true;
  if (cursor.anchor() != textCursor().anchor() || cursor.position() != textCursor().position()) setTextCursor(cursor);
  m_selecting = false;
  m_heldAnchor = anchor;
  if (changed) showSelections();
}

std::pair<int, int> LinkedTextView::selectedRange() const {
  const std::vector<std::pair<int, int>>& runs = selectedRuns();
  if (!runs.empty()) return {runs.front().first, runs.back().second};
  const QTextCursor cursor = textCursor();
  return {cursor.selectionStart(), cursor.selectionEnd()};
}

const std::vector<std::pair<int, int>>& LinkedTextView::selectedRuns() const {
  // A reader asks for each run in turn.
  if (m_runs) return *m_runs;
  std::vector<std::pair<int, int>>& runs = m_runs.emplace();
  // A row's cells, from its first cell's start to its last cell's end: Qt's own range of a
  // block of cells ends at its last cell's start, and runs through the cells left out.
  const auto row = [&](const QTextTable* table, int at, int left, int right) {
    const int from = table->cellAt(at, left).firstPosition();
    const int to = table->cellAt(at, right).lastPosition();
    if (!runs.empty() && textOffset(from) <= textOffset(runs.back().second) + 1) {
      runs.back().second = to;
    } else {
      runs.emplace_back(from, to);
    }
  };
  const QTextCursor cursor = textCursor();
  if (m_cellBlock) {
    const auto& [anchor, reach] = *m_cellBlock;
    const auto& parts = m_tables[anchor.table].parts;
    const int left = std::min(anchor.column, reach.column);
    const int right = std::max(anchor.column, reach.column);
    for (size_t r = std::min(anchor.row, reach.row); r <= std::max(anchor.row, reach.row); ++r) {
      row(parts[r / kTableRows], static_cast<int>(r % kTableRows), left, right);
    }
  } else if (const QTextTable* table = cursor.currentTable(); table && cursor.hasComplexSelection()) {
    int top = 0, rows = 0, left = 0, columns = 0;
    cursor.selectedTableCells(&top, &rows, &left, &columns);
    for (int r = top; r < top + rows; ++r) row(table, r, left, left + columns - 1);
  } else if (cursor.hasSelection()) {
    runs.emplace_back(cursor.selectionStart(), cursor.selectionEnd());
  }
  return runs;
}

QMimeData* LinkedTextView::copiedCells() const {
  const auto& [anchor, reach] = *m_cellBlock;
  const ShownTable& shown = m_tables[anchor.table];
  const size_t top = std::min(anchor.row, reach.row);
  const size_t bottom = std::max(anchor.row, reach.row);
  const int left = std::min(anchor.column, reach.column);
  const int right = std::max(anchor.column, reach.column);
  // The rows as one table, their cells copied with their looks; the copy is then the one Qt
  // makes of those cells selected.
  QTextDocument one;
  one.setDefaultFont(document()->defaultFont());
  QTextTableFormat format = shown.parts.front()->format();
  format.clearColumnWidthConstraints();
  QTextCursor at(&one);
  QTextTable* table = at.insertTable(static_cast<int>(bottom - top + 1), shown.parts.front()->columns(), format);
  for (size_t r = top; r <= bottom; ++r) {
    const QTextTable* part = shown.parts[r / kTableRows];
    for (int c = left; c <= right; ++c) {
      const QTextTableCell cell = part->cellAt(static_cast<int>(r % kTableRows), c);
      QTextCursor from(document());
      from.setPosition(cell.firstPosition());
      from.setPosition(cell.lastPosition(), QTextCursor::KeepAnchor);
      QTextCursor into = table->cellAt(static_cast<int>(r - top), c).firstCursorPosition();
      into.setBlockFormat(from.blockFormat());
      const int start = into.position();
      into.insertFragment(QTextDocumentFragment(from));
      // Wrapping places put in long stretches are not part of the text.
      const auto first = std::lower_bound(m_wraps.begin(), m_wraps.end(), cell.firstPosition());
      const auto last = std::lower_bound(first, m_wraps.end(), cell.lastPosition());
      for (auto wrap = last; wrap != first;) {
        into.setPosition(start + *--wrap - cell.firstPosition());
        into.deleteChar();
      }
    }
  }
  QTextCursor cells(&one);
  cells.setPosition(table->cellAt(0, left).firstPosition());
  cells.setPosition(table->cellAt(table->rows() - 1, right).firstPosition(), QTextCursor::KeepAnchor);
  return new CopiedCells(QTextDocumentFragment(cells));
}

void LinkedTextView::mousePressEvent(QMouseEvent* event) {
  const std::optional<int> held = m_heldAnchor;
  QTextBrowser::mousePressEvent(event);
  m_dragAnchor.reset();
  if (event->button() != Qt::LeftButton || m_tables.empty()) return;
  const QTextCursor cursor = textCursor();
  if (event->modifiers() == Qt::ShiftModifier && cursor.hasSelection()) {
    // Extended from where the selection made here started.
    m_dragAnchor = held.value_or(cursor.anchor());
    const int at = document()->documentLayout()->hitTest(event->position(), Qt::FuzzyHit);
    if (at >= 0) selectBetween(*m_dragAnchor, at);
  } else if (!cursor.hasSelection()) {
    // A press in a selection may start dragging it: only a new one is followed.
    m_dragAnchor = cursor.position();
  }
}

void LinkedTextView::mouseMoveEvent(QMouseEvent* event) {
  QTextBrowser::mouseMoveEvent(event);
  if (m_dragAnchor && (event->buttons() & Qt::LeftButton)) {
    const int at = document()->documentLayout()->hitTest(event->position(), Qt::FuzzyHit);
    if (at >= 0) selectBetween(*m_dragAnchor, at);
  }
  light(linkAt(event->position().toPoint()));
}

void LinkedTextView::mouseReleaseEvent(QMouseEvent* event) {
  // Qt says the selection changed at the release, where it stays as it is.
  m_selecting = m_dragAnchor.has_value();
  QTextBrowser::mouseReleaseEvent(event);
  m_selecting = false;
  if (event->button() == Qt::LeftButton) m_dragAnchor.reset();
}

void LinkedTextView::mouseDoubleClickEvent(QMouseEvent* event) {
  QTextBrowser::mouseDoubleClickEvent(event);
  // Words are selected, and followed by Qt.
  m_dragAnchor.reset();
}

void LinkedTextView::keyPressEvent(QKeyEvent* event) {
  using Key = QKeySequence::StandardKey;
  static constexpr Key kExtending[] = {
      Key::SelectNextChar,    Key::SelectPreviousChar,  Key::SelectNextWord,        Key::SelectPreviousWord,
      Key::SelectNextLine,    Key::SelectPreviousLine,  Key::SelectStartOfLine,     Key::SelectEndOfLine,
      Key::SelectStartOfBlock, Key::SelectEndOfBlock,   Key::SelectNextPage,        Key::SelectPreviousPage,
      Key::SelectStartOfDocument, Key::SelectEndOfDocument};
  const auto matches = [event](Key key) { return event->matches(key); };
  if (m_tables.empty() || !std::ranges::any_of(kExtending, matches)) return QTextBrowser::keyPressEvent(event);
  // Extended from where the selection made here started, as a drag is.
  const QTextCursor before = textCursor();
  const int anchor = m_heldAnchor.value_or(before.anchor());
  QTextBrowser::keyPressEvent(event);
  int position = textCursor().position();
  // Qt steps out of a table past its last row or first: between two parts of a long table, the
  // step goes on into the next part (in the column it left, by line), as in one table.
  const std::optional<Cell> left = cellAt(before.position());
  if (left && !cellAt(position)) {
    const auto& parts = m_tables[left->table].parts;
    const size_t part = left->row / kTableRows;
    const bool down = position > before.position();
    if (down ? part + 1 < parts.size() : part > 0) {
      const QTextTable* next = parts[down ? part + 1 : part - 1];
      if (down ? position < next->firstPosition() : position > next->lastPosition()) {
        const bool byLine = matches(Key::SelectNextLine) || matches(Key::SelectPreviousLine);
        const int column = byLine ? left->column : (down ? 0 : next->columns() - 1);
        const QTextTableCell cell = next->cellAt(down ? 0 : next->rows() - 1, column);
        position = down || byLine ? cell.firstPosition() : cell.lastPosition();
      }
    }
  }
  selectBetween(anchor, position);
}

void LinkedTextView::focusInEvent(QFocusEvent* event) {
  QTextBrowser::focusInEvent(event);
  if (m_cellBlock) showSelections();
}

void LinkedTextView::focusOutEvent(QFocusEvent* event) {
  QTextBrowser::focusOutEvent(event);
  if (m_cellBlock) showSelections();
}

void LinkedTextView::leaveEvent(QEvent* event) {
  QTextBrowser::leaveEvent(event);
  light(nullptr);
}

bool LinkedTextView::viewportEvent(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(event);
    const Link* link = linkAt(help->pos());
    std::optional<std::string> tip = link && m_tip ? m_tip(link->address) : std::nullopt;
    if (tip) {
      QToolTip::showText(help->globalPos(), QString::fromStdString(*tip), viewport());
    } else {
      QToolTip::hideText();
    }
    return true;
  }
  if (event->type() == QEvent::Wheel) {
    // The transcript scrolls, never the text.
    event->ignore();
    return false;
  }
  return QTextBrowser::viewportEvent(event);
}

void LinkedTextView::follow(const QUrl& url) {
  bool ok = false;
  const size_t index = url.fragment().toULongLong(&ok);
  if (!ok || index >= m_links.size() || !m_onLink) return;
  // The handler may rebuild this view; keep the address.
  const std::string address = m_links[index].address;
  m_onLink(address);
}

}  // namespace tovik

/*
 * Builds the two dialogs that open over the memory window and connects their widgets to the state
 * behind them. The editor writes each change of its text into the window state's draft and closes
 * as accepted or rejected; it saves nothing itself, so the code listening to finished must do
 * that. The history sheet draws its rows from its own state, and draws them all again after an
 * action or when that state reports a change. In both, a private item's words are kept off the
 * ordinary clipboard and pass through a copy function handed in from outside.
 */
#include "TovikKit/memory_views/MemorySheets.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLocale>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTextCursor>
#include <QTimer>
#include <QVBoxLayout>

#include "TovikKit/looks/PrivateSelections.h"
#include "TovikKit/memory_views/MemoryLook.h"
#include "TovikKit/memory_views/MemoryWindowState.h"

namespace tovik {

// ---- EditorSheet ----

EditorSheet::EditorSheet(MemoryWindowState& state, std::function<void(const std::string&)> copyBriefly, QWidget* parent)
    : Sheet(parent),
      m_state(state),
      m_copyBriefly(std::move(copyBriefly)),
      m_private(state.editing() && state.editing()->isPrivate) {
  setWindowTitle("Edit what is kept");
  setAccessibleName("Edit what is kept");
  wearParentsSkin(this);
  setWindowModality(Qt::WindowModal);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(16, 16, 16, 16);
  layout->setSpacing(10);
  layout->addWidget(new ToneLabel("Edit what is kept", TextStyle::headline, Tone::primary, this));

  m_text = new QPlainTextEdit(this);
  m_text->setAccessibleName("Kept text");
  m_text->setFont(Skinned::textFont(TextStyle::callout, m_text->font()));
  m_text->setMinimumSize(380, 160);
  // Tab moves on to the buttons instead of typing a tab character, so the sheet can be left by
  // keyboard.
  m_text->setTabChangesFocus(true);
  // The draft is put in before textChanged is connected below, so filling the box does not write
  // the text back to the state.
  m_text->setPlainText(QString::fromStdString(state.draft()));
  if (m_private) {
    // Its menu would copy to the lasting clipboard.
    m_text->setContextMenuPolicy(Qt::NoContextMenu);
    // The filter sees Copy and Cut before the text box does, so the box's own clipboard handling
    // is never reached for them.
    m_text->installEventFilter(this);
    // Nor may a mouse selection leave the words on PRIMARY.
    PrivateSelections::watch(m_text);
  }
  layout->addWidget(m_text, 1);

  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  auto* cancel = new QPushButton("Cancel", this);
  cancel->setAccessibleName("Cancel");
  m_save = new QPushButton("Save", this);
  m_save->setAccessibleName("Save");
  m_save->setDefault(true);
  buttons->addWidget(cancel);
  buttons->addWidget(m_save);
  layout->addLayout(buttons);

  // Set once by hand, because textChanged has not fired yet and the draft may not be fit to save
  // as it stands.
  m_save->setEnabled(state.canSaveEdit());
  connect(m_text, &QPlainTextEdit::textChanged, this, [this] {
    m_state.setDraft(m_text->toPlainText().toStdString());
    m_save->setEnabled(m_state.canSaveEdit());
  });
  connect(cancel, &QPushButton::clicked, this, [this] { reject(); });
  connect(m_save, &QPushButton::clicked, this, [this] {
    // Accepting only closes the sheet with a result. MemoryView listens to finished and calls
    // saveEdit for Accepted, cancelEdit for anything else.
    if (m_state.canSaveEdit()) accept();
  });
}

void EditorSheet::keyPressEvent(QKeyEvent* event) {
  // Return in the text box makes a new line; Ctrl+Return saves, as does the Save button.
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && (event->modifiers() & Qt::ControlModifier)) {
    if (m_state.canSaveEdit()) accept();
    // The key stops here even when there is nothing to save, so the base dialog does not act on
    // it.
    return;
  }
  QDialog::keyPressEvent(event);
}

// Installed only for a private item. Copy and Cut are consumed whatever happens inside, even with
// nothing selected, because passing them on would let the text box use the system clipboard.
bool EditorSheet::eventFilter(QObject* watched, QEvent* event) {
  if (watched == m_text && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    const bool copy = key->matches(QKeySequence::Copy);
    const bool cut = key->matches(QKeySequence::Cut);
    if (copy || cut) {
      QTextCursor cursor = m_text->textCursor();
      // Without a copy function a Cut removes nothing either, so words are not lost that were put
      // nowhere.
      if (cursor.hasSelection() && m_copyBriefly) {
        // The selection's paragraph separators are plain line feeds on the clipboard.
        m_copyBriefly(cursor.selectedText().replace(QChar::ParagraphSeparator, '\n').toStdString());
        // Removed only after the words were handed over. The removal fires textChanged, so the
        // draft and the Save button follow it as they follow typing.
        if (cut) cursor.removeSelectedText();
      }
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

// ---- HistorySheet ----

namespace {

// Words a version's moment in local time. The day has the same order in every locale, with the
// month's name in the locale's language, while the time follows the locale's own pattern.
QString when(MemoryDate at) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
  const QDateTime moment = QDateTime::fromMSecsSinceEpoch(ms);
  const QLocale locale = QLocale::system();
  // The locale's short time, without seconds where its pattern has them.
  QString time = locale.timeFormat(QLocale::ShortFormat);
  // "h:mm:ss AP" becomes "h:mm AP", so 2:05:09 PM reads 2:05 PM. A pattern without ":ss" stays as
  // it is.
  time.remove(":ss");
  return locale.toString(moment.date(), "d MMM yyyy") + ", " + locale.toString(moment.time(), time);
}

}  // namespace

HistorySheet::HistorySheet(std::unique_ptr<MemoryHistoryState> state, std::function<void()> done, QWidget* parent)
    : Sheet(parent), m_state(std::move(state)), m_done(std::move(done)) {
  setWindowTitle("History");
  setAccessibleName("History");
  wearParentsSkin(this);
  setWindowModality(Qt::WindowModal);
  setMinimumSize(460, 360);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  auto* header = new QHBoxLayout();
  header->setContentsMargins(14, 14, 14, 14);
  header->addWidget(new SymbolView("clock.arrow.circlepath", Tone::primary, 16, this));
  header->addWidget(new ToneLabel("History", TextStyle::headline, Tone::primary, this));
  header->addStretch(1);
  // Said while a change made here is on its way to the memory.
  m_saving = new ToneLabel(MemoryWindowState::savingText, TextStyle::caption, Tone::secondary, this);
  m_saving->setAccessibleName(MemoryWindowState::savingText);
  header->addWidget(m_saving);
  m_clear = new QPushButton("Clear History\u2026", this);
  m_clear->setAccessibleName("Clear History\u2026");
  connect(m_clear, &QPushButton::clicked, this, [this] { askClear(); });
  auto* doneButton = new QPushButton("Done", this);
  doneButton->setAccessibleName("Done");
  doneButton->setDefault(true);
  connect(doneButton, &QPushButton::clicked, this, [this] { accept(); });
  header->addWidget(m_clear);
  header->addWidget(doneButton);
  layout->addLayout(header);
  auto* divider = new QFrame(this);
  divider->setFrameShape(QFrame::HLine);
  divider->setFrameShadow(QFrame::Plain);
  layout->addWidget(divider);

  // A slot that redraw fills with one widget at a time: the note that there is nothing, or the
  // scrolled rows.
  m_body = new QVBoxLayout();
  layout->addLayout(m_body, 1);
  connect(this, &QDialog::finished, this, [this] {
    if (m_done) m_done();
  });
  // The item is read off the main thread: the rows come when it is in.
  m_state->onChange = [this] { redraw(); };
  redraw();
}

// Rebuilds everything below the header from the state and brings the header's buttons up to date.
// It can be called at any time, also before the item has been read.
void HistorySheet::redraw() {
  // Deleted later rather than at once, so a redraw reached while one of the old rows' buttons is
  // still handling its click does not destroy that button under it.
  if (m_content) m_content->deleteLater();
  m_content = nullptr;
  const auto rows = m_state->rows();
  const bool working = m_state->working();
  const bool busy = m_state->busy();
  m_saving->setVisible(working);
  m_clear->setVisible(m_state->canClear());
  m_clear->setEnabled(!busy);
  // Until the item is in, the body stays blank: the empty note would claim there is no history
  // before that is known.
  if (!m_state->loaded()) return;
  if (rows.empty()) {
    auto* empty = new ToneLabel(MemoryHistoryState::emptyText, TextStyle::body, Tone::secondary, this);
    empty->setAlignment(Qt::AlignCenter);
    empty->setContentsMargins(24, 24, 24, 24);
    m_content = empty;
    m_body->addWidget(m_content, 1);
    return;
  }
  auto* scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* inner = new QWidget(scroll);
  auto* column = new QVBoxLayout(inner);
  column->setContentsMargins(14, 14, 14, 14);
  column->setSpacing(12);
  // The panels' corners follow the skin up to 8: a skin radius of 12 gives 8, one of 4 stays 4.
  const double radius = std::min(Skinned::of(this).radius, 8.0);
  const std::optional<MemoryItem>& item = m_state->item();
  for (const MemoryHistoryState::Row& row : rows) {
    auto* panel = new RoundedPanel(Tone::primary, 0.05, radius, inner);
    panel->setAccessibleName("Earlier version");
    auto* lines = new QVBoxLayout(panel);
    lines->setContentsMargins(10, 10, 10, 10);
    lines->setSpacing(6);
    lines->addWidget(new ToneLabel(when(row.version.at), TextStyle::caption, Tone::secondary, panel));
    auto* text = new ToneLabel(QString::fromStdString(row.text), TextStyle::callout,
                               row.noWords ? Tone::secondary : Tone::primary, panel);
    // A private item's words leave only through "Copy", on the clipboard that clears itself.
    if (!item || !item->isPrivate) text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    lines->addWidget(text);
    if (row.files) {
      auto* files = new QHBoxLayout();
      files->addWidget(new SymbolView("paperclip", Tone::secondary, 12, panel));
      auto* names = new ToneLabel(QString::fromStdString(*row.files), TextStyle::caption, Tone::secondary, panel);
      // Room for two lines and 2 pixels more: with a line spacing of 16 that is 34. Names that
      // need further lines are cut off.
      names->setMaximumHeight(names->fontMetrics().lineSpacing() * 2 + 2);
      files->addWidget(names, 1);
      lines->addLayout(files);
    }
    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(14);
    auto* copy = plainButton(QString::fromStdString(row.copyTitle), TextStyle::caption, panel);
    // Copying changes nothing in the memory, so unlike the two buttons after it this one does not
    // wait while busy.
    copy->setEnabled(row.canCopy);
    auto* back = plainButton("Bring Back", TextStyle::caption, panel);
    auto* remove = plainButton("Delete", TextStyle::caption, panel, Tone::caution);
    // Each change is made of the item as drawn: the next waits for the last to land.
    back->setEnabled(!busy);
    remove->setEnabled(!busy);
    // The click handlers hold their own copy, since rows is local and gone by the time a button is
    // pressed.
    const MemoryItem::Version version = row.version;
    // Queued: each action redraws the rows, this button among them.
    connect(copy, &QPushButton::clicked, this, [this, version] {
      m_state->copy(version);
      QTimer::singleShot(0, this, [this] { redraw(); });
    });
    connect(back, &QPushButton::clicked, this, [this, version] {
      // The timer is tied to the sheet: if the sheet is destroyed before the turn comes, the
      // change is not made.
      QTimer::singleShot(0, this, [this, version] {
        m_state->bringBack(version);
        redraw();
      });
    });
    connect(remove, &QPushButton::clicked, this, [this, version] {
      QTimer::singleShot(0, this, [this, version] {
        m_state->remove(version);
        redraw();
      });
    });
    buttons->addWidget(copy);
    buttons->addWidget(back);
    buttons->addWidget(remove);
    buttons->addStretch(1);
    lines->addLayout(buttons);
    column->addWidget(panel);
  }
  column->addWidget(new ToneLabel(MemoryHistoryState::footnote, TextStyle::caption, Tone::secondary, inner));
  column->addStretch(1);
  scroll->setWidget(inner);
  m_content = scroll;
  m_body->addWidget(m_content, 1);
}

// The state hears that the question is up before it is asked, and then hears the answer, yes or
// no. Each answer redraws, so the rows and the Clear button match what the state then says.
void HistorySheet::askClear() {
  m_state->askClear();
  askFirst(
      this, "Clear the history?",
      "Every earlier version of this, and any file only they kept, is deleted. This cannot be undone.", "Clear",
      QMessageBox::DestructiveRole,
      [this] {
        m_state->confirmClear();
        redraw();
      },
      [this] {
        m_state->dismissClear();
        redraw();
      });
}

}  // namespace tovik

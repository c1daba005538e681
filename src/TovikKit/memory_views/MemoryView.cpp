/*
 * Shows the memory window as one of three stacked pages, signed out, open or locked, as
 * MemoryWindowState decides. Input goes to that state; its onChange, the session's signals and the
 * access gate ask for a redraw, and requests made in the same turn of the event loop share one.
 * The redraw reads the state afresh, picks the page, and opens or closes the sheets and questions
 * to match. The open list is placed in small batches and reuses rows that would look the same,
 * while the locked page is rebuilt only when a summary of its look changes.
 */
#include "TovikKit/memory_views/MemoryView.h"

#include <QClipboard>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>

#include "TovikKit/memory/KeptFiles.h"
#include "TovikKit/memory/MemoryOpening.h"
#include "TovikKit/memory/PrivateAccess.h"
#include "TovikKit/looks/Announcer.h"
#include "TovikKit/looks/DropOffers.h"
#include "TovikKit/memory_views/BriefClipboard.h"
#include "TovikKit/memory_views/MemoryItemRow.h"
#include "TovikKit/memory_views/MemoryLook.h"
#include "TovikKit/memory_views/MemorySheets.h"
#include "TovikKit/session/Session.h"
#include "TovikKit/setup/SignedOutView.h"
#include "TovikKit/transcript/PreviewFolder.h"

namespace tovik {

namespace {

// The folder chooser used when Parts brings none. It blocks until answered; nullopt means it was
// cancelled or nothing was selected.
std::optional<std::filesystem::path> desktopFolderPanel(QWidget* parent) {
  QFileDialog dialog(parent);
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setOption(QFileDialog::ShowDirsOnly, true);
  dialog.setOption(QFileDialog::ReadOnly, true);  // no new folder
  dialog.setLabelText(QFileDialog::Accept, "Restore");
  dialog.setWindowTitle("Find your memory");
  // The dialog has no message line of its own: the words are its tooltip.
  dialog.setLabelText(QFileDialog::FileName, "Folder:");
  dialog.setToolTip(QString("Choose the folder that holds your memory, or the \"") + MemoryOpening::memoryFolderName +
                    "\" folder inside it. On a computer that did not have this memory before, you will be asked for "
                    "its memory key.");
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return std::filesystem::path(dialog.selectedFiles().front().toStdString());
}

// A plain line is drawn in its palette's WindowText colour, so that is what gets set: the parent's
// secondary text colour at 0.3 opacity. The callback can hold the parent by plain pointer because
// the parent owns the line and so outlives it.
QFrame* divider(QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Plain);
  followSkin(line, [parent](QWidget* widget) {
    QPalette palette = widget->palette();
    QColor colour = Skinned::secondaryText(parent);
    colour.setAlphaF(0.3);
    palette.setColor(QPalette::WindowText, colour);
    widget->setPalette(palette);
  });
  return line;
}

}  // namespace

MemoryView::MemoryView(Parts parts, QWidget* parent) : QWidget(parent), m_parts(std::move(parts)) {
  if (!m_parts.previewFolder) {
    // Without a folder for the copies a file-only item's row would show nothing at all.
    m_previews = std::make_shared<PreviewFolder>();
    // The function shares ownership of the folder object, so a copy of it held elsewhere can still
    // be called after the view has let go.
    m_parts.previewFolder = [previews = m_previews]() -> std::optional<std::filesystem::path> {
      auto path = previews->path();
      if (!path) return std::nullopt;
      return *path;
    };
  }
  setAccessibleName("Memory");
  setMinimumSize(460, 420);
  setAcceptDrops(true);
  // Files only: a drag that offers none is not taken, so no picture is ever read.
  m_drops = new DropOffers(this, 0, [this](const DropOffers::Outcome& dropped) {
    if (dropped) {
      keepDropped(**dropped);
    } else if (dropped.error() != platform::DragFailure::refused) {
      // A refused drag is passed over in silence. Any other failure is put into words and handed
      // to the state.
      m_state->dropFailed(DropOffers::sentence(dropped.error()));
    }
  });

  MemoryWindowState::Links links;
  links.canBringMemoryBackFromAccount = m_parts.canBringMemoryBackFromAccount;
  links.bringMemoryBackFromAccount = m_parts.bringMemoryBackFromAccount;
  links.folderPanel = m_parts.folderPanel ? m_parts.folderPanel : [this] { return desktopFolderPanel(this); };
  // This is the ordinary clipboard, where text stays until something replaces it. A private item's
  // words must take copyBriefly instead.
  links.copy = [](const std::string& text) {
    if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(QString::fromStdString(text));
  };
  links.copyBriefly = [clipboard = &m_parts.clipboard](const std::string& text) { clipboard->copy(text); };
  links.keepFiles = [session = &m_parts.session](const std::vector<std::filesystem::path>& files,
                                                 const std::string& assistant,
                                                 std::function<void(std::vector<bool>)> done) {
    KeptFiles::keepOffMain(*session, files, assistant, std::move(done));
  };
  // Must exist before buildHeader runs, which asks it for the chosen assistant through
  // fillAssistants. The drop callback above uses it too, but only once a drop arrives.
  m_state = std::make_unique<MemoryWindowState>(m_parts.session, m_parts.opening, m_parts.access, links);
  // This only queues a redraw, so the state may report a change in the middle of its own work
  // without being read half done.
  m_state->onChange = [this] { scheduleRedraw(); };

  m_stack = new QStackedLayout(this);
  m_signedOutPage = new QWidget(this);
  // The layout belongs to the page it is made on. redraw finds it again through layout() when the
  // signed-out view is first needed.
  new QVBoxLayout(m_signedOutPage);

  m_openPage = new QWidget(this);
  auto* open = new QVBoxLayout(m_openPage);
  open->setContentsMargins(0, 0, 0, 0);
  open->setSpacing(0);
  open->addWidget(buildHeader());
  open->addWidget(divider(m_openPage));
  // The words and the divider under them share one widget, so that hiding it leaves no stray line.
  // The problem line at the foot is built the same way, with its divider above.
  m_unreadableLine = new QWidget(m_openPage);
  auto* unreadable = new QVBoxLayout(m_unreadableLine);
  unreadable->setContentsMargins(0, 0, 0, 0);
  unreadable->setSpacing(0);
  m_unreadable = new ToneLabel("", TextStyle::caption, Tone::caution, m_unreadableLine);
  m_unreadable->setContentsMargins(10, 10, 10, 10);
  unreadable->addWidget(m_unreadable);
  unreadable->addWidget(divider(m_unreadableLine));
  m_unreadableLine->setVisible(false);
  open->addWidget(m_unreadableLine);
  m_list = new QScrollArea(m_openPage);
  m_list->setWidgetResizable(true);
  m_list->setFrameShape(QFrame::NoFrame);
  m_list->setAccessibleName("Kept items");
  // Scrolled or resized near the end of what is placed: the next rows.
  connect(m_list->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { scheduleGrow(); });
  // Placing rows changes the scroll range as well, so each batch leads to a check whether another
  // is needed.
  connect(m_list->verticalScrollBar(), &QScrollBar::rangeChanged, this, [this] { scheduleGrow(); });
  open->addWidget(m_list, 1);
  m_problemLine = new QWidget(m_openPage);
  auto* problem = new QVBoxLayout(m_problemLine);
  problem->setContentsMargins(0, 0, 0, 0);
  problem->setSpacing(0);
  problem->addWidget(divider(m_problemLine));
  m_problem = new ToneLabel("", TextStyle::caption, Tone::caution, m_problemLine);
  m_problem->setContentsMargins(10, 10, 10, 10);
  problem->addWidget(m_problem);
  open->addWidget(m_problemLine);

  m_lockedPage = new QWidget(this);
  m_lockedLayout = new QVBoxLayout(m_lockedPage);
  m_lockedLayout->setContentsMargins(24, 24, 24, 24);

  m_stack->addWidget(m_signedOutPage);
  m_stack->addWidget(m_openPage);
  m_stack->addWidget(m_lockedPage);
  follow();
  m_state->shown();
  // The first drawing is made at once instead of queued, so the view has its page before it is
  // first shown.
  redraw();
}

// The members are destroyed after this body. A change reported by the state while it goes would
// otherwise call into a view that is already being taken down.
MemoryView::~MemoryView() { m_state->onChange = nullptr; }

void MemoryView::follow() {
  Session& session = m_parts.session;
  // A new revision goes to the state, which holds what the list shows; the view does not read the
  // memory itself here.
  connect(&session, &Session::memoryRevisionChanged, this, [this] { m_state->memoryChanged(); });
  // The picker holds copies of the assistants' names and ids, so it has to be refilled when the
  // settings change.
  connect(&session, &Session::settingsChanged, this, [this] {
    fillAssistants();
    scheduleRedraw();
  });
  connect(&session, &Session::accountSet, this, [this] { scheduleRedraw(); });
  connect(&session, &Session::accountMemoryChanged, this, [this] { scheduleRedraw(); });
  // Rows of private items open and lock with the gate; whoever listened before still hears it.
  QPointer<MemoryView> self(this);
  // The earlier callback is captured before it is replaced, and is called first. This one stays in
  // place after the view is gone; the QPointer then makes it do no more than pass the call on.
  m_parts.access.onChange = [self, before = m_parts.access.onChange] {
    if (before) before();
    if (!self) return;
    self->m_state->gateChanged();
    self->scheduleRedraw();
  };
}

// Needs m_openPage and m_state to be there already. The widgets made here are kept in members,
// because redraw and fillAssistants write to them later.
QWidget* MemoryView::buildHeader() {
  auto* header = new QWidget(m_openPage);
  auto* column = new QVBoxLayout(header);
  column->setContentsMargins(12, 12, 12, 12);
  column->setSpacing(8);

  auto* pickers = new QHBoxLayout();
  m_assistant = new QComboBox(header);
  m_assistant->setAccessibleName("Assistant");
  m_assistant->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  m_section = new QComboBox(header);
  m_section->setAccessibleName("Show");
  // The order of these two counts: the handler below takes index 1 for whole conversations.
  m_section->addItem("Notes and journal");
  m_section->addItem("Whole conversations");
  pickers->addWidget(m_assistant);
  pickers->addWidget(m_section);
  pickers->addStretch(1);
  column->addLayout(pickers);
  fillAssistants();
  // activated comes only when the user picks an entry, not when code sets the index, so a refill
  // cannot change the assistant.
  connect(m_assistant, &QComboBox::activated, this, [this](int index) {
    m_state->setAssistant(m_assistant->itemData(index).toString().toStdString());
  });
  connect(m_section, &QComboBox::activated, this, [this](int index) { m_state->setConversations(index == 1); });

  m_search = new QLineEdit(header);
  m_search->setPlaceholderText("Search this memory");
  m_search->setAccessibleName("Search this memory");
  m_search->setClearButtonEnabled(true);
  // A new field's caret counts as moved the first time it takes the focus, and the caret's
  // news, told before the focus, leaves Orca silent on the field: placed now, it is not.
  m_search->setCursorPosition(0);
  connect(m_search, &QLineEdit::textChanged, this, [this](const QString& text) { m_state->setQuery(text.toStdString()); });
  column->addWidget(m_search);

  m_usage = new ToneLabel("", TextStyle::caption, Tone::secondary, header);
  m_usage->setAccessibleName("Usage");
  column->addWidget(m_usage);
  return header;
}

void MemoryView::fillAssistants() {
  const QSignalBlocker quiet(m_assistant);
  m_assistant->clear();
  for (const AssistantEntry& entry : m_parts.session.settings().assistants) {
    m_assistant->addItem(QString::fromStdString(entry.name), QString::fromStdString(entry.id));
  }
  // findData gives -1 when the state's assistant is not in the settings, for example because none
  // is chosen yet. The picker then shows no selection instead of a wrong name.
  m_assistant->setCurrentIndex(m_assistant->findData(QString::fromStdString(m_state->assistant())));
}

void MemoryView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  m_state->shown();
  fillAssistants();
}

void MemoryView::hideEvent(QHideEvent* event) {
  // A memory key typed into the locked view does not outlive the window being closed.
  m_state->forgetTyped();
  QWidget::hideEvent(event);
  // This redraw is what empties the visible field: redrawLocked sets it to the state's typed text,
  // which has just been forgotten.
  scheduleRedraw();
}

// The flag joins requests: three changes reported in one turn of the event loop lead to one
// redraw, which reads the state as it is after the last of them.
void MemoryView::scheduleRedraw() {
  if (m_redrawQueued) return;
  m_redrawQueued = true;
  // Queued, so a button's own click may safely rebuild the part it sits in.
  QTimer::singleShot(0, this, [this] { redraw(); });
}

void MemoryView::redraw() {
  // Cleared before anything is read, so a change reported during this redraw queues another one
  // instead of being lost.
  m_redrawQueued = false;
  switch (m_state->shows()) {
    case MemoryWindowState::Shows::signedOut:
      // Made the first time it is needed and kept from then on. If the session has no account the
      // page stays empty, and a later redraw tries again.
      if (!m_signedOut && m_parts.session.account()) {
        m_signedOut = new SignedOutView(m_parts.session.account(), "your memory and its key", m_signedOutPage);
        m_signedOutPage->layout()->addWidget(m_signedOut);
      }
      m_stack->setCurrentWidget(m_signedOutPage);
      break;
    case MemoryWindowState::Shows::open:
      m_stack->setCurrentWidget(m_openPage);
      m_usage->setText(QString::fromStdString(m_state->usageLine()));
      if (const std::optional<std::string> unreadable = m_state->unreadableText()) {
        const QString said = QString::fromStdString(*unreadable);
        if (m_unreadable->text() != said) m_unreadable->setText(said);
      }
      m_unreadableLine->setVisible(m_state->unreadableText().has_value());
      redrawList();
      break;
    case MemoryWindowState::Shows::locked:
      m_stack->setCurrentWidget(m_lockedPage);
      redrawLocked();
      break;
  }
  // The line sits on the open page and is seen only there. The locked page words the problem
  // itself when the folder is gone or damaged. The announcement below is made whichever page
  // shows.
  m_problemLine->setVisible(m_state->problem().has_value());
  if (m_state->problem()) {
    m_problem->setText(QString::fromStdString(*m_state->problem()));
    // Said once when it comes, as the chat's notices are: the keyboard stays where it is.
    if (m_state->problemsSet() != m_problemSaid) Announcer::say(this, m_problem->text());
  }
  // The announcement compares this value, not the words. A redraw for some other reason finds it
  // unchanged and stays quiet, while the same words set anew can be said again.
  m_problemSaid = m_state->problemsSet();

  // Sheets and confirmations follow the state; one the state let go of (the gate shut) goes.
  if (!m_state->editing() && m_editor) {
    EditorSheet* editor = m_editor;
    // Let go of before reject, which runs the finished handler before it returns: by then the view
    // must no longer count this sheet as open. The history sheet below is closed in the same
    // order.
    m_editor = nullptr;
    editor->reject();
  }
  if (!m_state->historyOf() && m_history) {
    HistorySheet* history = m_history;
    m_history = nullptr;
    history->reject();
  }
  if (m_state->editing() && !m_editor) {
    m_editor = new EditorSheet(
        *m_state, [clipboard = &m_parts.clipboard](const std::string& text) { clipboard->copy(text); }, this);
    m_editor->setAttribute(Qt::WA_DeleteOnClose);
    connect(m_editor, &QDialog::finished, this, [this](int result) {
      if (result == QDialog::Accepted) {
        m_state->saveEdit();
      } else {
        // Also reached when redraw itself rejected the sheet because the state had stopped
        // editing, so cancelEdit must be harmless then.
        m_state->cancelEdit();
      }
      // A change that was not kept comes back in a new sheet, its text as typed.
      if (m_state->editing()) {
        // The closed sheet is not deleted yet. While the pointer still named it, the next redraw
        // would take it for an open editor and make no new one.
        m_editor = nullptr;
        scheduleRedraw();
      }
    });
    // open() returns at once, unlike exec(), so the redraw runs to its end and the result comes
    // later through finished.
    m_editor->open();
  }
  if (m_state->historyOf() && !m_history) {
    const MemoryItem& item = *m_state->historyOf();
    auto history = std::make_unique<MemoryHistoryState>(
        m_parts.session, *m_state, item.id, item.assistant,
        [clipboard = &m_parts.clipboard](const std::string& text) { clipboard->copy(text); });
    // Closing the sheet has to reach the state: with historyOf still set, a later redraw would
    // find no sheet and open another.
    m_history = new HistorySheet(std::move(history), [this] { m_state->closeHistory(); }, this);
    m_history->setAttribute(Qt::WA_DeleteOnClose);
    m_history->open();
  }
  // One question at a time. If both are wanted, this one is asked first, and the new-memory
  // question waits for a redraw after it is gone.
  if (m_state->deleting() && !m_confirmation) {
    confirm("Delete this for good?",
            "It is removed from this assistant's memory, with any files kept with it. This cannot be undone.", "Delete",
            [this] { m_state->confirmDelete(); }, [this] { m_state->dismissDelete(); });
  }
  if (m_state->startingAnew() && !m_confirmation) {
    confirm("Start a new, empty memory?",
            "Do this only if the old memory is gone for good. If its folder turns up later, it can still be restored "
            "from there.",
            "Start new memory", [this] { m_state->confirmStartNew(); }, [this] { m_state->dismissStartNew(); });
  }
}

// The question is kept in m_confirmation, which is how redraw knows not to ask again while it is
// up.
void MemoryView::confirm(const QString& title, const QString& message, const QString& button,
                         std::function<void()> yes, std::function<void()> no) {
  m_confirmation = askFirst(this, title, message, button, QMessageBox::DestructiveRole, std::move(yes), std::move(no));
}

namespace {

// New rows built in one turn of the event loop.
constexpr size_t kNewRowsPerTurn = 6;
// The least height of a row with the space after it: the first rows cover a view this tall.
constexpr int kLeastRowHeight = 52;

}  // namespace

// Brings the list in line with the state. An empty result swaps in a widget with a message;
// otherwise the entries are worked out anew and grow places the first batch, taking from the rows
// already built where it can.
void MemoryView::redrawList() {
  if (m_state->items().empty()) {
    // Nothing is listed: the rows go with the content they sat in.
    m_rows = nullptr;
    m_rowsColumn = nullptr;
    m_entries.clear();
    m_placed = 0;
    m_headings.clear();
    m_spareHeadings.clear();
    m_placedRows.clear();
    m_spareRows.clear();
    // Nothing to walk: the list itself keeps the stop, and reads what it says.
    m_list->setFocusPolicy(Qt::StrongFocus);
    auto* inner = new QWidget(m_list);
    auto* column = new QVBoxLayout(inner);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(14);
    column->addStretch(1);
    // Whether there is nothing to show is said once the read is back.
    if (!m_state->loading()) {
      auto* empty = new ToneLabel(QString::fromStdString(m_state->emptyText()), TextStyle::body, Tone::secondary, inner);
      empty->setAlignment(Qt::AlignCenter);
      column->addWidget(empty);
      if (const auto hint = m_state->emptyHint()) {
        auto* words = new ToneLabel(QString::fromStdString(*hint), TextStyle::caption, Tone::secondary, inner);
        words->setAlignment(Qt::AlignCenter);
        column->addWidget(words);
      }
      column->addStretch(1);
    }
    // This destroys the former content with all rows and headings in it. The maps were cleared
    // first, so they hold no pointer to a destroyed row.
    delete m_list->takeWidget();
    m_list->setWidget(inner);
    return;
  }

  if (!m_rows) {
    // The rows take the keyboard's stops; the scrolled area would be a stop with nothing in it.
    m_list->setFocusPolicy(Qt::NoFocus);
    m_rows = new QWidget(m_list);
    MemoryItemRow::describeList(m_rows);
    m_rows->setAccessibleName("Kept items");
    m_rowsColumn = new QVBoxLayout(m_rows);
    m_rowsColumn->setContentsMargins(12, 12, 12, 12);
    m_rowsColumn->setSpacing(14);
    delete m_list->takeWidget();
    m_list->setWidget(m_rows);
  }
  // Every row and heading built so far may be placed again.
  while (QLayoutItem* item = m_rowsColumn->takeAt(0)) delete item;
  // Emptying the layout removed only the places; the widgets still belong to m_rows. They become
  // spares, found again by title or item id. Spares left from a redraw that came before everything
  // was placed stay among them.
  m_spareHeadings.merge(m_headings);
  m_headings.clear();
  m_spareRows.merge(m_placedRows);
  m_placedRows.clear();
  // The keyboard goes back to the item it was on (after an action from its menu) once its row
  // is placed again; hiding the row moves it away meanwhile.
  m_keyboardOn.clear();
  // This must run before the rows are hidden below, since hiding the focused row moves the focus
  // elsewhere and the item could not be found any more.
  for (auto& [id, built] : m_spareRows) {
    const QWidget* focus = QApplication::focusWidget();
    // Focus on a button inside a row counts for the row. After the redraw the row itself gets it,
    // as its buttons may have been built anew.
    if (focus && (focus == built.widget || built.widget->isAncestorOf(focus))) m_keyboardOn = id;
  }
  for (auto& [title, heading] : m_spareHeadings) heading->hide();
  for (auto& [id, built] : m_spareRows) built.widget->hide();

  // Rows drawn from another memory (a restore, a join) or with their files' copies elsewhere go.
  const std::shared_ptr<Memories> memories = m_parts.session.memories();
  std::optional<std::filesystem::path> previews = m_parts.previewFolder ? m_parts.previewFolder() : std::nullopt;
  if (memories != m_listMemories || previews != m_listPreviews) dropSpareRows();
  // Remembered because grow builds further rows in later turns: through rowCopies they read from
  // the same memory and folder that this redraw was made for.
  m_listMemories = memories;
  m_listPreviews = std::move(previews);
  m_entries.clear();
  // A search gives one flat run of items without headings. Otherwise each day's title stands
  // before its items, and m_entries holds both kinds in the order they will appear.
  if (m_state->searching()) {
    for (const MemoryItem& item : m_state->items()) m_entries.emplace_back(item);
  } else {
    for (MemoryBrowser::Day& day : m_state->days()) {
      m_entries.emplace_back(std::move(day.title));
      for (MemoryItem& item : day.items) m_entries.emplace_back(std::move(item));
    }
  }
  m_rowsColumn->addStretch(1);
  // The chain of Tab stops starts again at the search field; grow hangs each placed control behind
  // the last one.
  m_lastInOrder = m_search;
  // As many as were placed before, so the list stays where it was; at first as many as fill a
  // tall view and a screenful more (the view may not have its size yet).
  const int tall = std::max({m_list->viewport()->height(), height(), 900});
  // With a height of 900 this is 1800 / 52 + 1 = 35 entries, headings included. If 60 were placed
  // before, 60 is kept. m_placed therefore has to be read here, before it is set to 0.
  m_wanted = std::max(m_placed, static_cast<size_t>(2 * tall / kLeastRowHeight + 1));
  m_placed = 0;
  grow();
}

// Says whether another batch is due. Below m_wanted the answer is yes wherever the view is
// scrolled; above it the distance to the end decides.
bool MemoryView::wantsMore() const {
  if (!m_rows || m_placed >= m_entries.size()) return false;
  if (m_placed < m_wanted) return true;
  // Less than a screenful left below the view.
  const QScrollBar* bar = m_list->verticalScrollBar();
  // With a maximum of 1000, a value of 700 and a view 400 high, 300 pixels are left below, less
  // than a screenful, so more rows are wanted.
  return bar->maximum() - bar->value() < m_list->viewport()->height();
}

void MemoryView::scheduleGrow() {
  if (m_growQueued || !wantsMore()) return;
  m_growQueued = true;
  QTimer::singleShot(0, this, [this] {
    m_growQueued = false;
    // Asked again because a redraw may have emptied or refilled the list between the request and
    // this turn.
    if (wantsMore()) grow();
  });
}

// Places the next entries and, if more are still wanted, queues itself for another turn, so a long
// list does not hold up the event loop. Call it only while m_rows exists.
void MemoryView::grow() {
  // Before the stretch that closes the list.
  const auto place = [&](QWidget* widget) { m_rowsColumn->insertWidget(m_rowsColumn->count() - 1, widget); };
  // Scrolled near the end of what is placed: a few more.
  if (m_placed >= m_wanted) m_wanted = m_placed + kNewRowsPerTurn;
  // Only rows built anew count against the limit of six; headings and reused rows do not. A redraw
  // in which nothing changed thus puts everything back in this one call, without the list
  // flickering or jumping.
  size_t made = 0;
  while (m_placed < m_entries.size() && m_placed < m_wanted && made < kNewRowsPerTurn) {
    if (const auto* title = std::get_if<std::string>(&m_entries[m_placed])) {
      QWidget* heading = nullptr;
      if (auto spare = m_spareHeadings.find(*title); spare != m_spareHeadings.end()) {
        heading = spare->second;
        // Taken out of the spares, so that it is neither placed twice nor deleted with the
        // leftovers.
        m_spareHeadings.erase(spare);
      } else {
        auto* label = new ToneLabel(QString::fromStdString(*title), TextStyle::caption, Tone::secondary, m_rows);
        label->setBold(true);
        label->setAccessibleName(QString::fromStdString(*title));
        label->setContentsMargins(0, 4, 0, 4);
        heading = label;
      }
      place(heading);
      heading->show();
      m_headings.emplace(*title, heading);
      ++m_placed;
      continue;
    }
    const auto& item = std::get<MemoryItem>(m_entries[m_placed]);
    ++m_placed;
    BuiltRow built{nullptr, m_state->row(item), m_state->menu(item)};
    // Rows are not updated in place: if what the row or its menu shows differs at all, the old
    // widget is deleted and a new one is built below.
    if (auto spare = m_spareRows.find(item.id); spare != m_spareRows.end()) {
      // Kept as it was drawn when nothing it shows changed.
      if (spare->second.row == built.row && spare->second.menu == built.menu) built.widget = spare->second.widget;
      else delete spare->second.widget;
      m_spareRows.erase(spare);
    }
    if (!built.widget) {
      built.widget = new MemoryItemRow(*m_state, item, rowCopies(), this, m_rows);
      connect(built.widget, &MemoryItemRow::stepped, this,
              [this, row = built.widget](int by) { step(row, by); });
      ++made;
    }
    place(built.widget);
    // A reused row was hidden by redrawList and would stay so, even in the layout.
    built.widget->show();
    if (item.id == m_keyboardOn) {
      m_keyboardOn.clear();
      built.widget->setFocus(Qt::OtherFocusReason);
    }
    // Qt's own Tab order follows the making of the widgets, which no longer matches once old and
    // new rows are mixed. Each control that takes Tab is therefore linked behind the previous one,
    // in the order shown.
    QList<QWidget*> controls{built.widget};
    controls += built.widget->findChildren<QWidget*>();
    for (QWidget* control : controls) {
      if (!(control->focusPolicy() & Qt::TabFocus)) continue;
      if (m_lastInOrder) QWidget::setTabOrder(m_lastInOrder, control);
      m_lastInOrder = control;
    }
    m_placedRows.insert_or_assign(item.id, std::move(built));
  }
  // With every entry placed, the spares left over belong to nothing in the list. Before that they
  // must stay, as an entry further down may still claim one.
  if (m_placed >= m_entries.size()) dropSpareRows();
  scheduleGrow();
}

// Moves the keyboard by a number of rows, backwards when negative. Headings are skipped, because
// only MemoryItemRow widgets are counted.
void MemoryView::step(MemoryItemRow* from, int by) {
  const auto placedRows = [this] {
    std::vector<MemoryItemRow*> rows;
    // The order is read from the layout, since m_placedRows is looked up by item id and says
    // nothing about places.
    for (int i = 0; i < m_rowsColumn->count(); ++i) {
      if (auto* row = qobject_cast<MemoryItemRow*>(m_rowsColumn->itemAt(i)->widget())) rows.push_back(row);
    }
    return rows;
  };
  if (!m_rowsColumn) return;
  std::vector<MemoryItemRow*> rows = placedRows();
  auto at = std::ranges::find(rows, from);
  if (at == rows.end()) return;
  // A signed type, so that stepping back from the first row gives -1 and is caught below instead
  // of wrapping round. From the last of 10 rows a step of 1 gives 10, which is past the end and
  // makes grow run first.
  auto index = static_cast<ptrdiff_t>(at - rows.begin()) + by;
  // Walked past the rows built so far: the next few now.
  if (index >= static_cast<ptrdiff_t>(rows.size()) && m_placed < m_entries.size()) {
    grow();
    rows = placedRows();
  }
  // Past either end, or when the new batch brought no row that far, the focus stays where it is.
  if (index < 0 || index >= static_cast<ptrdiff_t>(rows.size())) return;
  MemoryItemRow* to = rows[static_cast<size_t>(index)];
  // The reason tells the row which way the keyboard came, as Tab or Shift+Tab would.
  to->setFocus(by < 0 ? Qt::BacktabFocusReason : Qt::TabFocusReason);
  m_list->ensureWidgetVisible(to, 0, 12);
}

ShownFile::KeptCopy MemoryView::rowCopies() {
  // With no open memory or no folder for copies there is nothing to read from or write to, so the
  // row gets an empty function. A function given in Parts comes before the view's own.
  if (!m_listMemories || !m_listPreviews) return {};
  if (m_parts.keptCopy) return m_parts.keptCopy;
  // The memory and the folder are held by value, so a copy asked for by this row is not turned to
  // another memory by a later redraw.
  return [self = QPointer<QObject>(this), memories = m_listMemories,
          folder = *m_listPreviews](const std::string& item, const std::string& file, const std::string& assistant,
                                    std::function<void(std::optional<Attachment>)> done) {
    ShownFile::copyOffMain(memories, folder, item, file, assistant, self, std::move(done));
  };
}

// Touches only what is out of the layout: placed rows and headings are held in the other two maps.
void MemoryView::dropSpareRows() {
  for (auto& [id, built] : m_spareRows) delete built.widget;
  m_spareRows.clear();
  for (auto& [title, heading] : m_spareHeadings) delete heading;
  m_spareHeadings.clear();
}

void MemoryView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  scheduleGrow();
}

namespace {

// Everything the locked page's controls show or depend on, apart from the typed key (kept
// by its field).
std::string lockedLook(const MemoryWindowState& state) {
  std::string look;
  const auto add = [&look](const std::string& part) {
    look += part;
    // The separator keeps neighbouring parts from running together: without it a title "ab" before
    // a folder "c" would read the same as "a" before "bc".
    look += '\x1f';
  };
  add(std::to_string(static_cast<int>(state.locked())));
  add(state.working() ? "working" : "");
  add(state.canBringBack() ? "back" : "");
  add(state.copies() ? "copies" : "");
  add(state.restoreTitle().value_or(""));
  add(state.memoryFolder().value_or(""));
  // The prefix makes a problem without words still differ from no problem.
  add(state.problem() ? "problem:" + *state.problem() : "");
  return look;
}

}  // namespace

void MemoryView::redrawLocked() {
  const std::string look = lockedLook(*m_state);
  // Typing a key can lead to a redraw. Keeping the same controls when the look is unchanged means
  // the field keeps its focus and caret while the user types.
  if (m_lockedContent && look == m_lockedFor) {
    // A key forgotten while the window was away leaves its field.
    const QString typed = QString::fromStdString(m_state->typedCode());
    // Set only when it differs, because setText moves the caret to the end even if the text is the
    // same.
    if (m_keyField && m_keyField->text() != typed) m_keyField->setText(typed);
    return;
  }
  m_lockedFor = look;
  m_keyField = nullptr;
  // Focus inside the page moves to the control of the same name in the new one.
  QString focused;
  if (m_lockedContent) {
    if (QWidget* had = focusWidget(); had && m_lockedContent->isAncestorOf(had)) focused = had->accessibleName();
    // Hidden at once, so the old page is not seen beside the new one during the time until it is
    // deleted.
    m_lockedContent->hide();
    m_lockedContent->deleteLater();
  }
  auto* content = new QWidget(m_lockedPage);
  m_lockedContent = content;
  auto* column = new QVBoxLayout(content);
  column->setSpacing(12);
  column->addStretch(1);
  auto* lock = new SymbolView("lock.fill", Tone::secondary, 40, content);
  column->addWidget(lock, 0, Qt::AlignHCenter);
  const auto centred = [&](const QString& text, TextStyle style, Tone tone) {
    auto* label = new ToneLabel(text, style, tone, content);
    label->setAlignment(Qt::AlignCenter);
    column->addWidget(label);
    return label;
  };
  const auto button = [&](const QString& title, bool prominent, std::function<void()> act) {
    auto* b = new QPushButton(title, content);
    b->setAccessibleName(title);
    if (prominent) makeProminent(b);
    // One operation on the memory at a time: the buttons wait for the one under way.
    b->setEnabled(!m_state->working());
    // The action runs after the click has been handled, so it may lead to this page being rebuilt.
    // The timer is tied to the view and does nothing if the view is gone by then.
    connect(b, &QPushButton::clicked, this, [this, act = std::move(act)] { QTimer::singleShot(0, this, act); });
    return b;
  };
  if (m_state->working()) centred("Working\u2026", TextStyle::callout, Tone::secondary);

  switch (m_state->locked()) {
    // A wrong key shows the same page with one more line. The change of state rebuilds the page,
    // and the typed key is filled in again from the state, so it can be corrected instead of typed
    // anew.
    case MemoryWindowState::Locked::keyNeeded:
    case MemoryWindowState::Locked::wrongKey: {
      centred("This memory was started on another device", TextStyle::headline, Tone::primary);
      centred("Type its memory key: the one you saved where the memory was started. It is asked for once.",
              TextStyle::callout, Tone::secondary);
      auto* field = new QLineEdit(content);
      m_keyField = field;
      field->setPlaceholderText("XXXX-XXXX-XXXX-\u2026");
      field->setAccessibleName("Memory key");
      field->setMaximumWidth(420);
      field->setFont(monospacedFont(field->font()));
      field->setText(QString::fromStdString(m_state->typedCode()));
      column->addWidget(field, 0, Qt::AlignHCenter);
      if (m_state->locked() == MemoryWindowState::Locked::wrongKey) {
        centred("That key does not open this memory. Check it and try again.", TextStyle::caption, Tone::caution);
      }
      auto* open = button("Open memory", true, [this] { m_state->openWithCode(); });
      // button() looked only at whether work is under way; this button also needs a typed key that
      // can be tried.
      open->setEnabled(m_state->canOpenWithCode() && !m_state->working());
      // Connected after the field was filled, so filling it does not report a typed key. The
      // handler can hold the button by plain pointer, as both controls belong to the same page
      // content and go together.
      connect(field, &QLineEdit::textChanged, this, [this, open](const QString& text) {
        m_state->setTypedCode(text.toStdString());
        open->setEnabled(m_state->canOpenWithCode() && !m_state->working());
      });
      column->addWidget(open, 0, Qt::AlignHCenter);
      break;
    }
    case MemoryWindowState::Locked::folderGone:
    case MemoryWindowState::Locked::damaged: {
      const QString folder = QString::fromStdString(m_state->memoryFolder().value_or(""));
      if (m_state->locked() == MemoryWindowState::Locked::damaged) {
        centred("Your memory's folder is damaged", TextStyle::headline, Tone::primary);
        centred("Its vault.json file is damaged or cut short, so no memory key can open it:\n" + folder +
                    "\n\nNothing has been changed. Restore the day's copy below: the damaged folder is kept beside it.",
                TextStyle::callout, Tone::secondary);
      } else {
        centred("Your memory is not where it was", TextStyle::headline, Tone::primary);
        centred("The folder it was kept in is gone or empty:\n" + folder +
                    "\n\nNothing has been changed. If you moved or deleted it by mistake, put it back (look in the "
                    "Trash), or restore it below.",
                TextStyle::callout, Tone::secondary);
      }
      if (m_state->canBringBack()) {
        column->addWidget(button("Bring it back from my Tovik account", true, [this] { m_state->bringBack(); }), 0,
                          Qt::AlignHCenter);
      }
      if (const auto title = m_state->restoreTitle()) {
        column->addWidget(button(QString::fromStdString(*title), true, [this] { m_state->restoreNewest(); }), 0,
                          Qt::AlignHCenter);
      } else if (m_state->copies()) {
        centred("There is no copy on this computer to restore from.", TextStyle::caption, Tone::secondary);
      }
      auto* row = new QHBoxLayout();
      row->addStretch(1);
      row->addWidget(button("Look again", false, [this] { m_state->lookAgain(); }));
      row->addWidget(button("Find it in another folder\u2026", false, [this] { m_state->findElsewhere(); }));
      // A damaged card is never written over: starting anew there would only fail.
      if (m_state->locked() == MemoryWindowState::Locked::folderGone) {
        row->addWidget(button("Start new\u2026", false, [this] { m_state->askStartNew(); }));
      }
      row->addStretch(1);
      column->addLayout(row);
      if (m_state->problem()) centred(QString::fromStdString(*m_state->problem()), TextStyle::caption, Tone::caution);
      break;
    }
    case MemoryWindowState::Locked::opening:
      centred("Opening\u2026", TextStyle::headline, Tone::primary);
      break;
    case MemoryWindowState::Locked::couldNotOpen:
      centred("The memory could not be opened", TextStyle::headline, Tone::primary);
      // Each cause that applies adds its own words. With none of them, the headline and the button
      // stand alone.
      if (m_state->diskFull()) centred(MemoryOpening::diskFullText, TextStyle::callout, Tone::secondary);
      if (m_state->diskReadOnly()) centred(MemoryOpening::readOnlyText, TextStyle::callout, Tone::secondary);
      if (const auto index = m_state->indexInTheWay()) {
        centred("Its word index can't be opened, and it couldn't be moved aside to be made again:\n" +
                    QString::fromStdString(*index) +
                    "\n\nMove or delete what is there (its folder may be read-only), then try again. Your notes are "
                    "safe: the index is made again from them.",
                TextStyle::callout, Tone::secondary);
      }
      column->addWidget(button("Try again", false, [this] { m_state->lookAgain(); }), 0, Qt::AlignHCenter);
      break;
  }
  column->addStretch(1);
  m_lockedLayout->addWidget(content);
  if (!focused.isEmpty()) {
    // The match is by accessible name, which button() sets to the title. A control that is missing
    // from the new page, or disabled while work is under way, does not get the focus back.
    for (QWidget* control : content->findChildren<QWidget*>()) {
      if (control->accessibleName() == focused && control->isEnabled()) {
        control->setFocus();
        break;
      }
    }
  }
}

void MemoryView::dragEnterEvent(QDragEnterEvent* event) {
  // The forms a drag offers are known without asking its source.
  const bool taking = event->mimeData()->hasUrls() && m_parts.session.memories() && !m_state->assistant().empty();
  // Told of the drag whether it is taken or not; the second argument says which.
  m_drops->over(*event->mimeData(), taking);
  if (taking) {
    event->acceptProposedAction();
  } else {
    event->ignore();
  }
}

void MemoryView::dragLeaveEvent(QDragLeaveEvent* event) {
  m_drops->left();
  QWidget::dragLeaveEvent(event);
}

// Drops from within the program, and where DropOffers does not catch them.
void MemoryView::dropEvent(QDropEvent* event) {
  // A drop ends the drag without a leave event, so this has to be said here as well.
  m_drops->left();
  if (keepDropped(*event->mimeData())) {
    event->acceptProposedAction();
  } else {
    event->ignore();
  }
}

// Both ways a drop can arrive end here. The answer matters to dropEvent, which accepts or ignores
// the event by it; the DropOffers callback does not use it.
bool MemoryView::keepDropped(const QMimeData& mime) {
  std::vector<std::filesystem::path> files;
  for (const QUrl& url : mime.urls()) {
    // Other addresses are passed over: of a file and a web link dropped together, only the file
    // goes on. With no local file at all the state is given an empty list and decides what to
    // answer.
    if (url.isLocalFile()) files.emplace_back(url.toLocalFile().toStdString());
  }
  return m_state->drop(files);
}

}  // namespace tovik

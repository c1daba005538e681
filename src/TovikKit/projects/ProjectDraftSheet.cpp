/*
 * Puts a DraftSheet on screen: the constructor builds four pages, and the DraftSheet's phase
 * decides which one is shown. Button clicks run a DraftSheet method through `act` and then
 * refresh(), and the DraftSheet's onChange leads to the same refresh(). Typed text goes the other
 * way, from the fields into the DraftSheet at each edit. When the DraftSheet calls its finish
 * callback, finish() tells the owner through onDone and queues the hiding and deletion; m_finished
 * then keeps `act` and reject() from refreshing again.
 */
#include "TovikKit/projects/ProjectDraftSheet.h"

#include <QCoreApplication>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "TovikKit/looks/Skinned.h"
#include "TovikKit/projects/ReviewColours.h"
#include "TovikKit/projects/ReviewWidgets.h"
#include "TovikKit/session/Notices.h"
#include "TovikKit/session/Session.h"

namespace tovik {

using namespace ReviewWidgets;

// The `survey` part is left unset, so scans run ProjectSurvey::scan with the live git runner. The
// functions hold `session` by reference, so it must outlive every holder of the returned pointer.
// Settings are read at each call, so a change made between two operations counts for the second.
std::shared_ptr<const ProjectNotes> projectNotes(Session& session) {
  ProjectNotesParts parts;
  parts.settings = [&session] { return session.settings(); };
  parts.makeBrain = [&session](const AppSettings& settings) { return session.makeBrain(settings); };
  parts.brainSentence = [](const BrainError& error, const AppSettings& settings) {
    return Notices::forError(error, settings).text;
  };
  return std::make_shared<ProjectNotes>(std::move(parts));
}

namespace {

// Wrapping lets a long sentence grow downwards, since the pages have a fixed width.
QLabel* wrapped(const QString& text, TextStyle style, QWidget* parent, const QColor& colour = {}) {
  QLabel* made = label(text, style, parent, colour);
  made->setWordWrap(true);
  return made;
}

// Makes an empty page and points `column` at its layout, so the constructor can reuse one variable
// for page after page. The margins are zero because the outer layout already leaves 20 pixels
// around every page.
QWidget* step(QWidget* parent, QVBoxLayout*& column) {
  auto* page = new QWidget(parent);
  column = new QVBoxLayout(page);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);
  return page;
}

// The stretch goes in first, so buttons added afterwards are pushed to the right edge.
QHBoxLayout* buttonRow(QVBoxLayout* column) {
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  column->addLayout(row);
  return row;
}

}  // namespace

// The order matters: the DraftSheet is made first because the widgets take their starting texts
// from it, and refresh() may run only once all four pages exist, since it uses their pointers
// unchecked.
ProjectDraftSheet::ProjectDraftSheet(Session& session, DraftTarget target, QWidget* parent) : Sheet(parent) {
  setModal(true);
  setWindowTitle("Project notes");
  setAccessibleName("Project notes");
  const AppSettings& settings = session.settings();
  Skinned::apply(this, SkinCatalog::skin(settings.skin, settings.customSkin));

  DraftSheetParts parts;
  parts.notes = projectNotes(session);
  parts.settings = [&session] { return session.settings(); };
  parts.updateSettings = [&session](std::function<void(AppSettings&)> change) { session.updateSettings(change); };
  parts.sendsContentOff = [](const AppSettings& s) { return Notices::sendsContentOffMac(s); };
  // Queued, so the work runs later from the sheet's event loop and not inside the caller,
  // whichever thread that is. With `this` as context, Qt drops work still waiting when the sheet
  // is destroyed.
  parts.post = [this](std::function<void()> work) {
    QMetaObject::invokeMethod(this, std::move(work), Qt::QueuedConnection);
  };
  // `target` is moved away here; below, it is read through m_sheet->target().
  m_sheet = std::make_unique<DraftSheet>(std::move(parts), std::move(target), [this] { finish(); });
  m_sheet->onChange = [this] { refresh(); };
  const QColor secondary = ReviewColours::secondary(this);

  // Only the current step is shown, so the sheet is as tall as that step.
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(20, 20, 20, 20);
  // The window takes the layout's size hint, in which hidden pages don't count, so it resizes
  // itself when showStep() switches pages and the user can't resize it.
  outer->setSizeConstraint(QLayout::SetFixedSize);
  m_stack = outer;

  // Offer.
  QVBoxLayout* column = nullptr;
  m_offer = step(this, column);
  m_offerTitle = label({}, TextStyle::headline, m_offer);
  column->addWidget(m_offerTitle);
  m_name = new QLineEdit(QString::fromStdString(m_sheet->nameField()), m_offer);
  m_name->setAccessibleName("Name");
  m_name->setPlaceholderText("Name");
  if (m_sheet->target().isNew) {
    column->addWidget(label("Name", TextStyle::body, m_offer));
    column->addWidget(m_name);
    column->addWidget(wrapped(QString::fromUtf8("Use the name you'll say in conversation, like \u201Cbackend\u201D or \u201Cfrontend\u201D."),
                              TextStyle::caption, m_offer, secondary));
  } else {
    // For a project already listed the field still exists, so the connection below needs no null
    // check. It is in no layout, and without hide() it would be drawn over the top left of the
    // page.
    m_name->hide();
  }
  column->addWidget(wrapped("Optional: let your assistant read this project and draft its notes, so it knows the stack, "
                            "the layout and how to run it. You can change the draft before anything is saved. A full "
                            "scan reads the source code too, and uses many more tokens.",
                            TextStyle::body, m_offer));
  column->addWidget(label("Focus", TextStyle::body, m_offer));
  m_focus = new QPlainTextEdit(m_offer);
  m_focus->setAccessibleName("Focus");
  m_focus->setPlaceholderText(QString::fromUtf8("Optional: what to keep, such as \u201Conly Quillbox-related things\u201D"));
  // Tab moves to the next control instead of typing a tab character.
  m_focus->setTabChangesFocus(true);
  // Room for three lines plus 12 pixels for frame and margins: a line spacing of 16 gives 16 * 3 +
  // 12 = 60.
  m_focus->setFixedHeight(QFontMetrics(m_focus->font()).lineSpacing() * 3 + 12);
  column->addWidget(m_focus);
  column->addWidget(wrapped("Say what the notes should be about, or leave empty for the whole project. A full scan then "
                            "reads only the files that mention it.",
                            TextStyle::caption, m_offer, secondary));
  m_privacy = wrapped({}, TextStyle::caption, m_offer, secondary);
  column->addWidget(m_privacy);
  m_message = wrapped({}, TextStyle::caption, m_offer, ReviewColours::removed(this));
  column->addWidget(m_message);
  QHBoxLayout* row = buttonRow(column);
  auto* dismiss = button(QString::fromStdString(m_sheet->dismissTitle()), m_offer);
  auto* full = button(QString::fromUtf8("Full Scan\u2026"), m_offer,
                      "Reads the source code too. Uses many more tokens; you'll see how many before anything is sent.");
  auto* quick = button("Draft Notes", m_offer);
  quick->setDefault(true);
  for (QPushButton* b : {dismiss, full, quick}) row->addWidget(b);
  m_stack->addWidget(m_offer);
  // The width left inside the outer margins: 460 - 20 - 20 = 420. The other pages use the same
  // width, so only the height changes between steps.
  m_offer->setFixedWidth(kWidth - 40);

  // Measuring and working.
  m_progress = step(this, column);
  m_progressTitle = label({}, TextStyle::headline, m_progress);
  column->addWidget(m_progressTitle);
  auto* spinning = new QHBoxLayout;
  auto* busy = new QProgressBar(m_progress);
  // An equal minimum and maximum turn the bar into a busy indicator without a percentage; the text
  // beside it tells how far the work is.
  busy->setRange(0, 0);
  busy->setFixedWidth(60);
  busy->setAccessibleName("Working");
  spinning->addWidget(busy);
  m_progressLine = label({}, TextStyle::body, m_progress, secondary);
  spinning->addWidget(m_progressLine, 1);
  column->addLayout(spinning);
  auto* stop = button("Cancel", m_progress);
  buttonRow(column)->addWidget(stop);
  m_stack->addWidget(m_progress);
  m_progress->setFixedWidth(kWidth - 40);

  // Confirm.
  m_confirm = step(this, column);
  m_confirmTitle = label({}, TextStyle::headline, m_confirm);
  column->addWidget(m_confirmTitle);
  m_focusLine = wrapped({}, TextStyle::caption, m_confirm, secondary);
  m_noMatch = wrapped({}, TextStyle::caption, m_confirm, ReviewColours::warning(this));
  m_tokens = wrapped({}, TextStyle::body, m_confirm);
  m_cost = wrapped({}, TextStyle::caption, m_confirm, ReviewColours::warning(this));
  m_notAllFit = wrapped({}, TextStyle::caption, m_confirm, secondary);
  // Added in reading order; refresh() hides those with nothing to say.
  for (QLabel* item : {m_focusLine, m_noMatch, m_tokens, m_cost, m_notAllFit}) column->addWidget(item);
  row = buttonRow(column);
  auto* goBack = button("Back", m_confirm);
  m_send = button("Send and Draft", m_confirm);
  m_send->setDefault(true);
  row->addWidget(goBack);
  row->addWidget(m_send);
  m_stack->addWidget(m_confirm);
  m_confirm->setFixedWidth(kWidth - 40);

  // Review.
  m_review = step(this, column);
  m_reviewTitle = label({}, TextStyle::headline, m_review);
  column->addWidget(m_reviewTitle);
  column->addWidget(wrapped("Your assistant wrote this from the project's files. Check it, change what's wrong, then "
                            "save. It reads these notes at the start of every conversation.",
                            TextStyle::caption, m_review, secondary));
  m_draft = new QPlainTextEdit(m_review);
  m_draft->setAccessibleName("Notes");
  m_draft->setFixedHeight(240);
  QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  m_draft->setFont(mono);
  m_draft->document()->setDocumentMargin(4);
  column->addWidget(m_draft);
  row = new QHBoxLayout;
  m_counter = label({}, TextStyle::caption, m_review, secondary);
  row->addWidget(m_counter);
  row->addStretch(1);
  auto* discard = button("Discard", m_review);
  m_save = button({}, m_review);
  m_save->setDefault(true);
  row->addWidget(discard);
  row->addWidget(m_save);
  column->addLayout(row);
  m_stack->addWidget(m_review);
  m_review->setFixedWidth(kWidth - 40);

  // Connected after the field got its starting name, so that name is not sent back as an edit.
  connect(m_name, &QLineEdit::textChanged, this, [this](const QString& t) { m_sheet->setNameField(t.toStdString()); });
  connect(m_focus, &QPlainTextEdit::textChanged, this,
          [this] { m_sheet->setFocus(m_focus->toPlainText().toStdString()); });
  // Also runs when refresh() fills the editor, which hands the same text back to the DraftSheet.
  // Counter and button are updated here directly, so typing needs no full refresh().
  connect(m_draft, &QPlainTextEdit::textChanged, this, [this] {
    m_sheet->setDraft(m_draft->toPlainText().toStdString());
    m_counter->setText(QString::fromStdString(m_sheet->counter()));
    m_save->setEnabled(m_sheet->canSave());
  });
  // Wraps a DraftSheet method as a click handler. The action may end the sheet by calling
  // finish(), so m_finished is checked after it, not before. `this` is still valid then, because
  // finish() only queues the deletion.
  const auto act = [this](void (DraftSheet::*action)()) {
    return [this, action] {
      (m_sheet.get()->*action)();
      if (!m_finished) refresh();
    };
  };
  connect(dismiss, &QPushButton::clicked, this, act(&DraftSheet::skip));
  connect(full, &QPushButton::clicked, this, act(&DraftSheet::measure));
  connect(quick, &QPushButton::clicked, this, act(&DraftSheet::draftQuickly));
  connect(stop, &QPushButton::clicked, this, act(&DraftSheet::cancel));
  connect(goBack, &QPushButton::clicked, this, act(&DraftSheet::back));
  connect(m_send, &QPushButton::clicked, this, act(&DraftSheet::sendAndDraft));
  connect(discard, &QPushButton::clicked, this, act(&DraftSheet::discard));
  connect(m_save, &QPushButton::clicked, this, act(&DraftSheet::save));
  // Fills the labels and picks the first page before the sheet is opened.
  refresh();
}

ProjectDraftSheet::~ProjectDraftSheet() = default;

// Shows `step` and hides the other three; `step` must be one of the four pages.
void ProjectDraftSheet::showStep(QWidget* step) {
  for (QWidget* page : {m_offer, m_progress, m_confirm, m_review}) page->setVisible(page == step);
}

// Copies the DraftSheet's state into the widgets of the current phase. The other pages keep their
// old texts until their phase comes, so whatever a page shows must be set in its own case.
void ProjectDraftSheet::refresh() {
  using Phase = DraftSheet::Phase;
  const DraftSheet& sheet = *m_sheet;
  const QString title = QString::fromStdString(sheet.title());
  switch (sheet.phase()) {
    case Phase::offer:
      showStep(m_offer);
      m_offerTitle->setText(title);
      m_privacy->setText(QString::fromStdString(sheet.privacyNote()));
      m_message->setText(QString::fromStdString(sheet.message()));
      // An empty label would still take up a row and its spacing.
      m_message->setVisible(!sheet.message().empty());
      break;
    case Phase::measuring:
    case Phase::working:
      showStep(m_progress);
      m_progressTitle->setText(title);
      m_progressLine->setText(QString::fromStdString(sheet.progressLine()));
      break;
    case Phase::confirm: {
      showStep(m_confirm);
      m_confirmTitle->setText(title);
      const std::pair<QLabel*, std::string> lines[] = {{m_focusLine, sheet.focusLine()},
                                                       {m_noMatch, sheet.noMatchLine()},
                                                       {m_tokens, sheet.tokensLine()},
                                                       {m_cost, sheet.costNote()},
                                                       {m_notAllFit, sheet.notAllFitLine()}};
      // Each text is fetched once and decides both content and visibility, so a line that becomes
      // empty on a later visit disappears again.
      for (const auto& [item, text] : lines) {
        item->setText(QString::fromStdString(text));
        item->setVisible(!text.empty());
      }
      m_send->setEnabled(sheet.canSend());
      break;
    }
    case Phase::review:
      showStep(m_review);
      m_reviewTitle->setText(title);
      // Replacing the text would move the cursor to the start and clear the undo history, so it is
      // done only when the texts differ. After typing they are equal, because the textChanged
      // handler has already stored the edit.
      if (m_draft->toPlainText().toStdString() != sheet.draft()) m_draft->setPlainText(QString::fromStdString(sheet.draft()));
      m_counter->setText(QString::fromStdString(sheet.counter()));
      m_save->setText(QString::fromStdString(sheet.saveTitle()));
      // The button was made without a text, so its accessible name has to follow the title set
      // here.
      m_save->setAccessibleName(m_save->text());
      m_save->setEnabled(sheet.canSave());
      break;
  }
}

// The base class's reject() is not called, so Escape doesn't close the dialog by itself: it closes
// only when the DraftSheet calls finish(). In the confirm phase, for example, Escape does the same
// as Back.
void ProjectDraftSheet::reject() {
  // Escape: the step's cancelling button.
  switch (m_sheet->phase()) {
    case DraftSheet::Phase::offer: m_sheet->skip(); break;
    case DraftSheet::Phase::measuring:
    case DraftSheet::Phase::working: m_sheet->cancel(); break;
    case DraftSheet::Phase::confirm: m_sheet->back(); break;
    case DraftSheet::Phase::review: m_sheet->discard(); break;
  }
  if (!m_finished) refresh();
}

// May be called more than once; only the first call counts. The flag is set before onDone runs, so
// a call to finish() from within onDone returns at once.
void ProjectDraftSheet::finish() {
  if (m_finished) return;
  m_finished = true;
  if (onDone) onDone();
  // finish() can run inside a DraftSheet method started by a button's click. Deleting the sheet
  // now would destroy both while they are still on the call stack, so hiding and deletion wait for
  // the event loop.
  QMetaObject::invokeMethod(this, [this] {
    hide();
    deleteLater();
  }, Qt::QueuedConnection);
}

}  // namespace tovik

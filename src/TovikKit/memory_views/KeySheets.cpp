/*
 * Builds the dialogs that show a memory key, have the user prove or confirm it is kept, or ask
 * consent for the service to keep it. KeySheet gives them one scrolling column and a height that
 * follows the content; the others fill that column in their constructors. Button clicks go to
 * closures or to RecoveryCodeState, and every way of closing passes through done(), which settles
 * the answer the presenter hears. The flags for an answer are set before the closure or the
 * closing that depends on them, and that order must stay.
 */
#include "TovikKit/memory_views/KeySheets.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QEvent>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "AssistantCore/Text.h"
#include "Intake/RecoveryCodeWords.h"
#include "MemoryDoor/KeyWords.h"
#include "TovikKit/memory_views/MemoryLook.h"
#include "TovikKit/looks/AccessibleToggles.h"

namespace tovik {

namespace {

QString q(std::string_view text) { return viewText(text); }
QFont monospaced(const QFont& base) { return monospacedFont(base); }

// Returns a row not yet in any layout; the caller adds it to its column, while the widgets already
// belong to the parent given.
QHBoxLayout* titled(const QString& title, const char* symbol, QWidget* parent) {
  auto* row = new QHBoxLayout();
  row->setSpacing(6);
  row->addWidget(new SymbolView(symbol, Tone::primary, 16, parent));
  auto* label = new ToneLabel(title, TextStyle::headline, Tone::primary, parent);
  label->setWordWrap(false);
  row->addWidget(label);
  row->addStretch(1);
  return row;
}

// The code on a faint panel; not selectable: it is copied only to the clipboard that clears itself.
QLabel* codeBox(const QString& code, QWidget* parent, QVBoxLayout* into) {
  auto* panel = new RoundedPanel(Tone::primary, 0.07, 8, parent);
  auto* inside = new QHBoxLayout(panel);
  inside->setContentsMargins(10, 10, 10, 10);
  auto* label = new QLabel(code, panel);
  label->setFont(monospaced(Skinned::textFont(TextStyle::body, label->font())));
  label->setTextInteractionFlags(Qt::NoTextInteraction);
  label->setWordWrap(true);
  // Read as what it says: the name is the code itself.
  label->setAccessibleDescription("Recovery code");
  inside->addWidget(label, 1);
  into->addWidget(panel);
  return label;
}

// The same warning panel serves FirstKeySheet and RecoveryCodeSheet, so a change here shows in
// both.
void warning(QWidget* parent, QVBoxLayout* into) {
  auto* panel = new RoundedPanel(Tone::caution, 0.15, 8, parent);
  auto* inside = new QVBoxLayout(panel);
  inside->setContentsMargins(10, 10, 10, 10);
  auto* words = new ToneLabel(q(RecoveryCodeWords::warning), TextStyle::callout, Tone::primary, panel);
  words->setBold(true);
  inside->addWidget(words);
  into->addWidget(panel);
}

// Qt makes push buttons in a dialog auto-default, which lets Enter press whichever has the focus.
// Turning that off leaves Enter to the one button a sheet marks as default.
QPushButton* named(const QString& title, QWidget* parent) {
  auto* button = new QPushButton(title, parent);
  button->setAccessibleName(title);
  button->setAutoDefault(false);
  return button;
}

// Room kept on the screen for the window's frame and the desktop's panels.
constexpr int kScreenRoom = 80;

}  // namespace

// ---- KeySheet ----

KeySheet::KeySheet(int width, QWidget* parent) : Sheet(parent) {
  // Blocks the window the sheet covers, not the program's other windows.
  setWindowModality(Qt::WindowModal);
  setFixedWidth(width);
  wearParentsSkin(this);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  m_scroll = new QScrollArea(this);
  // The body takes the width of the viewport, so texts wrap to the sheet and only the height is
  // left to fit.
  m_scroll->setWidgetResizable(true);
  m_scroll->setFrameShape(QFrame::NoFrame);
  m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Neither the viewport nor the body paints a background, so the skin worn by the sheet shows
  // through.
  m_scroll->viewport()->setAutoFillBackground(false);
  m_body = new QWidget(m_scroll);
  m_body->setAutoFillBackground(false);
  m_column = new QVBoxLayout(m_body);
  m_column->setContentsMargins(18, 18, 18, 18);
  m_column->setSpacing(12);
  m_scroll->setWidget(m_body);
  // Qt sends a LayoutRequest to the widget whose layout changed, which is the body and not the
  // sheet, hence the filter.
  m_body->installEventFilter(this);
  outer->addWidget(m_scroll);
}

bool KeySheet::eventFilter(QObject* watched, QEvent* event) {
  // The content grew or shrank (a line shown, the check opened): the sheet follows.
  if (watched == m_body && event->type() == QEvent::LayoutRequest) refit();
  return QDialog::eventFilter(watched, event);
}

void KeySheet::showEvent(QShowEvent* event) {
  // Fitted once before showing, so the sheet does not open at a wrong height, and again
  // afterwards, when showing may have changed fonts or wrapping.
  fitHeight();
  QDialog::showEvent(event);
  refit();
}

void KeySheet::refit() {
  // One fit is enough for all changes made before the event loop runs again.
  if (m_fitQueued) return;
  m_fitQueued = true;
  QTimer::singleShot(0, this, [this] {
    // Cleared before fitting, so a change caused by the fit can queue another one. This settles
    // because fitHeight leaves an unchanged height alone.
    m_fitQueued = false;
    fitHeight();
  });
}

int KeySheet::contentHeight() const {
  // Brings a changed layout up to date first; otherwise the height could be that of the content
  // before the change.
  m_column->activate();
  return m_column->totalHeightForWidth(width());
}

void KeySheet::fitHeight() {
  int height = contentHeight();
  if (height <= 0) return;
  // On a screen with 768 pixels available, content of 900 gives a sheet of 688, and the rest
  // scrolls.
  if (const QScreen* screen = this->screen()) height = std::min(height, screen->availableGeometry().height() - kScreenRoom);
  // Setting the same height again is skipped, as it could start another round of layout and
  // fitting.
  if (height != this->height() || minimumHeight() != height) setFixedHeight(height);
}

// ---- FirstKeySheet ----

FirstKeySheet::FirstKeySheet(Inputs inputs, QWidget* parent) : KeySheet(480, parent), m_inputs(std::move(inputs)) {
  setWindowTitle(q(KeyWords::title));
  setAccessibleName(q(KeyWords::title));
  QVBoxLayout* column = this->column();
  column->addLayout(titled(q(KeyWords::title), "key.fill", this));
  column->addWidget(new ToneLabel(QString::fromStdString(m_inputs.words), TextStyle::callout, Tone::primary, this));
  codeBox(QString::fromStdString(m_inputs.code), this, column);
  column->addWidget(new ToneLabel(q(KeyWords::keep), TextStyle::callout, Tone::primary, this));
  warning(this, column);
  column->addWidget(new ToneLabel(q(KeyWords::checkPrompt), TextStyle::callout, Tone::primary, this));
  m_typed = new QLineEdit(this);
  m_typed->setPlaceholderText("Last four characters");
  m_typed->setAccessibleName("Last four characters");
  m_typed->setFont(monospaced(m_typed->font()));
  m_typed->setFixedWidth(180);
  column->addWidget(m_typed);

  auto* row = new QHBoxLayout();
  m_copy = named("Copy code", this);
  row->addWidget(m_copy);
  // Without this closure the button is not made at all, so the click handler can call it
  // unchecked.
  if (m_inputs.letTovikKeep) {
    auto* let = plainButton(q(KeyWords::letTovikKeep), TextStyle::body, this);
    let->setAutoDefault(false);
    connect(let, &QPushButton::clicked, this, [this] {
      // Set before the closure runs: if the presenter closes the sheet from there, done() must not
      // report "Not now" as well.
      m_answered = true;
      m_inputs.letTovikKeep();
    });
    row->addWidget(let);
  }
  row->addStretch(1);
  auto* notNow = named("Not now", this);
  m_done = named("Done", this);
  m_done->setDefault(true);
  // Starts disabled and is judged anew at each change of the field, so deleting a character from a
  // right answer disables it again.
  m_done->setEnabled(false);
  row->addWidget(notNow);
  row->addWidget(m_done);
  column->addLayout(row);

  connect(m_typed, &QLineEdit::textChanged, this, [this](const QString& typed) {
    m_done->setEnabled(KeyWords::matchesLastFour(typed.toStdString(), m_inputs.code));
  });
  // Enter in the field does nothing while the typed characters do not match.
  connect(m_typed, &QLineEdit::returnPressed, this, [this] {
    if (m_done->isEnabled()) m_done->click();
  });
  connect(m_copy, &QPushButton::clicked, this, [this] {
    if (m_inputs.copyBriefly) m_inputs.copyBriefly(m_inputs.code);
    // The 90 seconds are fixed text here and equal BriefClipboard::defaultHold; changing the hold
    // there does not change this label.
    m_copy->setText("Copied for 90 seconds");
    m_copy->setAccessibleName(m_copy->text());
  });
  connect(notNow, &QPushButton::clicked, this, [this] {
    m_answered = true;
    if (m_inputs.cancel) m_inputs.cancel();
  });
  connect(m_done, &QPushButton::clicked, this, [this] {
    // The same test that enables the button, made once more on the text as it stands, so saved()
    // is never called for a mismatch.
    if (!KeyWords::matchesLastFour(m_typed->text().toStdString(), m_inputs.code)) return;
    m_answered = true;
    if (m_inputs.saved) m_inputs.saved();
  });
}

void FirstKeySheet::done(int result) {
  // Closed some other way (Escape, the window's button): the presenter hears "Not now".
  const bool wasAnswered = m_answered;
  // Marked answered before closing, so a second call of done() cannot report the cancel twice.
  m_answered = true;
  // What was typed goes before the sheet closes; the change also disables "Done" through
  // textChanged.
  m_typed->clear();
  QDialog::done(result);
  // Called last, after the dialog has closed and its own work is over.
  if (!wasAnswered && m_inputs.cancel) m_inputs.cancel();
}

// ---- TovikKeepsKeySheet ----

TovikKeepsKeySheet::TovikKeepsKeySheet(std::function<void()> confirm, std::function<void()> cancel, QWidget* parent)
    : KeySheet(460, parent), m_confirm(std::move(confirm)), m_cancel(std::move(cancel)) {
  setWindowTitle(q(KeyWords::consentTitle));
  setAccessibleName(q(KeyWords::consentTitle));
  QVBoxLayout* column = this->column();
  column->addWidget(new ToneLabel(q(KeyWords::consentTitle), TextStyle::headline, Tone::primary, this));
  column->addWidget(new ToneLabel(q(KeyWords::consentIntro), TextStyle::callout, Tone::primary, this));
  // Each consent point gets its own row, with the symbol held at the top so it stays beside the
  // first line when the text wraps.
  for (std::string_view point : KeyWords::consentPoints) {
    auto* line = new QHBoxLayout();
    line->setSpacing(8);
    line->addWidget(new SymbolView("exclamationmark.circle", Tone::caution, 14, this), 0, Qt::AlignTop);
    line->addWidget(new ToneLabel(q(point), TextStyle::callout, Tone::primary, this), 1);
    column->addLayout(line);
  }
  column->addWidget(new ToneLabel(q(KeyWords::consentInReturn), TextStyle::callout, Tone::primary, this));
  auto* row = new QHBoxLayout();
  row->addStretch(1);
  auto* let = named(q(KeyWords::letTovikKeepConfirm), this);
  auto* mine = named(q(KeyWords::keepItMyself), this);
  // Enter declines: giving the key to the service takes a deliberate press of the other button.
  mine->setDefault(true);
  row->addWidget(let);
  row->addWidget(mine);
  column->addLayout(row);
  connect(let, &QPushButton::clicked, this, [this] {
    // Must come before accept(), which runs done() at once, and done() reads this flag to choose
    // the closure.
    m_confirmed = true;
    accept();
  });
  connect(mine, &QPushButton::clicked, this, [this] { reject(); });
}

void TovikKeepsKeySheet::done(int result) {
  // The dialog closes first, so the presenter's closure runs with this sheet already hidden.
  QDialog::done(result);
  // Any way out but "Let Tovik keep it" is declining.
  if (m_confirmed) {
    if (m_confirm) m_confirm();
  } else if (m_cancel) {
    m_cancel();
  }
  // Both closures are dropped after the answer, so a repeated done() finds nothing to call and the
  // presenter hears one answer.
  m_confirm = nullptr;
  m_cancel = nullptr;
}

// ---- RecoveryCodeSheet ----

RecoveryCodeSheet::RecoveryCodeSheet(RecoveryCodeState::Inputs inputs, QWidget* parent)
    : KeySheet(460, parent), m_state(std::move(inputs)) {
  // Watches the application object for its quit event, beside the body that KeySheet already
  // watches; eventFilter tells them apart.
  QCoreApplication::instance()->installEventFilter(this);
  setWindowTitle(q(RecoveryCodeWords::title));
  setAccessibleName(q(RecoveryCodeWords::title));
  QVBoxLayout* column = this->column();
  column->addLayout(titled(q(RecoveryCodeWords::title), "key.fill", this));
  if (m_state.inputs().justMoved) {
    auto* moved = new ToneLabel(q(RecoveryCodeWords::afterMoving), TextStyle::callout, Tone::primary, this);
    moved->setBold(true);
    column->addWidget(moved);
  }
  column->addWidget(new ToneLabel(q(RecoveryCodeWords::promise), TextStyle::callout, Tone::primary, this));

  auto* panel = new RoundedPanel(Tone::primary, 0.07, 8, this);
  auto* inside = new QHBoxLayout(panel);
  inside->setContentsMargins(10, 10, 10, 10);
  inside->setSpacing(10);
  // Created without text: redraw() fills in the code or its cover, here and after each change of
  // the state.
  m_code = new QLabel(panel);
  m_code->setFont(monospaced(Skinned::textFont(TextStyle::body, m_code->font())));
  m_code->setTextInteractionFlags(Qt::NoTextInteraction);
  m_code->setWordWrap(true);
  // Read as what it says (the code or its cover): the name follows the text.
  m_code->setAccessibleDescription("Recovery code");
  inside->addWidget(m_code, 1);
  m_show = named("Show", panel);
  inside->addWidget(m_show);
  column->addWidget(panel);
  m_coveredCaption = new ToneLabel(RecoveryCodeState::coveredCaption, TextStyle::caption, Tone::secondary, this);
  column->addWidget(m_coveredCaption);
  column->addWidget(new ToneLabel(q(RecoveryCodeWords::when), TextStyle::callout, Tone::primary, this));
  column->addWidget(new ToneLabel(q(RecoveryCodeWords::keep), TextStyle::callout, Tone::primary, this));
  warning(this, column);
  column->addWidget(new ToneLabel(q(RecoveryCodeWords::notABackup), TextStyle::caption, Tone::secondary, this));

  // "Check a key you saved earlier", closed at first.
  auto* disclosure = new QToolButton(this);
  // Read as a switch, its state said, open or not; marked before its name, which makes its
  // accessible interface when a screen reader listens.
  disclosure->setCheckable(true);
  AccessibleToggles::markAsSwitch(disclosure);
  disclosure->setText("Check a key you saved earlier");
  disclosure->setAccessibleName("Check a key you saved earlier");
  disclosure->setArrowType(Qt::RightArrow);
  disclosure->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  disclosure->setAutoRaise(true);
  disclosure->setFont(Skinned::textFont(TextStyle::callout, disclosure->font()));
  column->addWidget(disclosure);
  auto* checking = new QWidget(this);
  auto* checkColumn = new QVBoxLayout(checking);
  checkColumn->setContentsMargins(0, 4, 0, 0);
  checkColumn->setSpacing(6);
  auto* checkRow = new QHBoxLayout();
  m_typed = new QLineEdit(checking);
  m_typed->setPlaceholderText("Type or paste the key you saved");
  m_typed->setAccessibleName("Type or paste the key you saved");
  m_typed->setFont(monospaced(Skinned::textFont(TextStyle::caption, m_typed->font())));
  m_check = named("Check", checking);
  // The key is read off the main thread: the field stays answerable meanwhile.
  m_checking = new QProgressBar(checking);
  // An equal minimum and maximum make Qt show a busy bar without a percentage, as a check has no
  // measurable progress.
  m_checking->setRange(0, 0);
  m_checking->setMaximumWidth(40);
  m_checking->setAccessibleName("Checking");
  checkRow->addWidget(m_typed, 1);
  checkRow->addWidget(m_checking);
  checkRow->addWidget(m_check);
  checkColumn->addLayout(checkRow);
  auto* result = new QHBoxLayout();
  m_checkedSymbol = new SymbolView("checkmark.circle.fill", Tone::positive, 12, checking);
  m_checked = new ToneLabel("", TextStyle::caption, Tone::positive, checking);
  // Read as what it says: the name is the result itself.
  m_checked->setAccessibleDescription("Check result");
  result->addWidget(m_checkedSymbol);
  result->addWidget(m_checked, 1);
  checkColumn->addLayout(result);
  checking->setVisible(false);
  column->addWidget(checking);
  // Opening or closing this part changes the body's layout, and through the event filter the
  // sheet's height follows.
  connect(disclosure, &QToolButton::toggled, this, [disclosure, checking](bool open) {
    disclosure->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
    checking->setVisible(open);
  });

  m_saved = new QCheckBox(q(RecoveryCodeWords::confirm), this);
  m_saved->setAccessibleName(q(RecoveryCodeWords::confirm));
  column->addWidget(m_saved);
  auto* row = new QHBoxLayout();
  m_copy = named("Copy key", this);
  m_done = named("Done", this);
  m_done->setDefault(true);
  row->addWidget(m_copy);
  row->addStretch(1);
  row->addWidget(m_done);
  column->addLayout(row);

  // Covers once per showing; restartCovering() starts it again when the code is shown anew.
  m_cover.setSingleShot(true);
  connect(&m_cover, &QTimer::timeout, this, [this] {
    m_state.cover();
    redraw();
  });
  // The state flips first, then the timer follows the new state, then the widgets;
  // restartCovering() would otherwise act on the old state.
  connect(m_show, &QPushButton::clicked, this, [this] {
    m_state.toggleShown();
    restartCovering();
    redraw();
  });
  connect(m_typed, &QLineEdit::textChanged, this, [this](const QString& typed) {
    m_state.setTyped(typed.toStdString());
    redraw();
  });
  // The answer may come later, so this redraw shows the state as the check begins and onChange
  // draws again when the state reports a change.
  connect(m_check, &QPushButton::clicked, this, [this] {
    m_state.check();
    redraw();
  });
  m_state.onChange = [this] { redraw(); };
  connect(m_saved, &QCheckBox::toggled, this, [this](bool on) {
    m_state.setSaved(on);
    redraw();
  });
  connect(m_copy, &QPushButton::clicked, this, [this] {
    m_state.copy();
    redraw();
  });
  // Asks the state again and not just the button's look, so the sheet is accepted only when
  // finishing is allowed.
  connect(m_done, &QPushButton::clicked, this, [this] {
    if (m_state.canFinish()) accept();
  });
  // The code may be shown from the start, so the timer is set before any click; the redraw then
  // gives every widget its first text and state.
  restartCovering();
  redraw();
}

// Stopping first gives every showing its full time: hiding and showing the code again does not
// inherit what was left. A covered code leaves no timer running.
void RecoveryCodeSheet::restartCovering() {
  m_cover.stop();
  if (m_state.shown()) m_cover.start(m_state.inputs().coveredAfter);
}

// The one place where the state reaches the widgets. Handlers change m_state and then call this,
// so no widget keeps a truth of its own, and calling it more often than needed does no harm.
void RecoveryCodeSheet::redraw() {
  m_code->setText(QString::fromStdString(m_state.codeText()));
  m_show->setText(QString::fromStdString(m_state.showTitle()));
  m_show->setAccessibleName(m_show->text());
  m_coveredCaption->setVisible(m_state.shown());
  m_check->setEnabled(m_state.canCheck());
  m_checking->setVisible(m_state.checking());
  // Three cases: no value hides the result line, true shows that the key opens, false that it does
  // not. Without a value the old text stays in the hidden label.
  const std::optional<bool> checked = m_state.checked();
  m_checked->setVisible(checked.has_value());
  m_checkedSymbol->setVisible(checked.has_value());
  if (checked) {
    m_checked->setText(*checked ? RecoveryCodeState::opens : RecoveryCodeState::doesNotOpen);
    m_checked->setTone(*checked ? Tone::positive : Tone::caution);
    m_checkedSymbol->setSymbol(*checked ? "checkmark.circle.fill" : "xmark.octagon.fill",
                               *checked ? Tone::positive : Tone::caution);
  }
  m_copy->setText(QString::fromStdString(m_state.copyTitle()));
  // The accessible name was fixed when the button was made, so it must be set again with each new
  // title.
  m_copy->setAccessibleName(m_copy->text());
  m_done->setEnabled(m_state.canFinish());
}

void RecoveryCodeSheet::reject() {
  // No way out but "Done": Escape does nothing until the key is confirmed saved. Quitting
  // (the menu, a logout's SIGTERM) closes it all the same: a sheet must never hold the program.
  if (m_state.canFinish()) {
    // Once finishing is allowed, Escape does the same as "Done".
    accept();
  } else if (m_quitting) {
    QDialog::reject();
  }
}

// Qt's default close handling of a dialog goes through reject(), so the flag has to be set before
// the windows are asked to close. The event is passed on to KeySheet, which still needs the body's
// layout requests.
bool RecoveryCodeSheet::eventFilter(QObject* watched, QEvent* event) {
  // The application's quit asks every window to close right after this event.
  if (watched == QCoreApplication::instance() && event->type() == QEvent::Quit) m_quitting = true;
  return KeySheet::eventFilter(watched, event);
}

void RecoveryCodeSheet::done(int result) {
  // Stopped so that the timer does not cover and redraw a sheet that has closed.
  m_cover.stop();
  m_typed->clear();
  // Read after the field is cleared and before the dialog closes. The state decides between
  // finish() and closed(), not the result code, and exactly one of them is called.
  const bool finishing = m_state.canFinish();
  QDialog::done(result);
  if (finishing) {
    m_state.finish();
  } else {
    m_state.closed();
  }
}

}  // namespace tovik

/*
 * Shows the setup journey as a dialog with one page at a time. The SetupJourney decides the order
 * of the steps, what is saved and which buttons show; the controls write straight into its fields,
 * and refreshFrame reads them back for the capsules, guide and buttons. showStep discards the old
 * page and builds a new one from those fields, so whatever must outlive a redraw belongs in the
 * journey or the window, not in a page. Nothing is built until showEvent has loaded the journey.
 * The talk page's states are read on a thread and come back through appPost, which redraws the
 * page.
 */
#include "TovikKit/setup/SetupWindow.h"

#include <QAccessibleWidget>
#include <QApplication>
#include <QButtonGroup>
#include <QPointer>
#include <QProgressBar>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <thread>
#include <tuple>

#include "AssistantCore/Text.h"
#include "TovikKit/looks/AccessibleFlow.h"
#include "TovikKit/looks/Announcer.h"
#include "TovikKit/looks/Avatar.h"
#include "TovikKit/looks/AvatarView.h"
#include "TovikKit/looks/FaceView.h"
#include "TovikKit/looks/Skin.h"
#include "TovikKit/looks/Skinned.h"
#include "TovikKit/session/AppPost.h"
#include "TovikKit/session/AssistantProfile.h"
#include "TovikKit/setup/PanelKeyWords.h"
#include "TovikKit/setup/QuickAIPickerView.h"
#include "TovikKit/setup/SetupParts.h"
#include "TovikKit/setup/SetupWords.h"
#include "TovikKit/looks/PlainText.h"
#include "TovikKit/looks/ScreenFit.h"
#include "TovikKit/looks/Typing.h"
#include "TovikKit/sections/BackendSection.h"

namespace tovik {

using Step = SetupJourney::Step;
using namespace SetupParts;

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

// How long a new step settles before it is said.
constexpr int kSayStepAfterMs = 400;

std::vector<std::string> avatarIDs() {
  std::vector<std::string> ids;
  for (const Avatar& avatar : AvatarCatalog::all()) ids.push_back(avatar.id);
  return ids;
}

std::vector<std::string> accentIDs() {
  std::vector<std::string> ids;
  for (const AccentChoice& choice : AccentPalette::all()) ids.push_back(choice.id);
  return ids;
}

// newPage gives this object name to each page, and pageAsForm knows the pages by it.
constexpr const char* kPage = "setupPage";

// Screen readers have a page as a form, which a new step names with what it asks (see showStep):
// a form is said by its name alone, where a group would read out every line on it too.
QAccessibleInterface* pageAsForm(const QString& key, QObject* object) {
  // Qt asks a factory with the object's class name and then with those of its base classes, so
  // other widgets arrive here as "QWidget" too; the object name tells the pages apart. Null leaves
  // the object to Qt's usual handling.
  if (key != QLatin1String("QWidget") || object->objectName() != QLatin1String(kPage)) return nullptr;
  return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Form);
}

// A page: a column with the page's inset and spacing.
QWidget* newPage(QWidget* parent, QVBoxLayout*& column, int spacing) {
  // The static runs its initialiser once, when the first page is made, so the factory is in place
  // before a screen reader can ask about any page.
  static const bool readAsForms = [] {
    QAccessible::installFactory(&pageAsForm);
    return true;
  }();
  (void)readAsForms;
  auto* made = new QWidget(parent);
  made->setObjectName(kPage);
  column = new QVBoxLayout(made);
  column->setContentsMargins(24, 24, 24, 24);
  column->setSpacing(spacing);
  return made;
}

// A vertical scroll area over a plain widget; `inner` gets the content.
QScrollArea* scroller(QWidget* parent, QWidget*& inner) {
  auto* area = new QScrollArea(parent);
  // The inner widget is stretched to the width of the viewport, so wrapped labels break at the
  // page's edge. That is why no horizontal scroll bar is needed.
  area->setWidgetResizable(true);
  area->setFrameShape(QFrame::NoFrame);
  area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The area must not be a Tab stop: showStep gives the keyboard to the first one it finds on the
  // page, which should be a real control.
  area->setFocusPolicy(Qt::NoFocus);
  inner = new QWidget(area);
  inner->setAutoFillBackground(false);
  area->viewport()->setAutoFillBackground(false);
  area->setWidget(inner);
  return area;
}

// A rounded plate row (permission, voice and calendar rows).
QWidget* plateRow(QWidget* parent, const QString& title, const QString& detail, QHBoxLayout*& row) {
  // A SetupCard used only for its plate: equal fills and no outline make it look the same in any
  // state, and it is neither checkable nor a Tab stop. Its children are not adopted, so a button
  // put in the row gets its own clicks.
  auto* plate = new SetupCard(title, parent, 0.4, 0.4, false);
  plate->setCheckable(false);
  plate->setFocusPolicy(Qt::NoFocus);
  plate->setAttribute(Qt::WA_TransparentForMouseEvents, false);
  plate->content()->setContentsMargins(12, 12, 12, 12);
  row = new QHBoxLayout;
  row->setSpacing(8);
  auto* words = new QVBoxLayout;
  words->setSpacing(2);
  words->addWidget(label(title, TextStyle::headline, plate));
  words->addWidget(label(detail, TextStyle::callout, plate, true));
  // The words take all the spare width, so whatever the caller adds to `row` afterwards sits at
  // its right end.
  row->addLayout(words, 1);
  plate->content()->addLayout(row);
  return plate;
}

// The green "done" label of a plate row.
QLabel* doneLabel(const QString& words, QWidget* parent) {
  QLabel* done = label(QString::fromUtf8("\u2714 ") + words, TextStyle::body, parent, false, false);
  QPalette palette = done->palette();
  palette.setColor(QPalette::WindowText, Skinned::positive(parent));
  done->setPalette(palette);
  // A screen reader gets the words alone, without the name of the tick symbol.
  done->setAccessibleName(words);
  return done;
}

QPushButton* plainButton(const QString& words, QWidget* parent) {
  auto* button = new QPushButton(words, parent);
  // Otherwise the button would take over Return while it has the keyboard; in this window Return
  // belongs to "Continue".
  button->setAutoDefault(false);
  button->setAccessibleName(words);
  return button;
}

// Said where the talk key is taught when the desktop holds it: why, and the other keys to pick.
QWidget* panelKeyNotice(Session& session, QWidget* parent) {
  auto* notice = new QWidget(parent);
  auto* column = new QVBoxLayout(notice);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);
  const std::string stored = session.settings().hotKeyPreset;
  QLabel* words = label(QString::fromStdString(PanelKeyWords::takenNotice(stored)), TextStyle::callout, notice);
  QPalette palette = words->palette();
  palette.setColor(QPalette::WindowText, Skinned::caution(parent));
  words->setPalette(palette);
  column->addWidget(words);
  auto* row = new QHBoxLayout;
  row->setSpacing(8);
  for (const PanelKeyWords::Choice& choice : PanelKeyWords::choices()) {
    // The key in use is left out. It is matched by its title, so nothing that reads the same as
    // the current key is offered.
    if (choice.title == PanelKeyWords::title(stored)) continue;
    QPushButton* pick = plainButton(QString::fromUtf8(choice.title.data(), static_cast<int>(choice.title.size())), notice);
    // The click only stores the preset. The window's queued settingsChanged handler sees the new
    // value and rebuilds the page, which also removes this notice if the new key works. The
    // session is held by reference and has to outlive the notice; the id is copied.
    QObject::connect(pick, &QPushButton::clicked, notice, [&session, id = std::string(choice.id)] {
      session.updateSettings([id](AppSettings& settings) { settings.hotKeyPreset = id; });
    });
    row->addWidget(pick);
  }
  row->addStretch(1);
  column->addLayout(row);
  return notice;
}

// A checkbox card of the projects and connections steps.
SetupCard* tickCard(const QString& title, const QString& detail, bool ticked, QWidget* parent) {
  auto* card = new SetupCard(title, parent, 0.7, 0.35, false);
  card->content()->setContentsMargins(12, 12, 12, 12);
  auto* row = new QHBoxLayout;
  row->setSpacing(12);
  QLabel* box = label({}, TextStyle::title3, card, false, false);
  row->addWidget(box, 0, Qt::AlignTop);
  auto* words = new QVBoxLayout;
  words->setSpacing(3);
  words->addWidget(label(title, TextStyle::headline, card, false, false));
  if (!detail.isEmpty()) {
    QLabel* path = label({}, TextStyle::caption, card, true, false);
    // The text is set after the label exists because the cut is measured in the label's own font.
    // Cutting in the middle keeps both ends of a path, and the tooltip has all of it.
    path->setText(path->fontMetrics().elidedText(detail, Qt::ElideMiddle, 400));
    path->setToolTip(PlainText::tip(detail));
    words->addWidget(path);
  }
  row->addLayout(words, 1);
  card->content()->addLayout(row);
  // This must follow the last label: one added later would not be found here and would not let
  // clicks through.
  for (QWidget* child : card->findChildren<QWidget*>()) card->adopt(child);
  auto paintBox = [card, box](bool on) {
    box->setText(on ? QString::fromUtf8("\u2611") : QString::fromUtf8("\u2610"));
    QPalette palette = box->palette();
    palette.setColor(QPalette::WindowText, on ? Skinned::accent(card) : Skinned::secondaryText(card));
    box->setPalette(palette);
  };
  // The state is set before the signal is connected, and setting an unticked card to unticked
  // would emit nothing anyway, so the box is painted once by hand.
  card->setChecked(ticked);
  paintBox(ticked);
  QObject::connect(card, &QAbstractButton::toggled, card, paintBox);
  return card;
}

}  // namespace

SetupWindow::SetupWindow(Session& session, Options options, QWidget* parent)
    : QDialog(parent),
      m_session(session),
      m_readTalk(std::move(options.readTalk)),
      m_naturalVoice(std::move(options.naturalVoice)) {
  SetupJourney::Options journeyOptions;
  journeyOptions.mode = options.mode;
  journeyOptions.recovered = options.recovered;
  // The flag goes up before the caller's own function runs, so that advance(), which is still on
  // the stack at that point, knows not to draw another page.
  journeyOptions.finish = [this, finish = std::move(options.finish)] {
    m_finishing = true;
    if (finish) finish();
  };
  journeyOptions.avatarIDs = avatarIDs();
  journeyOptions.accentIDs = accentIDs();
  m_journey = std::make_unique<SetupJourney>(session, std::move(journeyOptions));

  switch (options.mode.kind) {
    case SetupMode::Kind::firstRun: setWindowTitle("Welcome to Tovik"); break;
    case SetupMode::Kind::newAssistant: setWindowTitle("New Assistant"); break;
    case SetupMode::Kind::edit: setWindowTitle("Edit Assistant"); break;
  }
  setAccessibleName(windowTitle());
  // On a short screen the window takes the height there is and its page scrolls.
  m_short = ScreenFit::fix(this, QSize(560, 560));
  const AppSettings& settings = session.settings();
  // The skin has to be on the window before a page is built, since labels and links copy their
  // colours when they are made.
  Skinned::apply(this, SkinCatalog::skin(settings.skin, settings.customSkin));

  auto* frame = new QVBoxLayout(this);
  frame->setContentsMargins(0, 0, 0, 0);
  frame->setSpacing(0);
  m_capsules = new StepCapsules(this);
  auto* capsuleRow = new QHBoxLayout;
  capsuleRow->setContentsMargins(20, 20, 20, 0);
  capsuleRow->addWidget(m_capsules);
  frame->addLayout(capsuleRow);
  m_guide = new SetupGuide(this);
  auto* guideRow = new QHBoxLayout;
  guideRow->setContentsMargins(20, 14, 20, 0);
  guideRow->addWidget(m_guide);
  frame->addLayout(guideRow);
  if (m_short) {
    QWidget* inner = nullptr;
    frame->addWidget(scroller(this, inner), 1);
    // Either way the page goes into m_pageHolder, so showStep need not know which kind of window
    // this is.
    m_pageHolder = new QVBoxLayout(inner);
  } else {
    m_pageHolder = new QVBoxLayout;
    frame->addLayout(m_pageHolder, 1);
  }
  m_pageHolder->setContentsMargins(0, 0, 0, 0);
  auto* divider = new QFrame(this);
  divider->setFrameShape(QFrame::HLine);
  divider->setFrameShadow(QFrame::Sunken);
  frame->addWidget(divider);

  auto* bar = new QHBoxLayout;
  bar->setContentsMargins(16, 16, 16, 16);
  m_back = plainButton("Back", this);
  m_cancel = plainButton("Cancel", this);
  m_skip = plainButton("Skip for now", this);
  m_continue = new QPushButton("Continue", this);
  // Return pressed in a field that leaves it unhandled, such as the one on the name page, ends up
  // here.
  m_continue->setDefault(true);
  m_continue->setAccessibleName("Continue");
  bar->addWidget(m_back);
  bar->addStretch(1);
  bar->addWidget(m_cancel);
  bar->addWidget(m_skip);
  bar->addWidget(m_continue);
  frame->addLayout(bar);

  connect(m_back, &QPushButton::clicked, this, [this] {
    m_journey->back();
    showStep();
  });
  connect(m_cancel, &QPushButton::clicked, this, [this] { m_journey->cancel(); });
  connect(m_skip, &QPushButton::clicked, this, [this] { advance(); });
  connect(m_continue, &QPushButton::clicked, this, [this] { advance(); });
  // A change made elsewhere (a project added in the settings) changes the steps.
  connect(&m_session, &Session::settingsChanged, this, [this] { refreshFrame(); });
  // The pages that teach the talk key name the key that works, or offer others.
  auto keyChanged = [this] {
    if (m_journey->step == Step::talk || m_journey->step == Step::ready) showStep();
  };
  // Queued, because the change can come from a button on the page itself, and the page should be
  // replaced only after that button's click has been dealt with.
  connect(&m_session, &Session::hotKeyUnavailableChanged, this, keyChanged, Qt::QueuedConnection);
  // settingsChanged comes for any setting, so the lambda remembers the preset last seen and
  // redraws only when that differs. Without this, each unrelated change would rebuild the page
  // under the user.
  connect(&m_session, &Session::settingsChanged, this, [this, keyChanged, shown = m_session.settings().hotKeyPreset]() mutable {
    if (m_session.settings().hotKeyPreset == shown) return;
    shown = m_session.settings().hotKeyPreset;
    keyChanged();
  }, Qt::QueuedConnection);
}

SetupWindow::~SetupWindow() = default;

void SetupWindow::reject() {
  // QDialog sends both Escape and the window's close button here. The base class is not called, so
  // a step without "Cancel" ignores them, and otherwise the window goes away through the journey's
  // finish function.
  if (m_journey->showsCancel()) m_journey->cancel();
}

void SetupWindow::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // A spontaneous event comes from the window system, for example when a minimised window is
  // restored. Loading again then would throw away what the user has entered.
  if (event->spontaneous()) return;
  ScreenFit::place(this);
  // The same window can be shown more than once, so what the last round left is cleared first.
  // With m_shownStep empty, the first page counts as the window opening, not as a change of step.
  m_finishing = false;
  m_shownStep.reset();
  m_journey->load();
  showStep();
}

void SetupWindow::advance() {
  const Step before = m_journey->step;
  m_journey->advance();
  // Finishing must not build a page in a window that is going away, and a journey that stayed on
  // its step needs no redraw.
  if (!m_finishing && m_journey->step != before) showStep();
}

void SetupWindow::showStep() {
  // The talk step reads the states afresh each time it is come to.
  if (m_journey->step != Step::talk) m_talk.reset();
  if (m_page) {
    // The focus is read before hide(), which moves it elsewhere.
    QWidget* had = QApplication::focusWidget();
    m_page->hide();
    if (had && m_page->isAncestorOf(had)) {
      // The control that had the keyboard is taken out of the page and outlives it, until another
      // one takes its place. At most one is kept this way.
      if (m_leftFocus) m_leftFocus->deleteLater();
      had->setParent(this);  // and hidden so
      m_leftFocus = had;
    }
    // Deleted later, because the call may come from a click on this very page, such as a link of
    // the model page or "Turn On". Until then the old page is still in the layout, but hidden it
    // takes no room.
    m_page->deleteLater();
  }
  m_page = buildPage(m_journey->step);
  m_pageHolder->addWidget(m_page);
  m_page->show();
  // This comes before the words for the screen reader are gathered below, which need the guide's
  // new line and whether it shows.
  refreshFrame();
  // Tab runs through the page first, then the button bar.
  QWidget* last = nullptr;
  // The focus chain is a ring, so the walk ends when it is back at the page. The last Tab stop it
  // met on the page is where the button bar is tied on.
  for (QWidget* w = m_page->nextInFocusChain(); w != m_page; w = w->nextInFocusChain()) {
    if (m_page->isAncestorOf(w) && (w->focusPolicy() & Qt::TabFocus)) last = w;
  }
  if (last) {
    // Hidden buttons are put in the order as well: Tab passes over them, and the order is still
    // right when refreshFrame shows them.
    QWidget::setTabOrder(last, m_back);
    QWidget::setTabOrder(m_back, m_cancel);
    QWidget::setTabOrder(m_cancel, m_skip);
    QWidget::setTabOrder(m_skip, m_continue);
  }
  // The first control of the page takes the keyboard; without one, "Continue" does.
  QWidget* first = m_page->nextInFocusChain();
  // The same ring is walked from its start to the first Tab stop on the page. Labels, plates and
  // scroll areas take no focus and are passed over.
  while (first && first != m_page && !(m_page->isAncestorOf(first) && first->focusPolicy() & Qt::TabFocus)) {
    first = first->nextInFocusChain();
  }
  const bool onPage = first && m_page->isAncestorOf(first);
  const bool changed = m_shownStep && *m_shownStep != m_journey->step;
  // A screen reader says only the control that takes the keyboard, and the guide and the title
  // are labels the Tab order never reaches: a new step says them. The window as it opens is read
  // whole by the reader, so its first step is not said again. The page is named with them before
  // its control takes the keyboard, so the reader says them as where the focus now is, with the
  // control, in one go: an announcement of its own is dropped by a reader flooded by the page
  // change, and cuts the control's words short. A page drawn again for the same step keeps them.
  if (m_shownStep != m_journey->step) {
    QStringList words;
    // An empty m_shownStep also differs from the step, so the first page comes through here but
    // gathers no words. A redraw of the same step skips the block and keeps the old ones.
    if (m_shownStep) {
      // isVisibleTo asks whether the guide would show once the window does, so the answer is right
      // even while the window is still opening. On the welcome step the guide is hidden and is
      // left out.
      if (m_guide->isVisibleTo(this) && !m_guide->line().isEmpty()) words << m_guide->line();
      if (auto* title = m_page->findChild<QLabel*>(kStepTitle)) words << title->text();
    }
    m_stepWords = words.join(' ');
    m_shownStep = m_journey->step;
  }
  if (onPage) {
    m_page->setAccessibleName(m_stepWords);
    // A new field tells its first caret before its focus, and a screen reader that takes a
    // caret move for the focus then says nothing of the field.
    const AccessibleFlow::Editing quiet(first);
    first->setFocus(Qt::TabFocusReason);
  } else {
    m_continue->setFocus(Qt::TabFocusReason);
    // With the keyboard off the page nothing says where it is: a new step is said on its own,
    // once the page has settled.
    if (changed && !m_stepWords.isEmpty()) {
      QTimer::singleShot(kSayStepAfterMs, this, [this, step = m_journey->step, said = m_stepWords] {
        // By the time the timer fires the user may have moved on or finished; the words are then
        // out of date and are dropped.
        if (m_shownStep == step && !m_finishing) Announcer::say(this, said);
      });
    }
  }
}

void SetupWindow::refreshFrame() {
  const auto steps = m_journey->steps();
  const int current = static_cast<int>(m_journey->step);
  // Counted by the order of the steps, not by looking up the current one, so it still works if a
  // settings change has just removed that step from the list. A first run without projects or
  // connections has 7 steps; on `model`, the steps welcome, name, look, role and model count,
  // which gives 5 of 7.
  const auto filled = std::ranges::count_if(steps, [&](Step s) { return static_cast<int>(s) <= current; });
  m_capsules->set(static_cast<int>(steps.size()), static_cast<int>(filled));
  m_guide->setVisible(m_journey->step != Step::welcome);
  // The talk step has its own line because it depends on whether a key can reach Tovik at all and
  // whether the chosen one is free. The other lines come from the step, the name typed so far and
  // the readiness of the AI.
  m_guide->setLine(m_journey->step == Step::talk
                       ? q(m_session.keysNeedDesktop()
                               ? PanelKeyWords::noKeysGuideLine()
                               : PanelKeyWords::guideLine(m_session.settings().hotKeyPreset, m_session.hotKeyUnavailable()))
                       : q(SetupWords::guide(m_journey->step, m_journey->name, m_journey->aiReady)));
  // Only the model step keeps the guide happy; on leaving it the flag drops, even though the AI is
  // still ready.
  m_guide->setHappy(m_journey->step == Step::model && m_journey->aiReady);
  m_back->setVisible(m_journey->showsBack());
  m_cancel->setVisible(m_journey->showsCancel());
  m_skip->setVisible(m_journey->showsSkip());
  m_continue->setText(q(m_journey->continueTitle()));
  m_continue->setAccessibleName(m_continue->text());
}

// Each Step has its page here, built from the journey's present state. The return after the switch
// is reached only by a value outside the enum and gives showStep an empty widget instead of null.
QWidget* SetupWindow::buildPage(Step step) {
  switch (step) {
    case Step::welcome: return welcomePage();
    case Step::name: return namePage();
    case Step::look: return lookPage();
    case Step::role: return rolePage();
    case Step::projects: return projectsPage();
    case Step::connections: return connectionsPage();
    case Step::model: return modelPage();
    case Step::talk: return talkPage();
    case Step::ready: return readyPage();
  }
  return new QWidget(this);
}

QWidget* SetupWindow::welcomePage() {
  QVBoxLayout* column = nullptr;
  QWidget* made = newPage(this, column, 16);
  auto* top = new QHBoxLayout;
  top->setSpacing(14);
  LiveTovikFace::Options face;
  face.size = 58;
  top->addWidget(new LiveTovikFace(face, made), 0, Qt::AlignVCenter);
  top->addWidget(heading("Meet Tovik",
                         q(std::string(SetupWords::tagline)) +
                             " Tell Tovik things and show it things, and you never have to say them twice.",
                         made),
                 1);
  column->addLayout(top);
  for (const SetupWords::Promise& promise : SetupWords::promises()) {
    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    QLabel* symbol = label(q(promise.symbol), TextStyle::title3, made, false, false);
    // One width for all the symbols lines up the texts beside them.
    symbol->setFixedWidth(30);
    symbol->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    QPalette palette = symbol->palette();
    palette.setColor(QPalette::WindowText, Skinned::accent(made));
    symbol->setPalette(palette);
    row->addWidget(symbol, 0, Qt::AlignTop);
    auto* words = new QVBoxLayout;
    words->setSpacing(2);
    words->addWidget(label(q(promise.title), TextStyle::headline, made));
    words->addWidget(label(q(promise.detail), TextStyle::callout, made, true));
    row->addLayout(words, 1);
    column->addLayout(row);
  }
  column->addStretch(1);
  column->addWidget(label("To answer you, your question and the parts of your memory it needs are sent to the AI "
                         "service you choose next. Choose a model that runs on this computer and nothing leaves it.",
                         TextStyle::caption, made, true));
  return made;
}

QWidget* SetupWindow::namePage() {
  QVBoxLayout* column = nullptr;
  QWidget* made = newPage(this, column, 18);
  const bool isNew = m_journey->mode().kind == SetupMode::Kind::newAssistant;
  const QString title = isNew ? "Name your new assistant" : "Name your assistant";
  column->addWidget(heading(title,
                            "It answers to this name and uses it for itself. You can change it later in Settings.",
                            made));
  auto* field = new QLineEdit(q(m_journey->name), made);
  // The default name is only a hint in the empty field; it is not written into the journey.
  field->setPlaceholderText(q(std::string(AssistantProfile::defaultName)));
  field->setFont(Skinned::textFont(TextStyle::title3, field->font()));
  // Named as the title over it, the question it answers.
  field->setAccessibleName(title);
  // Return reaches the window's default button, "Continue", which moves on.
  Typing::onTyped(field, this, [this](const QString& typed) {
    m_journey->name = typed.toStdString();
    // The guide's line can contain the name, so the frame follows each change.
    refreshFrame();
  });
  column->addWidget(field);
  column->addStretch(1);
  return made;
}

QWidget* SetupWindow::lookPage() {
  QVBoxLayout* column = nullptr;
  QWidget* made = newPage(this, column, 14);
  column->addWidget(heading(q(SetupWords::lookTitle(m_journey->name)),
                            "Tovik has one face. The badge and the colour are how you tell your assistants apart: "
                            "in the tray, and beside their names. You can change them later.",
                            made));
  QWidget* inner = nullptr;
  QScrollArea* area = scroller(made, inner);
  auto* grid = new QGridLayout(inner);
  grid->setContentsMargins(2, 2, 2, 2);
  grid->setSpacing(8);
  auto* badges = new QButtonGroup(made);
  int index = 0;
  for (const Avatar& avatar : AvatarCatalog::all()) {
    auto* card = new SetupCard(q(avatar.name), inner);
    card->content()->setSpacing(4);
    auto* art = new AvatarView(avatar, 12, card);
    card->content()->addWidget(art, 0, Qt::AlignHCenter);
    QLabel* name = label(q(avatar.name), TextStyle::caption, card, true, false);
    name->setAlignment(Qt::AlignHCenter);
    card->content()->addWidget(name);
    card->adopt(art);
    card->adopt(name);
    // If the journey's badge is not in the catalogue, no card is checked, and the scrolling below
    // is skipped.
    card->setChecked(avatar.id == m_journey->avatar);
    // The group is exclusive: checking one card unchecks the one before it.
    badges->addButton(card);
    // `clicked` comes only from the user and only for the card pressed, whereas `toggled` would
    // also report the card that loses its check.
    connect(card, &QAbstractButton::clicked, this, [this, id = avatar.id] { m_journey->avatar = id; });
    // Five to a row: the card with index 7 goes to row 1, column 2.
    grid->addWidget(card, index / 5, index % 5);
    ++index;
  }
  column->addWidget(area, 1);
  if (QAbstractButton* chosen = badges->checkedButton()) {
    // Queued, because the cards have no final position until the page has been laid out. With the
    // area as context, the call is dropped if the page is gone by then.
    QMetaObject::invokeMethod(area, [area, chosen] { area->ensureWidgetVisible(chosen); }, Qt::QueuedConnection);
  }

  auto* colours = new QHBoxLayout;
  colours->setSpacing(10);
  colours->addWidget(label("Colour", TextStyle::body, made, true, false));
  auto* dots = new QButtonGroup(made);
  // Stores the id, not the colour shown, so the choice does not depend on whether the skin is
  // light or dark.
  auto addDot = [&](const std::string& id, const QString& name, const QColor& colour) {
    auto* dot = new ColourDot(name, colour, made);
    dot->setChecked(id == m_journey->accent);
    dots->addButton(dot);
    connect(dot, &QAbstractButton::clicked, this, [this, id] { m_journey->accent = id; });
    colours->addWidget(dot);
  };
  // The empty id stands for the skin's own colour, so this dot is the checked one when no accent
  // has been picked.
  addDot({}, "The skin's", Skinned::accent(made));
  const bool dark = Skinned::isDark(made);
  for (const AccentChoice& choice : AccentPalette::all()) {
    addDot(choice.id, q(choice.name), toQColor(dark ? choice.onDark : choice.onLight));
  }
  colours->addStretch(1);
  column->addLayout(colours);
  return made;
}

QWidget* SetupWindow::rolePage() {
  QVBoxLayout* column = nullptr;
  QWidget* made = newPage(this, column, 12);
  const QString title = q(SetupWords::roleTitle(m_journey->name));
  column->addWidget(heading(title,
                            "One assistant for each part of your life works best: each keeps its own memory and "
                            "never sees another's. Pick a start, then change the words if you like. You can add "
                            "more assistants later.",
                            made));
  QWidget* inner = nullptr;
  QScrollArea* area = scroller(made, inner);
  auto* holder = new QVBoxLayout(inner);
  holder->setContentsMargins(2, 2, 2, 2);
  holder->setSpacing(8);
  auto* grid = new QGridLayout;
  grid->setSpacing(8);
  holder->addLayout(grid);
  auto* editor = new QPlainTextEdit(inner);
  // Named as the title over it, the question it answers.
  editor->setAccessibleName(title);
  editor->setTabChangesFocus(true);
  editor->setMinimumHeight(110);
  {
    // Its caret, told before the page is shown, would pass for the focus (see showStep).
    const AccessibleFlow::Editing quiet(editor);
    // The text goes in before textChanged is connected, so filling the editor does not count as
    // typing and leaves the journey's role untouched.
    editor->setPlainText(q(m_journey->role));
  }
  holder->addWidget(editor);

  std::vector<std::pair<SetupCard*, std::string>> cards;
  struct Choice {
    std::string name, summary, text;
  };
  // The empty text makes "No role" an ordinary choice: picking it clears the editor like any other
  // card fills it.
  std::vector<Choice> choices{{"No role", "A general helper", ""}};
  for (const RoleTemplate& role : AssistantRoles::templates()) choices.push_back({role.name, role.summary, role.text});
  int index = 0;
  for (const Choice& choice : choices) {
    auto* card = new SetupCard(q(choice.name), inner);
    card->setCheckable(true);
    card->setMinimumHeight(54);
    QLabel* title = label(q(choice.name), TextStyle::headline, card, false, false);
    QLabel* summary = label(q(choice.summary), TextStyle::caption, card, true);
    // Room for two lines and a little over, so that a long summary does not make its row taller;
    // the tooltip has the whole text.
    summary->setMaximumHeight(summary->fontMetrics().lineSpacing() * 2 + 2);
    card->content()->addWidget(title);
    card->content()->addWidget(summary);
    card->content()->addStretch(1);
    card->adopt(title);
    card->adopt(summary);
    card->setToolTip(PlainText::tip(q(choice.summary)));
    // Three to a row: index 4 goes to row 1, column 1.
    grid->addWidget(card, index / 3, index % 3);
    cards.emplace_back(card, choice.text);
    // The cards are in no exclusive group, so the click by itself flips only this one. Setting the
    // editor's text raises textChanged, and that handler then marks all the cards anew from the
    // text.
    connect(card, &QAbstractButton::clicked, this, [this, editor, words = choice.text] {
      m_journey->role = words;
      editor->setPlainText(q(words));
    });
    ++index;
  }
  // The cards live as long as the page; the list with them.
  auto* keep = new QObject(made);
  // The list is shared because markOwned is copied into the connection below and has to work after
  // this function has returned.
  auto owned = std::make_shared<std::vector<std::pair<SetupCard*, std::string>>>(std::move(cards));
  auto markOwned = [owned, this] {
    const std::string cleaned = AssistantRoles::clean(m_journey->role);
    // A card is checked only while the cleaned role equals its text word for word, so changing a
    // single word of a template unchecks it. The role itself stays as typed.
    for (auto& [card, words] : *owned) card->setChecked(words == cleaned);
  };
  // `keep` is the context, so this connection ends with the page. That matters because showStep
  // may keep the editor alive after the cards it marks have been deleted.
  connect(editor, &QPlainTextEdit::textChanged, keep, [this, editor, markOwned] {
    std::string typed = editor->toPlainText().toStdString();
    // Text over the limit is cut at its end, wherever the new characters went in: three too many
    // lose the last three.
    if (text::characterCount(typed) > AssistantRoles::limit) {
      typed = text::prefix(typed, AssistantRoles::limit);
      // Setting the text would raise textChanged and run this handler inside itself. It also puts
      // the caret at the start, hence the move to the end.
      const QSignalBlocker quiet(editor);
      editor->setPlainText(q(typed));
      editor->moveCursor(QTextCursor::End);
    }
    m_journey->role = typed;
    markOwned();
  });
  markOwned();
  column->addWidget(area, 1);
  return made;
}

QWidget* SetupWindow::tickPage(const QString& title, const QString& detail, const std::vector<TickItem>& items,
                               std::set<std::string>& ticked, const QString& none) {
  QVBoxLayout* column = nullptr;
  QWidget* made = newPage(this, column, 14);
  column->addWidget(heading(title, detail, made));
  QWidget* inner = nullptr;
  QScrollArea* area = scroller(made, inner);
  auto* list = new QVBoxLayout(inner);
  list->setSpacing(10);
  // Made before the cards because their handlers need it, but added to the column last, below the
  // list.
  QLabel* noneLine = label(none, TextStyle::caption, made, true);
  for (const TickItem& item : items) {
    SetupCard* card = tickCard(q(item.name), q(item.detail), ticked.contains(item.key), inner);
    // `ticked` is one of the journey's own sets, held by reference: a tick changes the journey at
    // once, and the set has to outlive the page. The key is copied, since the items are gone when
    // this function returns.
    connect(card, &QAbstractButton::toggled, this, [&ticked, noneLine, key = item.key](bool on) {
      if (on) {
        ticked.insert(key);
      } else {
        ticked.erase(key);
      }
      noneLine->setVisible(ticked.empty());
    });
    list->addWidget(card);
  }
  list->addStretch(1);
  column->addWidget(area, 1);
  noneLine->setVisible(ticked.empty());
  column->addWidget(noneLine);
  return made;
}

QWidget* SetupWindow::projectsPage() {
  std::vector<TickItem> items;
  // The path serves both as the line under the name and as the key, so two projects with the same
  // name are still ticked separately.
  for (const ProjectEntry& project : m_session.settings().projects) items.push_back({project.name, project.path, project.path});
  return tickPage(q(SetupWords::projectsTitle(m_journey->name)),
                  QString::fromUtf8("It sees only the ones you tick, with their notes. The others stay out of its "
                                    "sight, so it never mixes them in. You can change this later in Settings \u203A "
                                    "Assistant."),
                  items, m_journey->ownProjects, "With none ticked, it reads no project.");
}

QWidget* SetupWindow::connectionsPage() {
  std::vector<TickItem> items;
  for (const ConnectionEntry& connection : m_session.settings().connections) {
    // Without a detail, tickCard leaves out the second line. The id is the key, so the name is
    // only shown.
    items.push_back({connection.name, {}, connection.id});
  }
  return tickPage(q(SetupWords::connectionsTitle(m_journey->name)),
                  QString::fromUtf8("It is offered only the ones you tick, and is not told the others exist. You can "
                                    "change this later in Settings \u203A Assistant."),
                  items, m_journey->ownConnections, "With none ticked, it uses no connection.");
}

QWidget* SetupWindow::modelPage() {
  QVBoxLayout* column = nullptr;
  QWidget* made = newPage(this, column, 8);
  column->setContentsMargins(24, 24, 24, 12);
  column->addWidget(heading("Choose its AI",
                            "Tovik thinks with an AI you bring. Pick one: Tovik opens the page, picks up the key "
                            "when you copy it, and checks it. What you ask goes to the service you pick.",
                            made));
  // The flag lives in the journey, so the choice between the two views survives the page being
  // rebuilt, which is also how the links switch between them.
  if (!m_journey->moreModelChoices) {
    QWidget* inner = nullptr;
    QScrollArea* area = scroller(made, inner);
    auto* list = new QVBoxLayout(inner);
    list->setContentsMargins(0, 0, 0, 12);
    list->setSpacing(10);
    auto* picker = new QuickAIPickerView(m_session, inner, [this](bool ready) {
      // Stored first, because refreshFrame reads it for the guide's line and mood.
      m_journey->aiReady = ready;
      refreshFrame();
    });
    list->addWidget(picker);
    QAbstractButton* more = link("Other choices: OpenAI, OpenRouter, LM Studio and more", inner);
    connect(more, &QAbstractButton::clicked, this, [this] {
      m_journey->moreModelChoices = true;
      showStep();
    });
    list->addWidget(more);
    list->addStretch(1);
    column->addWidget(area, 1);
  } else {
    // The settings window's own section, scrolled: it is taller than the page.
    QWidget* inner = nullptr;
    QScrollArea* area = scroller(made, inner);
    auto* holder = new QVBoxLayout(inner);
    holder->setContentsMargins(0, 0, 0, 0);
    // This section reports no readiness back, so while it is shown aiReady keeps the picker's last
    // report.
    holder->addWidget(new BackendSection(m_session, inner));
    holder->addStretch(1);
    column->addWidget(area, 1);
    QAbstractButton* easy = link("Back to the Three Easy Ones", made);
    connect(easy, &QAbstractButton::clicked, this, [this] {
      m_journey->moreModelChoices = false;
      showStep();
    });
    column->addWidget(easy);
  }
  return made;
}

QWidget* SetupWindow::talkPage() {
  QVBoxLayout* column = nullptr;
  QWidget* made = newPage(this, column, 14);
  column->addWidget(heading(q(SetupWords::talkTitle(m_journey->name)),
                            "Hold a key, speak, let go. It answers aloud. Typing works without any of this.", made));
  // Where no key reaches Tovik (a Wayland session) no other key would either: the panel
  // offers the desktop's own way once the journey is done.
  if (m_session.hotKeyUnavailable() && !m_session.keysNeedDesktop()) column->addWidget(panelKeyNotice(m_session, made));
  // Linux asks no permission for either: a row is allowed when the part is there. "Allow"
  // reads them again (after a microphone is plugged in, say).
  if (!m_talk && !m_readTalk) m_talk = TalkStates{};
  const std::optional<TalkStates> talk = m_talk;
  for (const auto& [title, detail, allowed] :
       {std::tuple{"Microphone", "Used only while you hold the talk key.", talk && talk->microphone},
        std::tuple{"Speech Recognition", "Turns what you say into text on this computer.", talk && talk->recognizer}}) {
    QHBoxLayout* row = nullptr;
    QWidget* plate = plateRow(made, title, detail, row);
    // Tested first, because `allowed` is also false while the states are unknown, and "Allow"
    // would then show before anything had been looked at.
    if (!talk) {
      row->addWidget(label("Checking\u2026", TextStyle::callout, plate, true, false), 0, Qt::AlignVCenter);
    } else if (allowed) {
      row->addWidget(doneLabel("Allowed", plate), 0, Qt::AlignVCenter);
    } else {
      QPushButton* allow = plainButton("Allow", plate);
      allow->setAccessibleDescription(QString(title) + ": not there yet");
      connect(allow, &QPushButton::clicked, this, [this] {
        // Marks the coming read as one the user asked for. readTalkStates passes this on with the
        // result, so the line about a missing part appears only after a recheck and not on the
        // first look.
        m_talkRecheckAsked = true;
        readTalkStates();
      });
      row->addWidget(allow, 0, Qt::AlignVCenter);
    }
    column->addWidget(plate);
    // Looked for again and still missing: said under its row, so "Allow" is seen to have acted.
    if (talk && !allowed && m_talkRechecked) {
      // The title is a plain C string here; comparing it directly would compare addresses, not
      // words.
      const bool microphone = std::string_view(title) == "Microphone";
      column->addWidget(label(microphone ? "No microphone was found. Plug one in, then press Allow again."
                                         : "The speech recognizer is not installed (the pocketsphinx and "
                                           "pocketsphinx-en-us packages).",
                              TextStyle::caption, made, true, false));
    }
  }
  // The row needs a way to ask for the state; `start` and `watch` may be missing and are tested
  // where they are used.
  if (m_naturalVoice && m_naturalVoice->state) {
    QHBoxLayout* row = nullptr;
    QWidget* plate = plateRow(made, "Natural voice",
                              q("Sounds like a person, and runs on this computer. A one-time download of " +
                                m_naturalVoice->size + ". Until then your computer's own voice speaks."),
                              row);
    auto* end = new QWidget(plate);
    auto* endRow = new QHBoxLayout(end);
    endRow->setContentsMargins(0, 0, 0, 0);
    row->addWidget(end, 0, Qt::AlignVCenter);
    // The end of the row follows the download as it runs.
    auto draw = [this, end, endRow] {
      const DownloadState state = m_naturalVoice->state();
      // Read before the old control goes, so a user who pressed "Download" with the keyboard can
      // be put on whatever replaces it.
      const bool hadFocus = end->isAncestorOf(QApplication::focusWidget());
      // Deleted later, since the control being replaced may be the button whose click led here.
      // Direct children are enough: anything inside them goes with them.
      for (QWidget* old : end->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) old->deleteLater();
      QWidget* shown = nullptr;
      if (state.downloaded) {
        shown = doneLabel("Ready", end);
      } else if (state.progress) {
        auto* bar = new QProgressBar(end);
        bar->setRange(0, 100);
        // A fraction outside 0 to 1 is brought to the nearer end, then cut to a whole percentage:
        // 0.425 shows as 42.
        bar->setValue(static_cast<int>(std::clamp(*state.progress, 0.0, 1.0) * 100));
        bar->setTextVisible(false);
        bar->setFixedWidth(80);
        bar->setAccessibleName("Natural voice download");
        shown = bar;
      } else {
        // A failed download differs only in the word on the button; both start it in the same way.
        QPushButton* start = plainButton(state.failed ? "Retry" : "Download", end);
        connect(start, &QPushButton::clicked, this, [this] {
          if (m_naturalVoice->start) m_naturalVoice->start();
        });
        shown = start;
      }
      endRow->addWidget(shown);
      // The "Ready" label and the progress bar are no Tab stops, so the keyboard is given only to
      // a button.
      if (hadFocus && shown->focusPolicy() & Qt::TabFocus) shown->setFocus(Qt::OtherFocusReason);
    };
    draw();
    // The same function that drew the first state is handed on for the later ones, so a change
    // redraws the end of this row and not the whole page.
    if (m_naturalVoice->watch) m_naturalVoice->watch(end, draw);
    column->addWidget(plate);
  }
  column->addStretch(1);
  // Asked only while the states are unknown. The result rebuilds this page with them filled in, so
  // the rebuild does not start another read.
  if (!talk) readTalkStates();
  return made;
}

void SetupWindow::readTalkStates() {
  // One read at a time: if the user leaves the page and comes back while one is running, its
  // answer serves the new page.
  if (m_readingTalk) return;
  if (!m_readTalk) return;
  m_readingTalk = true;
  // A detached thread: quitting must not wait on a probe, and the reader holds only copies.
  std::thread([read = m_readTalk, self = QPointer<SetupWindow>(this)] {
    // The window is not touched on this thread. The pointer is only carried along and is tested in
    // the posted function, since the window may be gone by then.
    const TalkStates states = read();
    appPost([self, states] {
      if (!self) return;
      self->m_readingTalk = false;
      self->m_talk = states;
      self->m_talkRechecked = self->m_talkRecheckAsked;
      // If the user has moved on, the states are stored without a redraw, so an answer that comes
      // late does not disturb another page.
      if (self->m_journey->step == Step::talk) self->showStep();
    });
  }).detach();
}

QWidget* SetupWindow::readyPage() {
  QVBoxLayout* column = nullptr;
  QWidget* made = newPage(this, column, 14);
  column->addWidget(heading(q(SetupWords::readyTitle(m_journey->name)), "A few things to try first.", made));
  auto* tips = new QVBoxLayout;
  tips->setSpacing(8);
  for (const std::string& tip : SetupWords::tips()) {
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    QLabel* spark = label(QString::fromUtf8("\u2726"), TextStyle::body, made, false, false);
    QPalette palette = spark->palette();
    palette.setColor(QPalette::WindowText, Skinned::accent(made));
    spark->setPalette(palette);
    row->addWidget(spark, 0, Qt::AlignTop);
    row->addWidget(label(q(tip), TextStyle::body, made), 1);
    tips->addLayout(row);
  }
  column->addLayout(tips);
  QHBoxLayout* row = nullptr;
  QWidget* calendar =
      plateRow(made, "Calendar",
               "A heads-up before meetings, and your day each morning. Read on this computer only.", row);
  // Read from the settings at each build, so the redraw after "Turn On" shows the row as the
  // settings then have it.
  if (m_session.settings().meetingAlerts) {
    row->addWidget(doneLabel("On", calendar), 0, Qt::AlignVCenter);
  } else {
    QPushButton* on = plainButton("Turn On", calendar);
    connect(on, &QPushButton::clicked, this, [this] {
      m_journey->turnOnMeetings();
      showStep();
    });
    row->addWidget(on, 0, Qt::AlignVCenter);
  }
  column->addWidget(calendar);
  column->addStretch(1);
  // Tested before hotKeyUnavailable(), because where the desktop must provide the key, offering
  // other keys would not help. If neither holds, the page closes with the line that names the
  // chosen key.
  if (m_session.keysNeedDesktop()) {
    // Said by the panel once the journey is done.
  } else if (m_session.hotKeyUnavailable()) {
    column->addWidget(panelKeyNotice(m_session, made));
  } else {
    column->addWidget(label(q(PanelKeyWords::readyLine(m_session.settings().hotKeyPreset)), TextStyle::headline, made));
  }
  return made;
}

}  // namespace tovik

/*
 * Shows one of three rows, a calendar problem, the day's headline or an offer to turn on meeting
 * alerts, and hides itself when none applies. The constructor builds all the rows first, because
 * restyle and refresh reach into them, and only then follows the watcher. Each relevant change of
 * the watcher, each button of the offer and each change of skin leads to refresh, which reads
 * settings and watcher afresh, lets stateFor choose the row and updates the texts. Fonts, colours
 * and symbols are set separately by restyle.
 */
#include "TovikKit/planner/AgendaStrip.h"

#include <QHBoxLayout>

#include <algorithm>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "BuiltinTools/PermissionMessages.h"
#include "TovikKit/looks/Skinned.h"
#include "TovikKit/planner/PlannerSymbols.h"
#include "TovikKit/planner/RowButton.h"
#include "TovikKit/looks/PlainText.h"

namespace tovik {
namespace {

QHBoxLayout* lineLayout(QWidget* row) {
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(12, 5, 12, 5);
  layout->setSpacing(8);
  return layout;
}

// Makes the label without a picture: the symbol's name is kept as a property, and restyle draws it
// for each label in `icons`. A label left out of that list would stay blank.
QLabel* symbolLabel(QWidget* parent, QList<QLabel*>& icons, const char* name) {
  auto* label = PlainText::label({}, parent);
  label->setProperty("symbol", name);
  // Lets clicks fall through to the row, which matters in the headline, where the row itself is
  // the button.
  label->setAttribute(Qt::WA_TransparentForMouseEvents);
  icons.push_back(label);
  return label;
}

// One line of text that ends in "…" when the row is too narrow for it.
class ElidedLabel final : public QLabel {
 public:
  explicit ElidedLabel(QWidget* parent) : QLabel(parent) {
    PlainText::keep(this);
    // With Ignored, the text's width no longer counts as the label's wish, so the layout can
    // squeeze it. Otherwise a long headline would hold the row wide and never be shortened.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  }
  void setFullText(const QString& text) {
    m_full = text;
    fit();
  }
  // QLabel's own text() is the shortened one, so comparisons with a new text have to use this.
  QString fullText() const { return m_full; }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QLabel::resizeEvent(event);
    fit();
  }
  void changeEvent(QEvent* event) override {
    QLabel::changeEvent(event);
    // A new font changes the text's width without any resize, so the cut has to be worked out
    // again; restyle causes this.
    if (event->type() == QEvent::FontChange) fit();
  }

 private:
  void fit() { setText(fontMetrics().elidedText(m_full, Qt::ElideRight, std::max(0, width()))); }
  QString m_full;
};

}  // namespace

AgendaStrip::AgendaStrip(AgendaWatcher& watcher, Settings settings, QWidget* parent)
    : QWidget(parent), m_watcher(watcher), m_settings(std::move(settings)) {
  auto* stack = new QVBoxLayout(this);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(0);
  m_problem = makeProblemRow();
  m_headline = makeHeadlineRow();
  m_offer = makeOfferRow();
  for (auto* row : {m_problem, m_headline, m_offer}) stack->addWidget(row);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
  // Other kinds of change don't alter what the strip shows and are ignored.
  m_subscription = m_watcher.observe([this](AgendaChange change) {
    if (change == AgendaChange::beat || change == AgendaChange::access || change == AgendaChange::events) refresh();
  });
  restyle();
  refresh();
}

// The order decides. A refused calendar matters only while alerts are on; with them off, the
// headline or the offer comes first. A headline shows whether alerts are on or not. With alerts
// on, permission not yet asked for and no headline, the strip is empty.
AgendaStrip::State AgendaStrip::stateFor(bool watchOn, AgendaAccess access, bool hasHeadline, bool offerDismissed) {
  if (watchOn && access == AgendaAccess::denied) return State::problem;
  if (hasHeadline) return State::headline;
  if (!watchOn && !offerDismissed) return State::offer;
  return State::empty;
}

void AgendaStrip::settingsChanged() { refresh(); }

QWidget* AgendaStrip::makeProblemRow() {
  auto* row = new QWidget(this);
  auto* layout = lineLayout(row);
  layout->addWidget(symbolLabel(row, m_icons, "calendar.badge.exclamationmark"));
  // The calendar is Evolution Data Server's: say how to get one this desktop can share.
  auto* text = new QLabel(QString::fromUtf8(kCalendarUnseen), row);
  // Refresh may put a library loader's words here; as plain text, a "<" in them is shown and not
  // taken for markup.
  text->setTextFormat(Qt::PlainText);
  text->setWordWrap(true);
  text->setAccessibleName(QString::fromUtf8(kCalendarUnseen));
  layout->addWidget(text, 1);
  m_problemText = text;
  return row;
}

QWidget* AgendaStrip::makeHeadlineRow() {
  // The whole row is one flat button: a click or Space opens the Today view.
  m_headlineButton = new RowButton(this);
  m_headlineButton->setToolTip("See your day");
  auto* layout = lineLayout(m_headlineButton);
  layout->addWidget(symbolLabel(m_headlineButton, m_icons, "calendar"));
  m_headlineText = new ElidedLabel(m_headlineButton);
  m_headlineText->setAttribute(Qt::WA_TransparentForMouseEvents);
  layout->addWidget(m_headlineText, 1);
  auto* chevron = symbolLabel(m_headlineButton, m_icons, "chevron.right");
  // Restyle reads this: the chevron gets the secondary colour and size 10, where the other symbols
  // get the accent colour and 14.
  chevron->setProperty("secondary", true);
  layout->addWidget(chevron);
  connect(m_headlineButton, &RowButton::clicked, this, [this] { m_watcher.setShowsToday(true); });
  return m_headlineButton;
}

QWidget* AgendaStrip::makeOfferRow() {
  auto* row = new QWidget(this);
  auto* layout = lineLayout(row);
  layout->addWidget(symbolLabel(row, m_icons, "calendar"));
  auto* text = new QLabel("Get a heads-up before meetings, and your day each morning.", row);
  text->setWordWrap(true);
  // At most two lines.
  text->setMaximumHeight(text->fontMetrics().lineSpacing() * 2 + 2);
  layout->addWidget(text, 1);
  auto* turnOn = new QPushButton("Turn On", row);
  turnOn->setAccessibleName("Turn On");
  connect(turnOn, &QPushButton::clicked, this, [this] {
    m_settings.update([](AppSettings& s) { s.meetingAlerts = true; });
    // Swaps the row at once, without waiting for the watcher's next beat.
    refresh();
  });
  layout->addWidget(turnOn);
  auto* notNow = new QPushButton(row);
  notNow->setFlat(true);
  notNow->setProperty("symbol", "xmark");
  notNow->setProperty("secondary", true);
  notNow->setToolTip("Not now. You can turn this on later in Settings \u203A Preferences.");
  notNow->setAccessibleName("Not now");
  connect(notNow, &QPushButton::clicked, this, [this] {
    // Saved in the settings, so the offer stays away; the strip is then empty until there is a
    // headline or alerts are turned on elsewhere.
    m_settings.update([](AppSettings& s) { s.meetingOfferDismissed = true; });
    refresh();
  });
  layout->addWidget(notNow);
  return row;
}

void AgendaStrip::restyle() {
  QFont caption = Skinned::textFont(TextStyle::caption, font());
  // Includes the headline's label, which shortens its text anew when its font changes.
  for (auto* label : findChildren<QLabel*>()) label->setFont(caption);
  QColor accent = Skinned::accent(this), secondary = Skinned::secondaryText(this);
  for (auto* label : m_icons) {
    QColor colour = label->property("secondary").toBool() ? secondary : accent;
    // The pixmaps have colour and screen scale baked in, so they must be drawn again whenever the
    // skin changes.
    label->setPixmap(PlannerSymbols::pixmap(label->property("symbol").toString().toStdString(), colour,
                                            label->property("secondary").toBool() ? 10 : 14, devicePixelRatioF()));
  }
  for (auto* button : m_offer->findChildren<QPushButton*>()) {
    QVariant symbol = button->property("symbol");
    // Only the dismiss button carries a symbol; "Turn On" has no such property and keeps its plain
    // text.
    if (symbol.isValid()) button->setIcon(QIcon(PlannerSymbols::pixmap(symbol.toString().toStdString(), secondary, 12,
                                                                        devicePixelRatioF())));
  }
}

void AgendaStrip::refresh() {
  AppSettings settings = m_settings.read();
  auto headline = m_watcher.headline();
  const bool unreadable = m_watcher.unreadable();
  // A calendar that can't be read now keeps the last headline, saying so; with nothing read
  // before, it is the problem. Only a missing store is told how to get one.
  AgendaAccess access = m_watcher.access();
  // Changes only the local copy, to steer stateFor. The wording below asks the watcher again,
  // because here "denied" may just mean that the read failed.
  if (unreadable) access = headline ? AgendaAccess::granted : AgendaAccess::denied;
  m_state = stateFor(settings.meetingAlerts, access, headline.has_value(), settings.meetingOfferDismissed);
  // Called at every beat of the watcher: only what differs is touched, so a strip that
  // stays the same is neither repainted nor announced to screen readers again.
  if (m_state == State::problem) {
    // A library that would not load is no missing service: installing it is not the fix.
    const std::string broken = m_watcher.brokenLibrary();
    // The most specific cause comes first: a library that won't load, then a store that needs a
    // restart, then refused access. What remains is a calendar that can't be read at the moment.
    const QString text = !broken.empty() ? QString::fromStdString(PermissionMessages::calendarLibrary(broken))
                         : m_watcher.needsRestart()                     ? QString::fromUtf8(kCalendarAfterStart)
                         : m_watcher.access() == AgendaAccess::denied ? QString::fromUtf8(kCalendarUnseen)
                                                                      : QString::fromUtf8(kCalendarUnreadable);
    if (m_problemText->text() != text) {
      m_problemText->setText(text);
      m_problemText->setAccessibleName(text);
    }
  }
  if (headline) {
    QString text = QString::fromStdString(*headline);
    // When the whole calendar is unreadable, only that is said; single unread calendars are named
    // only if the read itself worked.
    if (unreadable) {
      text += QString::fromUtf8(" \u00B7 ") + QString::fromUtf8(kHeadlineUnreadable);
    } else if (const auto& unread = m_watcher.unreadCalendars(); !unread.empty()) {
      // The headline is of the other calendars.
      text += QString::fromUtf8(" \u00B7 can't read ") + QString::fromStdString(Agenda::calendarNames(unread)) +
              QString::fromUtf8(" right now");
    }
    // The cast holds because makeHeadlineRow puts an ElidedLabel in this member; another kind of
    // label there would break it.
    auto* label = static_cast<ElidedLabel*>(m_headlineText);
    if (label->fullText() != text) label->setFullText(text);
    // Screen readers get the full sentence, even when the visible text is cut.
    if (m_headlineButton->accessibleName() != text) m_headlineButton->setAccessibleName(text);
  }
  m_problem->setVisible(m_state == State::problem);
  m_headline->setVisible(m_state == State::headline);
  m_offer->setVisible(m_state == State::offer);
  // Hides the strip itself too, so its tinted background doesn't remain as an empty band. The
  // watcher is still followed, and a later refresh can bring it back.
  setVisible(m_state != State::empty);
}

bool AgendaStrip::event(QEvent* event) {
  if (event->type() == Skinned::changeEventType()) {
    restyle();
    // Handles the skin's change and still passes the event on to QWidget. update() is needed
    // because paintEvent takes its tint from the skin's accent colour.
    refresh();
    update();
  }
  return QWidget::event(event);
}

void AgendaStrip::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  QColor fill = Skinned::accent(this);
  fill.setAlphaF(0.08);
  painter.fillRect(rect(), fill);
}

}  // namespace tovik

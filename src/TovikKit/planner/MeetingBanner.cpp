/*
 * Mirrors the watcher's current alert in a row of labels and buttons. showAlert() is the one place
 * that fills, shows or hides the banner; it runs at construction, on each alert change the watcher
 * reports and on a skin change. The buttons change nothing here themselves: they tell the watcher
 * to dismiss the alert.
 */
#include "TovikKit/planner/MeetingBanner.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "TovikKit/looks/Announcer.h"
#include "TovikKit/looks/Skinned.h"
#include "TovikKit/planner/PlannerSymbols.h"
#include "TovikKit/looks/PlainText.h"

namespace tovik {

MeetingBanner::MeetingBanner(AgendaWatcher& watcher, QWidget* parent)
    : QWidget(parent),
      m_watcher(watcher),
      m_bell(new QLabel(this)),
      m_title(PlainText::label({}, this)),
      m_body(PlainText::label({}, this)),
      m_joinButton(new QPushButton("Join", this)),
      m_dismissButton(new QPushButton("Dismiss", this)) {
  openAddress = [](const QUrl& url) { QDesktopServices::openUrl(url); };
  setAccessibleName("Meeting alert");
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(12, 7, 12, 7);
  row->setSpacing(10);
  row->addWidget(m_bell, 0, Qt::AlignVCenter);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(1);
  texts->addWidget(m_title);
  texts->addWidget(m_body);
  row->addLayout(texts, 1);
  row->addWidget(m_joinButton, 0, Qt::AlignVCenter);
  row->addWidget(m_dismissButton, 0, Qt::AlignVCenter);
  m_bell->setAccessibleName("Meeting");
  m_joinButton->setAccessibleName("Join");
  m_dismissButton->setAccessibleName("Dismiss");
  m_dismissButton->setToolTip("Dismiss");
  for (auto* button : {m_joinButton, m_dismissButton}) button->setFocusPolicy(Qt::StrongFocus);
  connect(m_joinButton, &QPushButton::clicked, this, [this] {
    // The address is opened before the dismissal, so a showAlert() set off by it cannot replace
    // m_join first.
    if (!m_join.isEmpty() && openAddress) openAddress(m_join);
    m_watcher.dismissAlert();
  });
  connect(m_dismissButton, &QPushButton::clicked, this, [this] { m_watcher.dismissAlert(); });
  m_subscription = m_watcher.observe([this](AgendaChange change) {
    if (change == AgendaChange::alert) showAlert();
  });
  // The watcher may already hold an alert from before the subscription.
  showAlert();
}

void MeetingBanner::showAlert() {
  const auto& alert = m_watcher.alert();
  // Read before setVisible() changes it. isHidden() concerns the banner's own flag, so an alert
  // inside a closed panel does not count as appearing again at each update.
  const bool appears = alert.has_value() && isHidden();
  setVisible(alert.has_value());
  if (!alert) {
    m_said.clear();
    return;
  }
  // Fonts, colours and the bell picture are worked out anew on each run, which is how a skin
  // change reaches them.
  QFont base = font();
  QFont titleFont = Skinned::textFont(TextStyle::callout, base);
  titleFont.setBold(true);
  m_title->setFont(titleFont);
  m_body->setFont(Skinned::textFont(TextStyle::caption, base));
  QString title = QString::fromStdString(Agenda::title(*alert));
  m_title->setText(title);
  m_body->setText(QString::fromStdString(Agenda::body(*alert, m_watcher.format())));
  QPalette secondary = m_body->palette();
  secondary.setColor(QPalette::WindowText, Skinned::secondaryText(this));
  m_body->setPalette(secondary);
  m_bell->setPixmap(PlannerSymbols::pixmap("bell.fill", Skinned::accent(this), 16, devicePixelRatioF()));
  Announcer::keepName(this, title);
  // Heard when it comes, and again for another meeting; not at every minute of its countdown.
  const QString body = m_body->text();
  // Only the body is compared, so a title that changes while the body stays the same is not spoken
  // again.
  if (appears || body != m_said) {
    m_said = body;
    Announcer::say(this, title + ". " + body);
  }
  auto link = Agenda::joinLink(alert->event);
  m_join = link ? QUrl(QString::fromStdString(*link)) : QUrl();
  m_joinButton->setVisible(link.has_value());
  if (link) {
    std::string host = Agenda::linkHost(*link);
    m_joinButton->setToolTip(PlainText::tip(QString::fromStdString("Opens " + (host.empty() ? std::string("the meeting") : host))));
  }
  // The background takes its colour in paintEvent(), so it needs a repaint of its own when the
  // accent changes.
  update();
}

bool MeetingBanner::event(QEvent* event) {
  // The event still goes on to QWidget, which handles all other types.
  if (event->type() == Skinned::changeEventType()) showAlert();
  return QWidget::event(event);
}

void MeetingBanner::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  QColor fill = Skinned::accent(this);
  // A faint tint of 14 percent, so that what lies behind shows through.
  fill.setAlphaF(0.14);
  painter.fillRect(rect(), fill);
}

}  // namespace tovik

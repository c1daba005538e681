/*
 * Shows the day's meetings and open tickets as an agenda watcher reports them. The constructor
 * builds the frame once, subscribes to the watcher and fills both sections; later changes come
 * through the subscription and end in one of the two rebuilds. Meeting rows are held in a map
 * keyed by what they show and are reused while that stays the same, whereas ticket rows are made
 * anew at each rebuild. Both rebuilds also refresh the summary and the spoken description, and a
 * skin change forces both, since rows take their text colours when they are made.
 */
#include "TovikKit/planner/TodayView.h"

#include <algorithm>

#include <QDesktopServices>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include "BuiltinTools/PermissionMessages.h"
#include "TovikKit/looks/Announcer.h"
#include "TovikKit/looks/Skinned.h"
#include "TovikKit/looks/TextInks.h"
#include "TovikKit/planner/RowButton.h"
#include "TovikKit/looks/PlainText.h"

namespace tovik {
namespace {

// `top` at its own opacity over the opaque `under`, as it is drawn.
QColor over(const QColor& top, const QColor& under) {
  // Plain alpha blending, channel by channel: white at 0.07 over black gives 0.07 in each. The
  // result is opaque, as contrast can only be measured between colours really seen.
  const float a = top.alphaF();
  return QColor::fromRgbF(top.redF() * a + under.redF() * (1 - a), top.greenF() * a + under.greenF() * (1 - a),
                          top.blueF() * a + under.blueF() * (1 - a));
}

// A section box's fill as drawn over the window.
QColor boxGround(const QWidget* widget) {
  // Must follow the same choice and the same 0.07 as Box::paintEvent, or text colours would be
  // measured against a ground that is not the one drawn.
  const Skin& skin = Skinned::of(widget);
  if (skin.surface) return over(toQColor(*skin.surface), Skinned::background(widget));
  QColor fill = Skinned::primaryText(widget);
  fill.setAlphaF(0.07);
  return over(fill, Skinned::background(widget));
}

// The accent as words on `ground`: moved towards black or white until they read there too.
QColor accentOn(const QWidget* widget, const QColor& ground, double contrast) {
  // Drops the alpha, so `ground` has to be opaque already; that is why callers blend with `over`
  // or boxGround first.
  const auto rgb = [](const QColor& c) { return RGB{c.redF(), c.greenF(), c.blueF()}; };
  // Two passes: the accent is first adjusted for the widget, and that result is then adjusted
  // again for `ground`.
  return toQColor(rgb(Skinned::readableText(Skinned::accent(widget), widget, contrast)).readable(rgb(ground), contrast));
}

// A section's box: the skin's surface (or the primary text colour at 0.07) in a rounded
// rectangle of the skin's radius limited to 2 to 10.
class Box final : public QWidget {
 public:
  explicit Box(QWidget* parent) : QWidget(parent) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const Skin& skin = Skinned::of(this);
    QColor fill;
    if (skin.surface) {
      fill = toQColor(*skin.surface);
    } else {
      fill = Skinned::primaryText(this);
      fill.setAlphaF(0.07);
    }
    double radius = TodayView::boxRadius(skin.radius);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), radius, radius);
    painter.fillPath(path, fill);
  }
};

// A badge on a capsule of the accent at 0.2.
class Badge final : public QLabel {
 public:
  Badge(const QString& text, QWidget* parent) : QLabel(parent) {
    PlainText::keep(this);
    setText(text);
    // Leaves room around the words, since the capsule is painted over the whole rectangle.
    setContentsMargins(6, 2, 6, 2);
  }

 protected:
  void paintEvent(QPaintEvent* event) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = Skinned::accent(this);
    fill.setAlphaF(0.2);
    QPainterPath path;
    QRectF box(rect());
    // A radius of half the height turns the short sides into half circles.
    path.addRoundedRect(box, box.height() / 2, box.height() / 2);
    painter.fillPath(path, fill);
    // Ended before the label paints, because two painters may not be active on one widget at once.
    // The capsule goes first so that the words lie on top of it.
    painter.end();
    QLabel::paintEvent(event);
  }
};

// A small indeterminate progress indicator: an arc that turns (still under reduced motion).
class Spinner final : public QWidget {
 public:
  explicit Spinner(QWidget* parent) : QWidget(parent), m_timer(new QTimer(this)) {
    setFixedSize(14, 14);
    setAccessibleName("Getting your tickets");
    m_timer->setInterval(80);
    connect(m_timer, &QTimer::timeout, this, [this] {
      // 30 degrees every 80 ms makes a full turn in 12 steps, a little under a second.
      m_angle = (m_angle + 30) % 360;
      update();
    });
  }

 protected:
  void showEvent(QShowEvent*) override {
    // Without the timer the arc is still drawn, at the angle it last had. Stopping it in hideEvent
    // keeps a hidden spinner from waking the event loop.
    if (!Skinned::reducesMotion(this)) m_timer->start();
  }
  void hideEvent(QHideEvent*) override { m_timer->stop(); }
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor track = Skinned::secondaryText(this);
    track.setAlphaF(0.25);
    QRectF box = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5);
    painter.setPen(QPen(track, 2));
    painter.drawEllipse(box);
    painter.setPen(QPen(Skinned::secondaryText(this), 2, Qt::SolidLine, Qt::RoundCap));
    // Qt counts arcs in sixteenths of a degree, counter-clockwise from three o'clock, so the
    // negative start makes the arc turn clockwise; it spans 100 degrees.
    painter.drawArc(box, -m_angle * 16, 100 * 16);
  }

 private:
  QTimer* m_timer;
  int m_angle = 0;
};

// Font and secondary colour are worked out from `parent` here, once, and stored in the label; the
// rows get a new skin's values by being made again in `restyle`.
QLabel* styled(const QString& text, TextStyle style, QWidget* parent, bool secondary = false, bool bold = false) {
  auto* label = PlainText::label(text, parent);
  QFont f = Skinned::textFont(style, parent->font());
  f.setBold(bold);
  label->setFont(f);
  if (secondary) {
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, Skinned::secondaryText(parent));
    label->setPalette(p);
  }
  return label;
}

void colour(QLabel* label, const QColor& c) {
  QPalette p = label->palette();
  p.setColor(QPalette::WindowText, c);
  label->setPalette(p);
}

// Removes every item of a layout and deletes its widgets.
void clear(QVBoxLayout* layout) {
  // takeAt hands the item over, so it is deleted here; the item does not own its widget, which is
  // let go separately. Rows carry their inner layouts inside a widget and go with it.
  while (QLayoutItem* item = layout->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      w->hide();  // gone at once; deleted once back in the event loop (it may be the sender)
      w->deleteLater();
    }
    delete item;
  }
}

// At most two lines of a word-wrapped label.
void twoLines(QLabel* label) {
  label->setWordWrap(true);
  // A title with no break in it is clipped at the row's edge, not widening the whole view.
  label->setSizePolicy(QSizePolicy::Ignored, label->sizePolicy().verticalPolicy());
  // Measured from the label's font, so the font must be set before this is called. With a line
  // spacing of 18 the limit is 38 pixels, and a third line is cut off.
  label->setMaximumHeight(label->fontMetrics().lineSpacing() * 2 + 2);
}

}  // namespace

// A radius of 0 becomes 2, 6 stays 6 and 24 becomes 10.
double TodayView::boxRadius(double skinRadius) { return std::clamp(skinRadius, 2.0, 10.0); }

std::string TodayView::ticketMeta(const TicketCard& ticket) {
  std::vector<std::string> parts;
  if (!ticket.priority.empty()) parts.push_back(ticket.priority);
  if (!ticket.status.empty()) parts.push_back(ticket.status);
  std::string out;
  // The separator goes in only once something precedes it: "High" and "Open" give "High · Open",
  // one of them alone stands without a dot, and neither gives an empty string, for which ticketRow
  // adds no line.
  for (const auto& p : parts) out += (out.empty() ? "" : " \u00B7 ") + p;
  return out;
}

TodayView::TodayView(AgendaWatcher& watcher, Options options, QWidget* parent)
    : QWidget(parent), m_watcher(watcher), m_options(std::move(options)) {
  // Join buttons look this member up at the click, so a function set later also serves rows
  // already shown.
  openAddress = [](const QUrl& url) { QDesktopServices::openUrl(url); };
  setFixedSize(560, 520);
  setAccessibleName("Your day");
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);

  auto* header = new QWidget(this);
  auto* headerRow = new QHBoxLayout(header);
  headerRow->setContentsMargins(12, 12, 12, 12);
  auto* titles = new QVBoxLayout;
  titles->setSpacing(2);
  titles->addWidget(styled("Your day", TextStyle::headline, header));
  m_date = styled(QString::fromStdString(m_watcher.format().dayTitle(m_watcher.now())), TextStyle::caption, header,
                  true);
  titles->addWidget(m_date);
  headerRow->addLayout(titles);
  headerRow->addStretch(1);
  QString name = QString::fromStdString(m_options.assistantName);
  m_planButton = new QPushButton("Plan My Day with " + name, header);
  m_planButton->setToolTip(PlainText::tip("Asks " + name + " to look at your calendar and tickets and say what to do first."));
  m_planButton->setAccessibleName(m_planButton->text());
  m_planButton->setEnabled(m_options.canAsk);
  connect(m_planButton, &QPushButton::clicked, this, [this] {
    // The callbacks in the options may be empty; the button then does nothing.
    if (m_options.plan) m_options.plan();
  });
  m_doneButton = new QPushButton("Done", header);
  m_doneButton->setDefault(true);
  m_doneButton->setAutoDefault(true);
  m_doneButton->setAccessibleName("Done");
  connect(m_doneButton, &QPushButton::clicked, this, [this] {
    if (m_options.close) m_options.close();
  });
  headerRow->addWidget(m_planButton);
  headerRow->addWidget(m_doneButton);
  root->addWidget(header);

  auto* divider = new QFrame(this);
  divider->setFrameShape(QFrame::HLine);
  divider->setFrameShadow(QFrame::Plain);
  root->addWidget(divider);

  auto* scroll = new QScrollArea(this);
  // Lets the content follow the viewport's width, which is what makes the word-wrapped labels
  // wrap.
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // Its rows are the Tab stops, and it scrolls to the one reached; a stop of its own would be
  // one a screen reader has no name for.
  scroll->setFocusPolicy(Qt::NoFocus);
  auto* content = new QWidget(scroll);
  // Neither the content nor the viewport fills itself, so the section boxes lie on the window's
  // background, the ground that boxGround reckons with.
  content->setAutoFillBackground(false);
  scroll->viewport()->setAutoFillBackground(false);
  auto* stack = new QVBoxLayout(content);
  stack->setContentsMargins(14, 14, 14, 14);
  stack->setSpacing(14);
  m_summary = styled({}, TextStyle::body, content);
  m_summary->setWordWrap(true);
  m_summary->setTextInteractionFlags(Qt::TextSelectableByMouse);
  stack->addWidget(m_summary);
  // `section` also sets m_meetings, and the next call m_tickets. The rebuilds write into these
  // layouts, so both calls must come before the subscription and the first fill.
  stack->addWidget(section("Meetings", m_meetings, "Meetings"));
  m_ticketsSection = section("Your open tickets", m_tickets, "Your open tickets");
  stack->addWidget(m_ticketsSection);
  stack->addStretch(1);
  scroll->setWidget(content);
  root->addWidget(scroll, 1);

  m_subscription = m_watcher.observe([this](AgendaChange change) {
    switch (change) {
      // Passing time alone can end a meeting, which dims its row and takes its Join button away.
      // When nothing shown has changed, the rebuild returns early.
      case AgendaChange::beat:
        rebuildMeetings(false);
        break;
      case AgendaChange::events:
      case AgendaChange::access:  // what could not be read is told with the meetings
        rebuildMeetings(false);
        break;
      case AgendaChange::tickets:
        rebuildTickets();
        break;
      default:
        break;
    }
  });
  rebuildMeetings(true);
  rebuildTickets();
}

void TodayView::setCanAsk(bool canAsk) {
  m_options.canAsk = canAsk;
  m_planButton->setEnabled(canAsk);
}

// Returns the whole section for the caller to place, and hands back through `content` the layout
// inside the box, where rows go.
QWidget* TodayView::section(const QString& title, QVBoxLayout*& content, const QString& accessibleName) {
  auto* holder = new QWidget(this);
  auto* column = new QVBoxLayout(holder);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);
  column->addWidget(styled(title.toUpper(), TextStyle::caption, holder, true, true));
  auto* box = new Box(holder);
  box->setAccessibleName(accessibleName);
  content = new QVBoxLayout(box);
  content->setContentsMargins(10, 10, 10, 10);
  content->setSpacing(6);
  column->addWidget(box);
  return holder;
}

// Whatever a row shows or does must also be part of the key made in rebuildMeetings; a detail
// missing there would stay stale, because the old row would be reused.
QWidget* TodayView::meetingRow(const AgendaEvent& event, bool over) {
  auto* row = new QWidget(this);
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(10);
  auto* time = styled(QString::fromStdString(Agenda::times(event, m_watcher.format())), TextStyle::callout, row);
  colour(time, accentOn(this, boxGround(this), kTextContrast));
  // The same width as a ticket's key, so titles line up across the two sections.
  time->setFixedWidth(150);
  time->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  line->addWidget(time, 0, Qt::AlignTop);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(1);
  auto* title = styled(QString::fromStdString(event.title), TextStyle::body, row);
  twoLines(title);
  title->setTextInteractionFlags(Qt::TextSelectableByMouse);
  texts->addWidget(title);
  std::string place = Agenda::place(event);
  if (!place.empty()) texts->addWidget(styled(QString::fromStdString(place), TextStyle::caption, row, true));
  line->addLayout(texts, 1);
  // A meeting that is over gets no Join button, even when its event still carries a link.
  auto link = over ? std::nullopt : Agenda::joinLink(event);
  if (link) {
    auto* join = new QPushButton("Join", row);
    std::string host = Agenda::linkHost(*link);
    join->setToolTip(PlainText::tip(QString::fromStdString("Opens " + (host.empty() ? std::string("the meeting") : host))));
    join->setAccessibleName("Join " + QString::fromStdString(event.title));
    // Copied into the handler, since `event` belongs to the caller's list and the row outlives it.
    QUrl address(QString::fromStdString(*link));
    connect(join, &QPushButton::clicked, this, [this, address] {
      if (openAddress) openAddress(address);
    });
    line->addWidget(join, 0, Qt::AlignTop);
  }
  row->setAccessibleName(QString::fromStdString(event.title));
  if (over) {
    auto* dim = new QGraphicsOpacityEffect(row);
    dim->setOpacity(0.5);
    row->setGraphicsEffect(dim);
  }
  return row;
}

// Brings the meeting rows in line with the watcher while reusing those whose content is unchanged.
// With `force` no row is reused and the early return is skipped, as a new skin needs.
void TodayView::rebuildMeetings(bool force) {
  // The summary counts the meetings still to come, so it may change on any beat.
  QString summary = QString::fromStdString(m_watcher.summary());
  if (m_summary->text() != summary) m_summary->setText(summary);
  keepSpoken();
  auto list = m_watcher.today();
  // Read once, so that a row's key and the row itself agree on whether the meeting is over.
  Instant now = m_watcher.now();
  const size_t shownCount = std::min(list.size(), kRowsShown);
  // What a row shows, as its key: an unchanged event keeps its row.
  std::vector<std::string> keys;
  std::string shown;
  for (size_t i = 0; i < shownCount; ++i) {
    const AgendaEvent& e = list[i];
    // An all-day event is never over here. Another is over from its end on: one ending at 10:00
    // counts as over at 10:00 sharp.
    const bool over = !e.allDay && now >= e.end;
    // The zero characters keep neighbouring fields apart, so "ab" with "c" and "a" with "bc" give
    // different keys. The last field holds "over", the join link, or "on" when there is no link; a
    // changed link therefore makes a new row.
    keys.push_back(e.id + '\0' + e.title + '\0' + Agenda::place(e) + '\0' + Agenda::times(e, m_watcher.format()) +
                   '\0' + (over ? std::string("over") : Agenda::joinLink(e).value_or("on")));
    shown += keys.back() + '\n';
  }
  // The full count matters even when the shown rows are the same: two events beyond the limit
  // becoming three must change "and 2 more" to "and 3 more". The notices are added for the same
  // reason.
  shown += std::to_string(list.size());
  if (m_watcher.unreadable()) shown += "|unreadable";
  for (const auto& name : m_watcher.unreadCalendars()) shown += "|unread:" + name;
  if (force) {
    for (auto& [key, row] : m_meetingRows) {
      row->hide();
      row->deleteLater();
    }
    // Once the map is empty, the loop below no longer spares these rows. It calls deleteLater on
    // them a second time, which Qt allows.
    m_meetingRows.clear();
  }
  // Leaves the widgets alone, so a beat that changes nothing disturbs neither the keyboard focus
  // nor a selection in a title.
  if (!force && shown == m_meetingsShown) return;
  m_meetingsShown = shown;
  // The rows are taken out and put back in order; only the notices around them are made anew.
  while (QLayoutItem* item = m_meetings->takeAt(0)) {
    QWidget* w = item->widget();
    delete item;
    if (!w) continue;
    // A row still in the map is out of the layout for now but keeps its parent, so it lives on
    // until it is put back or let go by `finish`.
    if (std::ranges::find(m_meetingRows, w, [](const auto& pair) { return pair.second; }) != m_meetingRows.end()) {
      continue;
    }
    w->hide();  // gone at once; deleted once back in the event loop (it may be the sender)
    w->deleteLater();
  }
  // Reused rows move from m_meetingRows to `kept`, so what is left in the old map at the end is no
  // longer shown. With rows A and B and a new list of B and C, B moves over, C is built, and
  // `finish` deletes A. Each way out below has to call `finish`, or old rows would be neither laid
  // out nor deleted.
  std::map<std::string, QWidget*> kept;
  auto finish = [&] {
    for (auto& [key, row] : m_meetingRows) {
      row->hide();
      row->deleteLater();
    }
    m_meetingRows = std::move(kept);
  };
  if (m_watcher.unreadable()) {
    // A failed read is no empty day; a library that would not load is no passing fault.
    const std::string broken = m_watcher.brokenLibrary();
    const std::string told = !broken.empty() ? PermissionMessages::calendarLibrary(broken)
                                             : "Tovik can't read your calendar right now.";
    m_meetings->addWidget(styled(QString::fromStdString(list.empty() ? told : told + " These are from its last read."),
                                 TextStyle::body, this, true));
    // `kept` is still empty at this point, so `finish` lets go of all earlier rows.
    if (list.empty()) return finish();
  } else if (const auto& unread = m_watcher.unreadCalendars(); !unread.empty()) {
    // Nor is a day read without some of its calendars.
    const std::string names = Agenda::calendarNames(unread);
    const std::string told = "Tovik can't read " + names + " right now. " +
                             (list.empty() ? "Nothing on your other calendars today." : "These are from your other calendars.");
    m_meetings->addWidget(styled(QString::fromStdString(told), TextStyle::body, this, true));
    if (list.empty()) return finish();
  } else if (list.empty()) {
    m_meetings->addWidget(styled("Nothing on your calendar today.", TextStyle::body, this, true));
    return finish();
  }
  for (size_t i = 0; i < shownCount; ++i) {
    QWidget* row = nullptr;
    if (auto it = m_meetingRows.find(keys[i]); it != m_meetingRows.end()) {
      row = it->second;
      m_meetingRows.erase(it);
    } else {
      row = meetingRow(list[i], !list[i].allDay && now >= list[i].end);
    }
    // Should two events share a key, the second finds no row left and gets its own, but the map
    // keeps the first. The next full rebuild then deletes the second as a widget it does not know.
    kept.emplace(keys[i], row);
    m_meetings->addWidget(row);
    row->show();
  }
  if (list.size() > shownCount) {
    m_meetings->addWidget(styled(QString("and %1 more").arg(list.size() - shownCount), TextStyle::body, this, true));
  }
  finish();
}

// `first` marks the ticket at the head of the work order, which gets the badge.
QWidget* TodayView::ticketRow(const TicketCard& ticket, bool first) {
  auto* row = new RowButton(this);
  row->setToolTip(PlainText::tip(QString::fromStdString("Show " + ticket.key)));
  row->setAccessibleName(QString::fromStdString(ticket.key + " " + ticket.title));
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(10);
  auto* key = styled(QString::fromStdString(ticket.key), TextStyle::callout, row, false, true);
  colour(key, accentOn(this, boxGround(this), kTextContrast));
  key->setFixedWidth(150);
  line->addWidget(key, 0, Qt::AlignTop);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(1);
  auto* title = styled(QString::fromStdString(ticket.title), TextStyle::body, row);
  twoLines(title);
  texts->addWidget(title);
  std::string meta = ticketMeta(ticket);
  if (!meta.empty()) texts->addWidget(styled(QString::fromStdString(meta), TextStyle::caption, row, true));
  line->addLayout(texts, 1);
  if (first) {
    auto* badge = new Badge("START HERE", row);
    QFont f = Skinned::textFont(TextStyle::caption2, font());
    f.setBold(true);
    badge->setFont(f);
    // Repeats the 0.2 tint that Badge paints and lays it over the box's fill, so the words are
    // measured against the capsule as seen. The two values must change together.
    QColor tint = Skinned::accent(this);
    tint.setAlphaF(0.2);
    colour(badge, accentOn(this, over(tint, boxGround(this)), kCaptionContrast));
    line->addWidget(badge, 0, Qt::AlignTop);
  }
  // A copy, because `ticket` refers into a list local to rebuildTickets that is gone by the time
  // of a click.
  std::string keyText = ticket.key;
  connect(row, &RowButton::clicked, this, [this, keyText] {
    if (m_options.openTicket) m_options.openTicket(keyText);
  });
  return row;
}

void TodayView::rebuildTickets() {
  // Without a search function there is nothing to list, so the whole section is hidden, its
  // heading included.
  m_ticketsSection->setVisible(static_cast<bool>(m_watcher.findTickets));
  const QString summary = QString::fromStdString(m_watcher.summary());
  if (m_summary->text() != summary) m_summary->setText(summary);
  keepSpoken();
  clear(m_tickets);
  // While a search runs, the spinner stands in place of the list, even if earlier tickets are
  // still held.
  if (m_watcher.loadingTickets()) {
    auto* row = new QWidget(this);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(8);
    line->addWidget(new Spinner(row));
    line->addWidget(styled("Getting your tickets\u2026", TextStyle::body, row, true));
    line->addStretch(1);
    m_tickets->addWidget(row);
    return;
  }
  const auto& tickets = m_watcher.tickets();
  // No list at all and an empty list are different answers: the first asks for a connection, the
  // second says that nothing is assigned.
  if (!tickets) {
    m_tickets->addWidget(
        styled("Connect Jira in Settings \u203A Connections to see your tickets here.", TextStyle::body, this, true));
    return;
  }
  if (tickets->empty()) m_tickets->addWidget(styled("No open tickets assigned to you.", TextStyle::body, this, true));
  // Ordered before the cut, so the limit drops the end of the work order and index 0 is the ticket
  // to start with.
  auto ordered = Agenda::workOrder(*tickets);
  const size_t shownCount = std::min(ordered.size(), kRowsShown);
  for (size_t i = 0; i < shownCount; ++i) m_tickets->addWidget(ticketRow(ordered[i], i == 0));
  if (ordered.size() > shownCount) {
    m_tickets->addWidget(styled(QString("and %1 more").arg(ordered.size() - shownCount), TextStyle::body, this, true));
  }
}

// Says the summary and then the meetings, in the order and up to the limit the view shows. Tickets
// get no sentences of their own here.
QString TodayView::spoken() const {
  QStringList words;
  const QString summary = QString::fromStdString(m_watcher.summary()).trimmed();
  if (!summary.isEmpty()) words << summary;
  const auto list = m_watcher.today();
  for (size_t i = 0; i < std::min(list.size(), kRowsShown); ++i) {
    const AgendaEvent& e = list[i];
    // Line breaks and runs of spaces in a title become single spaces.
    QString line = QString::fromStdString(e.title).simplified();
    const QString when = QString::fromStdString(Agenda::times(e, m_watcher.format()));
    if (!when.isEmpty()) line += ", " + when;
    // A title "Standup" with the time "9:00" is said as "Standup, 9:00."; a line already ending in
    // a full stop gets no second one.
    words << (line.endsWith('.') ? line : line + '.');
  }
  if (list.size() > kRowsShown) words << QString("and %1 more.").arg(list.size() - kRowsShown);
  return words.join(' ');
}

// Has to run after the summary label is set, because the name is taken from the label's own text.
// In rebuildMeetings it comes before the early return, so the words stay current even when no row
// changes.
void TodayView::keepSpoken() {
  // The summary label is read by its words, and "Done", where the keyboard lands, says them all.
  Announcer::keepName(m_summary, m_summary->text());
  Announcer::keepDescription(m_doneButton, spoken());
}

void TodayView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The view may be shown again on a later day than the one it was built on.
  m_date->setText(QString::fromStdString(m_watcher.format().dayTitle(m_watcher.now())));
  // A spontaneous show comes from the window system, such as a window restored from its minimised
  // state, and starts no new search.
  if (!event->spontaneous()) m_watcher.loadTickets();  // the watcher runs one search at a time
}

// Return and Enter get here when the focused child did not take them, and then act as Done; other
// keys go on to the base class.
void TodayView::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    m_doneButton->click();
    return;
  }
  QWidget::keyPressEvent(event);
}

// Tickets need no flag, as rebuildTickets reuses nothing.
void TodayView::restyle() {
  rebuildMeetings(true);
  rebuildTickets();
}

bool TodayView::event(QEvent* event) {
  // The type is handled and still passed on, so the base class sees the event as well.
  if (event->type() == Skinned::changeEventType()) restyle();
  return QWidget::event(event);
}

}  // namespace tovik

/*
 * Lays out one checkable button per tab in a row and keeps their checked states in step with one
 * stored id. The buttons don't check themselves: a click, Return or Enter, an arrow key or the
 * accessible press ends in choose, which moves the selection and then emits the signal. The tab
 * list and the button list are filled in the same order and stay that way, so one index serves
 * both. An accessibility factory, put in place by the first strip, presents the buttons as page
 * tabs.
 */
#include "TovikKit/looks/SkinTabStrip.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <algorithm>

#include "TovikKit/looks/Skinned.h"

namespace tovik {

namespace {

constexpr int kIconSize = 16;
constexpr int kIconRow = 20;
constexpr int kStackSpacing = 3;
constexpr int kPadX = 8;
constexpr int kPadY = 6;

// One tab: an icon over a caption, painted in the skin.
class StripTab : public QAbstractButton {
 public:
  StripTab(const SkinTabStrip::Tab& tab, QWidget* parent) : QAbstractButton(parent), m_symbol(tab.symbol) {
    setText(tab.title);
    setAccessibleName(tab.title);
    setCheckable(true);
    setAutoExclusive(false);
    setFocusPolicy(Qt::StrongFocus);
  }

  QSize sizeHint() const override {
    const QFont caption = Skinned::textFont(TextStyle::caption, font());
    const QFontMetrics metrics(caption);
    // A caption narrower than the icon row doesn't shrink the tab: 10 pixels of text give 20 + 16
    // = 36, while 40 pixels give 56.
    const int w = std::max(kIconRow, metrics.horizontalAdvance(text()));
    return {w + 2 * kPadX, kIconRow + kStackSpacing + metrics.height() + 2 * kPadY};
  }

 protected:
  // The base class would toggle here before clicked is emitted, so a click on the selected tab
  // would uncheck it first.
  void nextCheckState() override {}  // the strip decides the selection

  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The cast holds because the strip makes these buttons with itself as parent, and its own
    // layout keeps them there.
    const auto* strip = static_cast<const SkinTabStrip*>(parentWidget());
    const QColor ink = isChecked() ? Skinned::accent(this) : Skinned::secondaryText(this);
    if (isChecked()) {
      QColor fill = Skinned::accent(this);
      fill.setAlphaF(0.16f);
      painter.setPen(Qt::NoPen);
      painter.setBrush(fill);
      const double r = strip->cornerRadius();
      painter.drawRoundedRect(QRectF(rect()), r, r);
    }
    if (hasFocus()) {
      painter.setPen(QPen(Skinned::accent(this), 1, Qt::DotLine));
      painter.setBrush(Qt::NoBrush);
      // The half-pixel inset keeps the whole one-pixel pen inside the widget.
      painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
    }
    const QIcon icon = QIcon::fromTheme(m_symbol);
    const QRect iconRow(0, kPadY, width(), kIconRow);
    if (!icon.isNull()) {
      // Tinted to the tab's colour, as a symbol is.
      QPixmap glyph = icon.pixmap(kIconSize, kIconSize);
      QPainter tint(&glyph);
      tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
      tint.fillRect(glyph.rect(), ink);
      tint.end();
      // QRect::center rounds down for an even size, hence the + 1. The row spans y 6 to 25 and its
      // centre reads 15, so the icon starts at 8 and has 2 pixels free above and below.
      const QRect at(iconRow.center().x() - kIconSize / 2 + 1, iconRow.center().y() - kIconSize / 2 + 1, kIconSize, kIconSize);
      painter.drawPixmap(at, glyph);
    }
    const QFont caption = Skinned::textFont(TextStyle::caption, font());
    painter.setFont(caption);
    painter.setPen(ink);
    // QRect::bottom is the last row inside the rectangle, here 25, so the caption starts at 25 + 1
    // + 3 = 29, matching the height summed in sizeHint.
    const QRect textRow(0, iconRow.bottom() + 1 + kStackSpacing, width(), QFontMetrics(caption).height());
    painter.drawText(textRow, Qt::AlignHCenter | Qt::AlignTop | Qt::TextSingleLine, text());
  }

 private:
  QString m_symbol;
};

class TabAccessible : public QAccessibleWidget {
 public:
  explicit TabAccessible(QAbstractButton* tab) : QAccessibleWidget(tab, QAccessible::PageTab) {}
  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    s.selectable = true;
    s.selected = static_cast<QAbstractButton*>(widget())->isChecked();
    return s;
  }
  QStringList actionNames() const override { return {pressAction()}; }
  void doAction(const QString& name) override {
    // Going through click gives the accessible press the same path as the mouse, and a disabled
    // tab ignores it.
    if (name == pressAction()) static_cast<QAbstractButton*>(widget())->click();
  }
};

QAccessibleInterface* tabAccessible(const QString&, QObject* object) {
  // Every button right under a strip is one of its tabs (asked for while the tab is being made).
  auto* button = qobject_cast<QAbstractButton*>(object);
  if (button && qobject_cast<SkinTabStrip*>(button->parent()))
    return new TabAccessible(button);
  // Null leaves the object to Qt's other factories.
  return nullptr;
}

}  // namespace

SkinTabStrip::SkinTabStrip(std::vector<Tab> tabs, QWidget* parent) : QWidget(parent), m_tabs(std::move(tabs)) {
  // Runs once per process, and before the first button exists: an interface asked for earlier
  // would be the generic button one, which Qt caches.
  static const bool installed = [] {
    QAccessible::installFactory(tabAccessible);
    return true;
  }();
  (void)installed;
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(12, 8, 12, 8);
  row->setSpacing(4);
  row->addStretch(1);
  for (size_t i = 0; i < m_tabs.size(); ++i) {
    auto* tab = new StripTab(m_tabs[i], this);
    connect(tab, &QAbstractButton::clicked, this, [this, i] { choose(int(i)); });
    tab->installEventFilter(this);
    m_buttons.push_back(tab);
    row->addWidget(tab);
  }
  row->addStretch(1);
  setAccessibleName(QStringLiteral("Tabs"));
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void SkinTabStrip::setSelection(const QString& id) {
  m_selection = id;
  for (size_t i = 0; i < m_tabs.size(); ++i) {
    // Moving from the first tab to the third reports two changes, one lost and one gained; setting
    // the current id again reports none.
    if (m_buttons[i]->isChecked() == (m_tabs[i].id == id)) continue;
    m_buttons[i]->setChecked(m_tabs[i].id == id);
    QAccessible::State changed;
    // The flag names which state changed, not its new value, so it is true for the tab being
    // deselected too.
    changed.selected = true;
    QAccessibleStateChangeEvent note(m_buttons[i], changed);
    QAccessible::updateAccessibility(&note);
  }
}

double SkinTabStrip::cornerRadius() const {
  return std::clamp(Skinned::of(this).radius, 2.0, 8.0);
}

// The index must be in range. Choosing the tab already selected still emits the signal.
void SkinTabStrip::choose(int index) {
  setSelection(m_tabs[size_t(index)].id);
  emit chosen(m_selection);
}

bool SkinTabStrip::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress) return QWidget::eventFilter(watched, event);
  const auto it = std::ranges::find(m_buttons, watched);
  if (it == m_buttons.end()) return false;
  const int key = static_cast<QKeyEvent*>(event)->key();
  const int step = key == Qt::Key_Right ? 1 : key == Qt::Key_Left ? -1 : 0;
  if (key == Qt::Key_Return || key == Qt::Key_Enter) {
    (*it)->click();
    return true;
  }
  // Other keys, Space among them, go on to the button's own handling.
  if (step == 0 || m_buttons.empty()) return false;
  const int count = int(m_buttons.size());
  // Adding the count keeps the remainder from going negative: with three tabs, a step back from 0
  // gives (0 - 1 + 3) % 3 = 2, and a step on from 2 wraps to 0. In a right-to-left layout the step
  // is reversed, so the arrows follow the screen.
  const int next = (int(it - m_buttons.begin()) + (layoutDirection() == Qt::RightToLeft ? -step : step) + count) % count;
  m_buttons[size_t(next)]->setFocus(Qt::TabFocusReason);
  choose(next);
  return true;
}

}  // namespace tovik

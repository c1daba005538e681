#include "TovikKit/looks/Skinned.h"
#include "TovikKit/looks/TextInks.h"

#include "TovikKit/looks/AccessibleCombos.h"
#include "TovikKit/looks/AccessibleFieldFocus.h"
#include "TovikKit/looks/AccessibleFrames.h"
#include "TovikKit/looks/AccessibleScrollAreas.h"
#include "TovikKit/looks/AccessibleToggles.h"
#include "TovikKit/looks/ReturnPresses.h"

#include <QApplication>
#include <QCoreApplication>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>
#include <algorithm>
#include <unordered_map>

namespace tovik {

namespace {

class SkinHolder;

// The holder of each skinned root. Widgets ask for their skin at every paint, through each
// ancestor: a look-up here is cheaper than a walk through every ancestor's children.
std::unordered_map<const QWidget*, SkinHolder*>& holders() {
  static auto& map = *new std::unordered_map<const QWidget*, SkinHolder*>;
  return map;
}

// What a skinned root carries; kept as a child object so it dies with the root.
class SkinHolder : public QObject {
 public:
  explicit SkinHolder(QWidget* root) : QObject(root), m_root(root) {
    setObjectName(QStringLiteral("tovik-skin"));
    holders()[root] = this;
  }
  ~SkinHolder() override { holders().erase(m_root); }
  std::optional<Skin> skin;
  std::optional<bool> reduceMotion;

 private:
  const QWidget* const m_root;
};

SkinHolder* holderOn(const QWidget* widget) {
  const auto& map = holders();
  const auto it = map.find(widget);
  return it == map.end() ? nullptr : it->second;
}

SkinHolder& ensureHolder(QWidget* root) {
  if (SkinHolder* holder = holderOn(root)) return *holder;
  return *new SkinHolder(root);
}

QColor blend(const QColor& a, const QColor& b, double k) {
  return QColor::fromRgbF(float(a.redF() + (b.redF() - a.redF()) * k), float(a.greenF() + (b.greenF() - a.greenF()) * k),
                          float(a.blueF() + (b.blueF() - a.blueF()) * k));
}

// A question window (a message box) is made where it is asked, as a window of its own that
// takes no colours from its parent: as it is first polished it is given the skin of what
// opened it, unless it was given one already.
class QuestionLook : public QObject {
 public:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Polish) return false;
    auto* box = qobject_cast<QMessageBox*>(watched);
    if (box && !holderOn(box)) Skinned::apply(box, Skinned::of(box->parentWidget()));
    return false;
  }
};

void dressQuestions() {
  static QPointer<QuestionLook> look;
  if (look || !qApp) return;
  look = new QuestionLook;
  look->setParent(qApp);
  qApp->installEventFilter(look);
}

// A menu is a window of its own too, drawn in the application's colours unless told: each
// time it opens it takes the skin of the widget it belongs to, as that skin is then.
class MenuLook : public QObject {
 public:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Polish) return false;
    auto* menu = qobject_cast<QMenu*>(watched);
    if (!menu || !menu->parentWidget() || menu->property(kDressed).toBool()) return false;
    menu->setProperty(kDressed, true);
    const auto dress = [menu] {
      if (menu->parentWidget()) Skinned::apply(menu, Skinned::of(menu->parentWidget()));
    };
    dress();
    QObject::connect(menu, &QMenu::aboutToShow, menu, dress);
    return false;
  }

 private:
  static constexpr const char* kDressed = "tovikMenuDressed";
};

void dressMenus() {
  static QPointer<MenuLook> look;
  if (look || !qApp) return;
  look = new MenuLook;
  look->setParent(qApp);
  qApp->installEventFilter(look);
}

}  // namespace

QColor toQColor(const RGB& colour, double opacity) {
  return QColor::fromRgbF(float(std::clamp(colour.red, 0.0, 1.0)), float(std::clamp(colour.green, 0.0, 1.0)),
                          float(std::clamp(colour.blue, 0.0, 1.0)), float(std::clamp(opacity, 0.0, 1.0)));
}

namespace Skinned {

QEvent::Type changeEventType() {
  static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}

void apply(QWidget* root, const Skin& skin) {
  // Every window's root comes here: its checkable buttons answer the accessible Toggle, its
  // scroll areas a stale child index, its cards read as groups rather than windows, its empty
  // fields are said the first time they take the keyboard, its closed combo boxes say a choice
  // changed from the keyboard, and Return presses its focused buttons.
  AccessibleToggles::install();
  AccessibleScrollAreas::install();
  AccessibleFrames::install();
  AccessibleFieldFocus::install();
  AccessibleCombos::install();
  ReturnPresses::install();
  dressQuestions();
  dressMenus();
  SkinHolder& holder = ensureHolder(root);
  if (holder.skin == skin) return;
  holder.skin = skin;
  // Palette and font start from the application's, so a second skin leaves nothing of the first.
  root->setPalette(palette(skin, QApplication::palette()));
  root->setFont(font(skin.design, QApplication::font()));
  QEvent event(changeEventType());
  QCoreApplication::sendEvent(root, &event);
  root->update();
  for (QWidget* child : root->findChildren<QWidget*>()) {
    QCoreApplication::sendEvent(child, &event);
    child->update();
  }
}

const Skin& of(const QWidget* widget) {
  for (const QWidget* w = widget; w; w = w->parentWidget()) {
    if (const SkinHolder* holder = holderOn(w); holder && holder->skin) return *holder->skin;
  }
  return SkinCatalog::system();
}

QEvent::Type motionChangedEvent() {
  static const auto type = QEvent::Type(QEvent::registerEventType());
  return type;
}

void setReducesMotion(QWidget* root, bool reduce) {
  SkinHolder& holder = ensureHolder(root);
  if (holder.reduceMotion == reduce) return;
  holder.reduceMotion = reduce;
  QEvent notice(motionChangedEvent());
  QCoreApplication::sendEvent(root, &notice);
  for (QWidget* below : root->findChildren<QWidget*>()) QCoreApplication::sendEvent(below, &notice);
}

bool reducesMotion(const QWidget* widget) {
  for (const QWidget* w = widget; w; w = w->parentWidget()) {
    if (const SkinHolder* holder = holderOn(w); holder && holder->reduceMotion) return *holder->reduceMotion;
  }
  return false;
}

QPalette palette(const Skin& skin, const QPalette& base) {
  QPalette p = base;
  if (skin.dark) {
    // An explicit appearance: text colours follow it even where the skin paints no background.
    const QColor text = *skin.dark ? QColor::fromRgbF(0.93f, 0.93f, 0.95f) : QColor::fromRgbF(0.1f, 0.1f, 0.12f);
    const QColor window = skin.background ? toQColor(*skin.background)
                                          : (*skin.dark ? QColor::fromRgbF(0.15f, 0.15f, 0.17f) : QColor::fromRgbF(0.96f, 0.96f, 0.96f));
    const QColor raised = skin.surface ? toQColor(*skin.surface) : blend(window, text, 0.06);
    for (auto group : {QPalette::Active, QPalette::Inactive}) {
      p.setColor(group, QPalette::Window, window);
      p.setColor(group, QPalette::Base, raised);
      p.setColor(group, QPalette::AlternateBase, blend(raised, text, 0.04));
      p.setColor(group, QPalette::Button, raised);
      p.setColor(group, QPalette::WindowText, text);
      p.setColor(group, QPalette::Text, text);
      p.setColor(group, QPalette::ButtonText, text);
      p.setColor(group, QPalette::ToolTipBase, raised);
      p.setColor(group, QPalette::ToolTipText, text);
      p.setColor(group, QPalette::PlaceholderText, blend(raised, text, 0.5));
    }
    p.setColor(QPalette::Disabled, QPalette::Window, window);
    p.setColor(QPalette::Disabled, QPalette::Base, raised);
    p.setColor(QPalette::Disabled, QPalette::Button, raised);
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
      p.setColor(QPalette::Disabled, role, blend(window, text, 0.45));
  }
  if (skin.accent) {
    const QColor a = toQColor(*skin.accent);
    const QColor on = toQColor(skin.onAccent());
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
      p.setColor(group, QPalette::Highlight, a);
      p.setColor(group, QPalette::HighlightedText, on);
      p.setColor(group, QPalette::Link, a);
    }
  } else {
    // The desktop's highlight (a chosen menu entry, selected text) darkened or lightened
    // until its text reads: Qt's own is white on a mid blue, 3.7:1.
    for (auto group : {QPalette::Active, QPalette::Inactive}) {
      const QColor on = p.color(group, QPalette::HighlightedText);
      const RGB text{on.redF(), on.greenF(), on.blueF()};
      const QColor h = p.color(group, QPalette::Highlight);
      const RGB ground = RGB{h.redF(), h.greenF(), h.blueF()}.readable(text, kTextContrast);
      p.setColor(group, QPalette::Highlight, toQColor(ground));
    }
  }
  return p;
}

QFont font(SkinDesign design, const QFont& base) {
  QFont f = base;
  switch (design) {
    case SkinDesign::standard:
      break;
    case SkinDesign::rounded:
      // No rounded system design here: a rounded face where one is installed, else the default.
      f.setFamilies({QStringLiteral("Comfortaa"), QStringLiteral("Nunito"), QStringLiteral("Quicksand"),
                     QStringLiteral("Varela Round"), base.family()});
      break;
    case SkinDesign::serif:
      f.setFamilies({QStringLiteral("DejaVu Serif"), QStringLiteral("Liberation Serif"), QStringLiteral("serif")});
      f.setStyleHint(QFont::Serif);
      break;
    case SkinDesign::mono:
      f.setFamilies({QStringLiteral("DejaVu Sans Mono"), QStringLiteral("Liberation Mono"), QStringLiteral("monospace")});
      f.setStyleHint(QFont::Monospace);
      f.setFixedPitch(true);
      break;
  }
  return f;
}

QFont textFont(TextStyle style, const QFont& base) {
  QFont f = base;
  const double size = base.pointSizeF() > 0 ? base.pointSizeF() : 10.0;
  switch (style) {
    case TextStyle::body: break;
    case TextStyle::callout: f.setPointSizeF(std::max(7.0, size - 1)); break;
    case TextStyle::caption: f.setPointSizeF(std::max(7.0, size - 2)); break;
    case TextStyle::caption2: f.setPointSizeF(std::max(6.5, size - 2.5)); break;
    case TextStyle::headline: f.setWeight(QFont::DemiBold); break;
    case TextStyle::title3: f.setPointSizeF(size + 3); break;
  }
  return f;
}

QColor accent(const QWidget* widget) {
  const Skin& skin = of(widget);
  if (skin.accent) return toQColor(*skin.accent);
  return widget ? widget->palette().color(QPalette::Highlight) : QApplication::palette().color(QPalette::Highlight);
}

QColor onAccent(const QWidget* widget) {
  const Skin& skin = of(widget);
  if (skin.accent) return toQColor(skin.onAccent());
  // The desktop's own highlight may be too light for its white text: black or white, whichever
  // reads on it, as a skin's accent has.
  const QColor a = accent(widget);
  return RGB{a.redF(), a.greenF(), a.blueF()}.prefersWhiteText() ? QColor(Qt::white) : QColor(Qt::black);
}

QColor primaryText(const QWidget* widget) {
  return (widget ? widget->palette() : QApplication::palette()).color(QPalette::WindowText);
}

QColor secondaryText(const QWidget* widget) {
  const QPalette p = widget ? widget->palette() : QApplication::palette();
  // Held readable on the skin's grounds: the plain blend is under 4.5:1 on the light skins.
  return readableText(blend(p.color(QPalette::Window), p.color(QPalette::WindowText), 0.62), widget);
}

QColor background(const QWidget* widget) {
  const Skin& skin = of(widget);
  if (skin.background) return toQColor(*skin.background);
  return (widget ? widget->palette() : QApplication::palette()).color(QPalette::Window);
}

QColor surface(const QWidget* widget) {
  const Skin& skin = of(widget);
  if (skin.surface) return toQColor(*skin.surface);
  return (widget ? widget->palette() : QApplication::palette()).color(QPalette::Base);
}

bool isDark(const QWidget* widget) {
  const QColor window = (widget ? widget->palette() : QApplication::palette()).color(QPalette::Window);
  return window.lightnessF() < 0.5;
}

QColor positive(const QWidget* widget) {
  return isDark(widget) ? QColor::fromRgbF(0.19f, 0.82f, 0.35f) : QColor::fromRgbF(0.16f, 0.6f, 0.25f);
}

QColor caution(const QWidget* widget) {
  return isDark(widget) ? QColor::fromRgbF(1.0f, 0.62f, 0.04f) : QColor::fromRgbF(0.85f, 0.45f, 0.0f);
}

int spacing(SkinDensity density) {
  switch (density) {
    case SkinDensity::compact: return 4;
    case SkinDensity::regular: return 8;
    case SkinDensity::roomy: return 12;
  }
  return 8;
}

}  // namespace Skinned
}  // namespace tovik

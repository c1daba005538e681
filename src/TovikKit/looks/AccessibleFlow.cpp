#include "TovikKit/looks/AccessibleFlow.h"

#include <QAccessible>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPointer>
#include <QScrollBar>
#include <QStyle>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <unordered_map>
#include <vector>

namespace tovik::AccessibleFlow {

namespace {

constexpr const char* kQuiet = "tovikQuietText";

QAccessible::UpdateHandler g_next = nullptr;
QWidget* g_editing = nullptr;

// Fields whose caret and selection news wait for a focus (quietUntilFocus).
struct Quiet {
  const QObject* field;
  const QObject* until;
};
std::vector<Quiet> g_quiet;

bool quietNow(const QObject* object) {
  return std::ranges::any_of(g_quiet, [object](const Quiet& q) { return q.field == object; });
}

// The scroll bar whose held value is being told: its event passes.
const QObject* g_telling = nullptr;

struct Pace {
  QElapsedTimer told;
  bool held = false;
};
std::unordered_map<const QObject*, Pace> g_bars;

void handle(QAccessibleEvent* event);

void pass(QAccessibleEvent* event) { passOn(g_next, event); }

// True when the event is held, to be told later as the bar's value then.
bool holdValue(QScrollBar* bar) {
  if (g_telling == bar) return false;
  auto [at, made] = g_bars.try_emplace(bar);
  Pace& pace = at->second;
  if (made) QObject::connect(bar, &QObject::destroyed, [bar] { g_bars.erase(bar); });
  if (pace.held) return true;
  if (!pace.told.isValid() || pace.told.elapsed() >= kValueEveryMs) {
    pace.told.start();
    return false;
  }
  pace.held = true;
  const int wait = static_cast<int>(kValueEveryMs - pace.told.elapsed());
  QTimer::singleShot(std::max(wait, 0), bar, [bar] {
    auto found = g_bars.find(bar);
    if (found == g_bars.end()) return;
    found->second.held = false;
    found->second.told.start();
    if (!QAccessible::isActive()) return;
    g_telling = bar;
    QAccessibleValueChangeEvent event(bar, bar->value());
    QAccessible::updateAccessibility(&event);
    g_telling = nullptr;
  });
  return true;
}

template <typename Told, typename... Words>
void passAs(QAccessibleEvent* event, const Words&... words) {
  if (QObject* object = event->object()) {
    Told told(object, words...);
    pass(&told);
  } else {
    Told told(event->accessibleInterface(), words...);
    pass(&told);
  }
}

// Qt tells a line break typed in a multi-line editor as U+2029, the separator its document keeps,
// and a screen reader then says that sign by its code. The editor's text has "\n" there, one
// character as well, so the positions stand. True when the event was told so.
bool toldWithLineBreaks(QAccessibleEvent* event) {
  const auto has = [](const QString& text) { return text.contains(QChar::ParagraphSeparator); };
  const auto lines = [](QString text) { return text.replace(QChar::ParagraphSeparator, QLatin1Char('\n')); };
  switch (event->type()) {
    case QAccessible::TextInserted: {
      auto* e = static_cast<QAccessibleTextInsertEvent*>(event);
      if (!has(e->textInserted())) return false;
      passAs<QAccessibleTextInsertEvent>(event, e->changePosition(), lines(e->textInserted()));
      return true;
    }
    case QAccessible::TextRemoved: {
      auto* e = static_cast<QAccessibleTextRemoveEvent*>(event);
      if (!has(e->textRemoved())) return false;
      passAs<QAccessibleTextRemoveEvent>(event, e->changePosition(), lines(e->textRemoved()));
      return true;
    }
    case QAccessible::TextUpdated: {
      auto* e = static_cast<QAccessibleTextUpdateEvent*>(event);
      if (!has(e->textRemoved()) && !has(e->textInserted())) return false;
      passAs<QAccessibleTextUpdateEvent>(event, e->changePosition(), lines(e->textRemoved()), lines(e->textInserted()));
      return true;
    }
    default: return false;
  }
}

// A field that hides what is typed (a key, a token, a secret, a terminal's password line):
// Qt tells its changes with the characters typed. They are told as the field shows them, one
// mask sign each, and not at all where it shows nothing.
bool toldHidden(QAccessibleEvent* event) {
  const auto* field = qobject_cast<const QLineEdit*>(event->object());
  if (!field || field->echoMode() == QLineEdit::Normal) return false;
  if (field->echoMode() == QLineEdit::NoEcho) return true;
  const QChar sign(field->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, field));
  const auto masked = [sign](const QString& text) { return QString(text.size(), sign); };
  switch (event->type()) {
    case QAccessible::TextInserted: {
      auto* e = static_cast<QAccessibleTextInsertEvent*>(event);
      passAs<QAccessibleTextInsertEvent>(event, e->changePosition(), masked(e->textInserted()));
      break;
    }
    case QAccessible::TextRemoved: {
      auto* e = static_cast<QAccessibleTextRemoveEvent*>(event);
      passAs<QAccessibleTextRemoveEvent>(event, e->changePosition(), masked(e->textRemoved()));
      break;
    }
    case QAccessible::TextUpdated: {
      auto* e = static_cast<QAccessibleTextUpdateEvent*>(event);
      passAs<QAccessibleTextUpdateEvent>(event, e->changePosition(), masked(e->textRemoved()),
                                         masked(e->textInserted()));
      break;
    }
    default: break;
  }
  return true;
}

void handle(QAccessibleEvent* event) {
  QObject* object = event->object();
  switch (event->type()) {
    case QAccessible::TextInserted:
    case QAccessible::TextRemoved:
    case QAccessible::TextUpdated:
      if (toldHidden(event)) return;
      if (object && object->property(kQuiet).toBool()) return;
      if (toldWithLineBreaks(event)) return;
      break;
    case QAccessible::TextCaretMoved:
    case QAccessible::TextSelectionChanged:
      if (object && (object == g_editing || quietNow(object))) return;
      break;
    case QAccessible::Focus:
      if (object) std::erase_if(g_quiet, [object](const Quiet& q) { return q.until == object; });
      break;
    case QAccessible::ValueChanged:
      if (auto* bar = qobject_cast<QScrollBar*>(object); bar && holdValue(bar)) return;
      break;
    default: break;
  }
  pass(event);
}

}  // namespace

void passOn(QAccessible::UpdateHandler next, QAccessibleEvent* event) {
  if (next) return next(event);
  // Nothing before this handler: the platform's bridge is reached with no handler installed.
  const QAccessible::UpdateHandler top = QAccessible::installUpdateHandler(nullptr);
  QAccessible::updateAccessibility(event);
  QAccessible::installUpdateHandler(top);
}

void install() {
  static const bool installed = [] {
    g_next = QAccessible::installUpdateHandler(&handle);
    return true;
  }();
  (void)installed;
}

void quietText(QWidget* view) {
  install();
  view->setProperty(kQuiet, true);
}

void quietUntilFocus(QWidget* field, const QObject* focus) {
  install();
  g_quiet.push_back({field, focus});
  // Qt tells a focus in the same turn as the focus change; a change it never tells (a window
  // coming to the front) ends the quiet here, as would a field that is gone.
  QTimer::singleShot(0, [field = static_cast<const QObject*>(field)] {
    std::erase_if(g_quiet, [field](const Quiet& q) { return q.field == field; });
  });
}

Editing::Editing(QWidget* view) : m_before(g_editing) {
  install();
  g_editing = view;
}

Editing::~Editing() { g_editing = m_before; }

}  // namespace tovik::AccessibleFlow

#include "TovikKit/chat/TranscriptAccess.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPointer>
#include <QToolButton>
#include <QWidget>
#include <QWindow>
#include <string>
#include <unordered_map>

#include "AssistantCore/OutsideText.h"
#include "TovikKit/chat/TranscriptRows.h"
#include "TovikKit/chat/TranscriptView.h"
#include "TovikKit/transcript/ReplyContent.h"

namespace tovik {

namespace {

constexpr const char* kViewProperty = "tovikTranscriptView";

// Null for an object without the property, which is how the factory tells a transcript list from
// other widgets.
TranscriptView* viewOf(QObject* list) {
  return qobject_cast<TranscriptView*>(list->property(kViewProperty).value<QObject*>());
}

}  // namespace

// Reads the view's rows; friend of TranscriptView.
class TranscriptListAccess final : public QAccessibleWidget {
 public:
  TranscriptListAccess(QWidget* list, TranscriptView* view) : QAccessibleWidget(list), m_view(view) {}
  ~TranscriptListAccess() override {
    for (const auto& [id, accessible] : m_unbuilt) {
      if (QAccessible::accessibleInterface(accessible)) QAccessible::deleteAccessibleInterface(accessible);
    }
  }

  // Order of the children: the entries, the working row if visible, then the jump button if
  // visible. With 40 entries and both showing there are 42, the button at index 41; when the
  // working row hides, it moves to 40. child() and indexOfChild() must keep the same order.
  int childCount() const override {
    if (!m_view) return QAccessibleWidget::childCount();
    return static_cast<int>(m_view->m_entries.size()) + (working() ? 1 : 0) + (jump() ? 1 : 0);
  }

  QAccessibleInterface* child(int index) const override {
    if (!m_view) return QAccessibleWidget::child(index);
    const auto& entries = m_view->m_entries;
    if (index < 0) return nullptr;
    if (static_cast<size_t>(index) < entries.size()) {
      const auto& entry = entries[static_cast<size_t>(index)];
      if (entry.row) return QAccessible::queryAccessibleInterface(entry.row);
      return unbuilt(entry.id);
    }
    size_t next = entries.size();
    if (working()) {
      if (static_cast<size_t>(index) == next) return QAccessible::queryAccessibleInterface(m_view->m_working);
      ++next;
    }
    // The jump button rides in the list, after the rows.
    if (static_cast<size_t>(index) == next && jump()) return QAccessible::queryAccessibleInterface(m_view->m_jump);
    return nullptr;
  }

  int indexOfChild(const QAccessibleInterface* child) const override {
    if (!m_view || !child) return -1;
    const auto& entries = m_view->m_entries;
    if (QObject* object = child->object()) {
      for (size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].row == object) return static_cast<int>(i);
      }
      if (object == m_view->m_working && working()) return static_cast<int>(entries.size());
      if (object == m_view->m_jump && jump()) return static_cast<int>(entries.size()) + (working() ? 1 : 0);
      return -1;
    }
    for (size_t i = 0; i < entries.size(); ++i) {
      const auto found = m_unbuilt.find(entries[i].id);
      if (found != m_unbuilt.end() && QAccessible::accessibleInterface(found->second) == child) {
        return static_cast<int>(i);
      }
    }
    return -1;
  }

  // The row of item `id` while it has no widget: its index now, or -1 once it is gone or built.
  int unbuiltIndex(const std::string& id) const {
    if (!m_view) return -1;
    const auto& entries = m_view->m_entries;
    for (size_t i = 0; i < entries.size(); ++i) {
      if (entries[i].id == id) return entries[i].row ? -1 : static_cast<int>(i);
    }
    return -1;
  }
  // The index must come fresh from unbuiltIndex(): neither it nor the view is checked here. The
  // same holds for kindOf().
  QString textOf(int index) const {
    const std::string_view text = m_view->textOf(m_view->m_entries[static_cast<size_t>(index)]);
    // Told as a built row shows it: controls and bidirectional overrides as visible signs.
    if (text::holdsHiddenControls(text)) return QString::fromStdString(ReplyContent::shown(text));
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  }
  int kindOf(int index) const { return m_view->m_entries[static_cast<size_t>(index)].kind; }
  // Where the row would be, on the screen.
  QRect rectOf(int index) const {
    const auto& tops = m_view->m_tops;
    const auto at = static_cast<size_t>(index);
    // The tops may cover fewer rows than there are entries; a row without one gets an empty
    // rectangle.
    if (at >= tops.size()) return {};
    const QPoint origin = widget()->mapToGlobal(QPoint(0, 0));
    // Row tops are relative to the list, and rows start 12 in from its left edge: with the list at
    // (100, 200) on the screen, a top of 340 gives (112, 540).
    return QRect(origin.x() + 12, origin.y() + tops[at], m_view->m_rowWidth, m_view->m_entries[at].height);
  }

 private:
  // Like jump(), reads the view unchecked, so callers test m_view first.
  bool working() const { return m_view->m_working && m_view->m_working->isVisible(); }
  bool jump() const { return m_view->m_jump && m_view->m_jump->isVisible(); }
  QAccessibleInterface* unbuilt(const std::string& id) const;

  // Becomes null if the view goes before this interface; the child methods then fall back to the
  // plain widget's answers or to -1.
  QPointer<TranscriptView> m_view;
  // The standing-in texts made so far, by item id; the accessibility layer owns them and they
  // go with the list.
  mutable std::unordered_map<std::string, QAccessible::Id> m_unbuilt;
};

namespace {

// A row of the list that has no widget now.
class UnbuiltRow final : public QAccessibleInterface {
 public:
  UnbuiltRow(QWidget* list, std::string id) : m_list(list), m_id(std::move(id)) {}

  // False once the list is gone, the item has left it, or the row has got a widget.
  bool isValid() const override { return index() >= 0; }
  QObject* object() const override { return nullptr; }
  QWindow* window() const override { return m_list ? m_list->window()->windowHandle() : nullptr; }
  QAccessibleInterface* parent() const override {
    return m_list ? QAccessible::queryAccessibleInterface(m_list.data()) : nullptr;
  }
  QAccessibleInterface* child(int) const override { return nullptr; }
  int childCount() const override { return 0; }
  int indexOfChild(const QAccessibleInterface*) const override { return -1; }
  QAccessibleInterface* childAt(int, int) const override { return nullptr; }
  QAccessibleInterface* focusChild() const override { return nullptr; }

  QString text(QAccessible::Text t) const override {
    // Resolved once per query; the list is known to exist after a result of 0 or more, so it is
    // used unchecked below.
    const int at = index();
    if (at < 0) return {};
    switch (t) {
      case QAccessible::Name:
      case QAccessible::Value: return list()->textOf(at);
      case QAccessible::Description:
        switch (list()->kindOf(at)) {
          case 0: return QStringLiteral("Your message");
          case 1: return QStringLiteral("Reply");
          default: return QStringLiteral("Notice");
        }
      default: return {};
    }
  }
  void setText(QAccessible::Text, const QString&) override {}
  QRect rect() const override {
    const int at = index();
    return at < 0 ? QRect() : list()->rectOf(at);
  }
  QAccessible::Role role() const override { return QAccessible::StaticText; }
  QAccessible::State state() const override {
    QAccessible::State state;
    // Set without a test, as a row with no widget is not on display.
    state.offscreen = true;
    state.readOnly = true;
    return state;
  }

 private:
  // Goes through Qt's own lookup instead of keeping a pointer, which could outlive the list's
  // interface. Null if the list is gone or is described by another class.
  TranscriptListAccess* list() const {
    return dynamic_cast<TranscriptListAccess*>(QAccessible::queryAccessibleInterface(m_list.data()));
  }
  int index() const {
    if (!m_list) return -1;
    TranscriptListAccess* access = list();
    return access ? access->unbuiltIndex(m_id) : -1;
  }

  QPointer<QWidget> m_list;
  const std::string m_id;
};

// A row widget, hidden from assistive technologies while parked (out of sight, yet shown).
class RowAccess final : public QAccessibleWidget {
 public:
  explicit RowAccess(TranscriptRow* row) : QAccessibleWidget(row) {}

  QAccessible::State state() const override {
    QAccessible::State state = QAccessibleWidget::state();
    // A parked row is still shown as a widget, so the base state alone would report it as visible.
    if (static_cast<TranscriptRow*>(widget())->parked()) {
      state.invisible = true;
      state.offscreen = true;
    }
    return state;
  }
};

// Qt may ask this for any object. Null means "not ours" and lets Qt try its other factories, so
// ordinary widgets keep their usual description.
QAccessibleInterface* describeList(const QString&, QObject* object) {
  if (!object || !object->isWidgetType()) return nullptr;
  if (auto* row = qobject_cast<TranscriptRow*>(object)) return new RowAccess(row);
  TranscriptView* view = viewOf(object);
  if (!view) return nullptr;
  return new TranscriptListAccess(static_cast<QWidget*>(object), view);
}

}  // namespace

QAccessibleInterface* TranscriptListAccess::unbuilt(const std::string& id) const {
  if (auto found = m_unbuilt.find(id); found != m_unbuilt.end()) {
    if (QAccessibleInterface* made = QAccessible::accessibleInterface(found->second)) return made;
  }
  auto* made = new UnbuiltRow(widget(), id);
  m_unbuilt[id] = QAccessible::registerAccessibleInterface(made);
  return made;
}

namespace TranscriptAccess {

// The factory serves the whole application, so it is installed on the first call and not again for
// further lists. Call this before anything asks for the list's interface, since Qt keeps the one
// it first made for an object.
void describe(QWidget* list, TranscriptView* view) {
  static const bool installed = [] {
    QAccessible::installFactory(describeList);
    return true;
  }();
  (void)installed;
  list->setProperty(kViewProperty, QVariant::fromValue<QObject*>(view));
}

void rowsChanged(QWidget* list) {
  // Spares the event when no assistive technology is listening. Otherwise it says that the
  // children changed, so that clients read them again.
  if (!QAccessible::isActive()) return;
  QAccessibleEvent event(list, QAccessible::ObjectReorder);
  QAccessible::updateAccessibility(&event);
}

}  // namespace TranscriptAccess

}  // namespace tovik

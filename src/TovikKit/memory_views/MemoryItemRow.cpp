#include "TovikKit/memory_views/MemoryItemRow.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QDateTime>
#include <QKeyEvent>
#include <QHBoxLayout>
#include <QLocale>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "AssistantCore/Text.h"
#include "TovikKit/chat/PreviewWindow.h"
#include "TovikKit/looks/MenuButtonAccess.h"
#include "TovikKit/looks/ArrowlessToolButton.h"
#include "TovikKit/memory_views/MemoryLook.h"

namespace tovik {

namespace {

QString remindText(MemoryDate at) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
  const QDateTime moment = QDateTime::fromMSecsSinceEpoch(ms);
  const QLocale locale = QLocale::system();
  return "Reminds you " + locale.toString(moment.date(), QLocale::LongFormat) + " " +
         locale.toString(moment.time(), QLocale::ShortFormat);
}

constexpr const char* kListName = "memoryList";

// Qt describes a QFrame as a frame, which screen readers take for a window of its own and go
// quiet inside; the row is an item of the list, the list a list.
QAccessibleInterface* listParts(const QString& className, QObject* object) {
  if (className == QLatin1String("tovik::MemoryItemRow")) {
    return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::ListItem);
  }
  if (className == QLatin1String("QWidget") && object->objectName() == QLatin1String(kListName)) {
    return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::List);
  }
  return nullptr;
}

void installListParts() {
  static const bool installed = (QAccessible::installFactory(listParts), true);
  (void)installed;
}

}  // namespace

void MemoryItemRow::describeList(QWidget* list) {
  installListParts();
  list->setObjectName(kListName);
}

MemoryItemRow::MemoryItemRow(MemoryWindowState& state, const MemoryItem& item, const ShownFile::KeptCopy& copy,
                             QObject* owner, QWidget* parent)
    : QFrame(parent), m_id(item.id) {
  installListParts();
  const MemoryWindowState::Row row = state.row(item);
  // A screen reader hears the words (their start) unless the row is locked.
  const std::string words = text::trimWhitespace(item.text);
  const QString heard =
      QString::fromStdString(row.locked || words.empty() ? item.name() : text::prefix(words, 80));
  setAccessibleName(heard);
  setObjectName("memoryRow");
  // The keyboard's stop only: a click leaves the focus where it was, as before.
  setFocusPolicy(Qt::TabFocus);

  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(10, 10, 10, 10);
  layout->setSpacing(8);

  auto* symbol = new SymbolView(row.symbol, row.accented ? Tone::accent : Tone::secondary, 18, this);
  layout->addWidget(symbol, 0, Qt::AlignTop);

  auto* column = new QVBoxLayout();
  column->setSpacing(6);
  layout->addLayout(column, 1);

  if (row.locked) {
    auto* line = new QHBoxLayout();
    line->setSpacing(8);
    auto* name = new ToneLabel(QString::fromStdString(item.name()), TextStyle::callout, Tone::primary, this);
    QFont font = name->font();
    font.setWeight(QFont::Medium);
    name->setFont(font);
    line->addWidget(name);
    auto* show = plainButton("Show", TextStyle::caption, this);
    show->setToolTip("Your password opens private items for ten minutes");
    show->setAccessibleName("Show " + QString::fromStdString(item.name()));
    connect(show, &QPushButton::clicked, this, [&state] { state.unlockPrivate(); });
    line->addWidget(show);
    line->addStretch(1);
    column->addLayout(line);
  } else {
    if (!row.text.empty()) {
      auto* text = new ToneLabel(QString::fromStdString(row.text), TextStyle::callout, Tone::primary, this);
      // A private item's words are never selectable: a selection reaches the clipboard (and the
      // X11 primary selection) for good, around the copy that clears itself.
      if (!item.isPrivate) text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
      text->setAccessibleName("Kept text");
      column->addWidget(text);
      if (row.isLong) {
        auto* more = plainButton(row.expanded ? "Show less" : "Show all", TextStyle::caption, this);
        connect(more, &QPushButton::clicked, this, [&state, id = item.id] { state.toggleShownInFull(id); });
        column->addWidget(more, 0, Qt::AlignLeft);
      }
    }
    if (copy && !item.files.empty()) {
      auto* chips = new QHBoxLayout();
      chips->setSpacing(6);
      // Each copy is decrypted and written off the main thread; the file's name shows meanwhile.
      for (const MemoryItem::File& file : item.files) {
        chips->addWidget(ShownFile::keptFile(
            item, file, 160, copy, owner, [&state] { return state.privateOpen(); },
            [](const Attachment& a) { PreviewWindow::show(a.path, a.name); }, this));
      }
      chips->addStretch(1);
      column->addLayout(chips);
    }
    if (row.history) {
      auto* history = plainButton(QString::fromStdString(*row.history), TextStyle::caption, this);
      history->setIcon(QIcon());
      connect(history, &QPushButton::clicked, this, [&state, item] { state.showHistory(item); });
      auto* line = new QHBoxLayout();
      line->setSpacing(4);
      line->addWidget(new SymbolView("clock.arrow.circlepath", Tone::accent, 12, this));
      line->addWidget(history);
      line->addStretch(1);
      column->addLayout(line);
    }
  }
  if (row.keptInMind) column->addWidget(new ToneLabel("Always kept in mind", TextStyle::caption2, Tone::secondary, this));
  if (row.privateBadge) {
    column->addWidget(new ToneLabel(QString::fromStdString(*row.privateBadge), TextStyle::caption2, Tone::secondary, this));
  }
  if (row.remindsAt) {
    auto* line = new QHBoxLayout();
    line->setSpacing(4);
    line->addWidget(new SymbolView("bell", Tone::accent, 12, this));
    line->addWidget(new ToneLabel(remindText(*row.remindsAt), TextStyle::caption2, Tone::accent, this), 1);
    column->addLayout(line);
  }

  if (row.pending) {
    auto* pending = new ToneLabel(QString::fromStdString(*row.pending), TextStyle::caption2, Tone::secondary, this);
    pending->setAccessibleName(QString::fromStdString(*row.pending));
    column->addWidget(pending);
  }

  m_actions = new ArrowlessToolButton(this);
  openMenuByAction(m_actions);
  // Named after its row: every row has one, and the name says which note it acts on.
  m_actions->setAccessibleName(QString::fromUtf8("Actions for \u201C") + heard + QString::fromUtf8("\u201D"));
  m_actions->setAccessibleDescription("Actions for this item");
  m_actions->setToolTip("Actions for this item");
  m_actions->setText("\u22EF");
  m_actions->setAutoRaise(true);
  m_actions->setPopupMode(QToolButton::InstantPopup);
  auto* menu = new QMenu(m_actions);
  // A menu is a window of its own: it takes the row's skin as it opens.
  connect(menu, &QMenu::aboutToShow, this, [this, menu] { Skinned::apply(menu, Skinned::of(this)); });
  const auto entries = state.menu(item);
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i + 1 == entries.size()) menu->addSeparator();
    const MemoryWindowState::MenuEntry& entry = entries[i];
    QAction* action = menu->addAction(QString::fromStdString(entry.title));
    action->setEnabled(entry.enabled);
    // Queued: the action may rebuild the list this row belongs to.
    connect(action, &QAction::triggered, this, [&state, item, owner, which = entry.action] {
      QTimer::singleShot(0, owner, [&state, item, which] { state.perform(which, item); });
    });
  }
  m_actions->setMenu(menu);
  layout->addWidget(m_actions, 0, Qt::AlignTop);
}

void MemoryItemRow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QColor fill = Skinned::primaryText(this);
  fill.setAlphaF(0.05);
  painter.setPen(Qt::NoPen);
  painter.setBrush(fill);
  const double radius = std::min(Skinned::of(this).radius, 8.0);
  painter.drawRoundedRect(QRectF(rect()), radius, radius);
  if (hasFocus()) {
    QPen ring(Skinned::accent(this), 2);
    painter.setPen(ring);
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), radius, radius);
  }
}

void MemoryItemRow::keyPressEvent(QKeyEvent* event) {
  const bool plain = !(event->modifiers() & ~Qt::KeypadModifier);
  switch (event->key()) {
    case Qt::Key_Up:
    case Qt::Key_Down:
      if (!plain) break;
      emit stepped(event->key() == Qt::Key_Up ? -1 : 1);
      return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Menu:
      if (!plain) break;
      openActions();
      return;
    case Qt::Key_F10:
      if (event->modifiers() != Qt::ShiftModifier) break;
      openActions();
      return;
    default: break;
  }
  QFrame::keyPressEvent(event);
}

void MemoryItemRow::openActions() {
  QMenu* menu = m_actions->menu();
  // Opened from the keyboard: its first entry is chosen, so it is read out and Return takes it.
  QTimer::singleShot(0, menu, [menu] {
    for (QAction* action : menu->actions()) {
      if (!action->isSeparator() && action->isEnabled()) {
        menu->setActiveAction(action);
        return;
      }
    }
  });
  m_actions->showMenu();
}

void MemoryItemRow::focusInEvent(QFocusEvent* event) {
  QFrame::focusInEvent(event);
  update();
  // Back from its actions menu: the row kept the focus all along, so Qt tells no screen reader;
  // it is told where the keyboard is again.
  if (event->reason() == Qt::PopupFocusReason) {
    QAccessibleEvent back(this, QAccessible::Focus);
    QAccessible::updateAccessibility(&back);
  }
}

void MemoryItemRow::focusOutEvent(QFocusEvent* event) {
  QFrame::focusOutEvent(event);
  update();
}

}  // namespace tovik

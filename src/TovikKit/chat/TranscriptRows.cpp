#include "TovikKit/chat/TranscriptRows.h"

#include <algorithm>

#include <QAccessible>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>

#include "TovikKit/chat/AttachmentChip.h"
#include "TovikKit/chat/Bubble.h"
#include "TovikKit/chat/LinkedTextView.h"
#include "TovikKit/chat/ReplyView.h"
#include "TovikKit/chat/ShownFile.h"
#include "TovikKit/chat/Symbols.h"
#include "TovikKit/chat/TranscriptStyle.h"
#include "TovikKit/chat/TranscriptView.h"
#include "TovikKit/looks/Skinned.h"
#include "TovikKit/transcript/ToolPhrases.h"
#include "TovikKit/looks/PlainText.h"

namespace tovik {

namespace {

// How far beyond the list's left edge a parked row's right edge is.
constexpr int kParkGap = 64;

// Every size hint kept of the widgets inside `row` goes. Widgets hold widgets only as their
// own children: the objects a text view's document is made of are not walked.
void dropChildHints(QWidget* row) {
  const QObjectList children = row->children();
  for (QObject* object : children) {
    if (!object->isWidgetType()) continue;
    static_cast<QWidget*>(object)->updateGeometry();
    dropChildHints(static_cast<QWidget*>(object));
  }
}

QSizePolicy wrapping(QSizePolicy::Policy horizontal) {
  QSizePolicy policy(horizontal, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  return policy;
}

class UserRow : public TranscriptRow {
 public:
  UserRow(TranscriptView& view, QWidget* parent) : TranscriptRow(parent), m_view(view) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->addSpacerItem(new QSpacerItem(kLead, 0, QSizePolicy::MinimumExpanding, QSizePolicy::Minimum));
    // Drawn rather than an emoji, which a desktop without a colour emoji font shows as a box.
    m_mic = new QLabel(this);
    m_mic->setPixmap(Symbols::icon("mic.fill", Skinned::secondaryText(this), 12).pixmap(12, 12));
    m_mic->setAccessibleName(QStringLiteral("Spoken"));
    m_mic->setToolTip(QStringLiteral("Spoken"));
    row->addWidget(m_mic);
    m_bubble = new BubbleFrame(true, this);
    m_bubble->setSizePolicy(wrapping(QSizePolicy::Preferred));
    row->addWidget(m_bubble);
    setSizePolicy(wrapping(QSizePolicy::Preferred));
  }

  void show(const TranscriptItem& item, bool, bool, bool force) override {
    m_mic->setVisible(item.spoken);
    const auto* user = std::get_if<TranscriptItem::User>(&item.kind);
    const std::vector<std::string> withheld = user ? user->withheld : std::vector<std::string>{};
    const std::vector<std::string> checking = user ? user->checking : std::vector<std::string>{};
    if (m_built && !force && item.text == m_text && item.attachments == m_attachments && withheld == m_withheld &&
        checking == m_checking) {
      return;
    }
    const bool chipsChanged = !m_built || force || item.attachments != m_attachments || withheld != m_withheld ||
                              checking != m_checking;
    m_built = true;
    m_text = item.text;
    m_attachments = item.attachments;
    m_withheld = withheld;
    m_checking = checking;
    if (chipsChanged) {
      m_remade = m_remade || !m_chips.empty() || !item.attachments.empty();
      for (QWidget* chip : m_chips) delete chip;
      m_chips.clear();
      TranscriptView* v = &m_view;
      for (const Attachment& a : item.attachments) {
        const bool unsure = std::ranges::find(checking, a.path) != checking.end();
        auto* chip = new AttachmentChip(
            a, kShownFileSide, true, [v, a, unsure] { if (!unsure) v->showLarge(a.path, a.name); }, nullptr, m_bubble);
        if (std::ranges::find(withheld, a.path) != withheld.end()) chip->setWithheld();
        else if (unsure) chip->setShut(QStringLiteral("Shown once it is checked for private words."));
        m_bubble->column()->insertWidget(static_cast<int>(m_chips.size()), chip, 0, Qt::AlignRight);
        m_chips.push_back(chip);
      }
    }
    // Files alone have no text view; otherwise the row keeps its text view, and a row taken
    // from the pool only gets new text.
    if (item.text.empty()) {
      delete m_textView;
      m_textView = nullptr;
      return;
    }
    if (!m_textView) {
      m_remade = true;
      m_textView = new LinkedTextView(m_bubble);
      // Described, not named: a screen reader says a name in place of the words.
      m_textView->setAccessibleDescription(QStringLiteral("Your message"));
      m_bubble->column()->addWidget(m_textView);
    } else {
      // The view keeps the least height of the text it showed until it is resized, which a
      // row reused at the same size never is: a shorter text would keep the old height.
      m_textView->setMinimumHeight(0);
    }
    // Its layouts would measure a view that showed a shorter text at that text's width when the
    // row is shown: their hints of it go now.
    if (m_plannedWidth > 0 && m_textView->setWidthHintForOtherText(textRoom())) dropChildHints(this);
    std::vector<ReplyContent::Piece> pieces;
    ReplyContent::Paragraph p;
    p.runs = ReplyContent::plainText(item.text, m_view.linkContext());
    pieces.emplace_back(std::move(p));
    ReplyView::style(*m_textView, pieces, false, m_view);
  }

 private:
  // The text's width when it wraps: the row less the least space beside the bubble, the
  // microphone mark and the bubble's padding.
  int textRoom() const {
    auto* row = static_cast<QHBoxLayout*>(layout());
    const QMargins outer = row->contentsMargins();
    const QMargins pad = m_bubble->column()->contentsMargins();
    // A layout puts no spacing beside a spacer.
    int room = m_plannedWidth - outer.left() - outer.right() - kLead - pad.left() - pad.right();
    if (!m_mic->isHidden()) room -= m_mic->sizeHint().width() + row->spacing();
    return std::max(room, 1);
  }

  static constexpr int kLead = 40;  // the least space before the bubble
  TranscriptView& m_view;
  QLabel* m_mic;
  BubbleFrame* m_bubble;
  std::vector<QWidget*> m_chips;
  LinkedTextView* m_textView = nullptr;
  std::string m_text;
  std::vector<Attachment> m_attachments;
  std::vector<std::string> m_withheld;
  std::vector<std::string> m_checking;
  bool m_built = false;
};

class AssistantRow : public TranscriptRow {
 public:
  AssistantRow(TranscriptView& view, QWidget* parent) : TranscriptRow(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    // The row is as tall as its bubble (the transcript gives it its height for its width);
    // the face and the bubble keep to its top. The face's column keeps its width with the
    // face hidden; a layout rather than a widget, which every scroll step would paint.
    auto* slot = new QVBoxLayout();
    slot->setContentsMargins(0, BubbleLook::faceGap(Skinned::of(&view).density), 0, 0);
    slot->setSpacing(0);
    m_face = new BubbleFace(false, this);
    slot->addWidget(m_face);
    slot->addSpacerItem(new QSpacerItem(BubbleFace::kSize, 0, QSizePolicy::Fixed, QSizePolicy::Expanding));
    row->addLayout(slot);
    m_bubble = new BubbleFrame(false, this);
    m_bubble->setSizePolicy(wrapping(QSizePolicy::Preferred));
    m_reply = new ReplyView(view, m_bubble);
    m_bubble->column()->addWidget(m_reply);
    row->addWidget(m_bubble, 0, Qt::AlignTop);
    row->addSpacerItem(new QSpacerItem(kTrail, 0, QSizePolicy::MinimumExpanding, QSizePolicy::Minimum));
    setSizePolicy(wrapping(QSizePolicy::Preferred));
    setAccessibleName(QStringLiteral("Reply"));
    // A streaming reply grows at its bottom: what it showed stays where it is.
    setAttribute(Qt::WA_StaticContents);
  }

  void show(const TranscriptItem& item, bool face, bool done, bool force) override {
    m_face->setVisible(face);
    // Every reply is asked on every change of the chat; only a changed one is read again.
    // The row shows only the shown part and whether more follows: it keeps and compares no
    // more than that, so a flood past the shown part costs it nothing.
    const std::string_view shown = ReplyView::shownPart(item.text);
    const bool cut = shown.size() < item.text.size();
    if (!force && m_shown && shown == m_text && cut == m_cut && done == m_done) return;
    m_shown = true;
    m_text.assign(shown);
    m_cut = cut;
    m_done = done;
    if (m_plannedWidth > 0) {
      // The bubble's share when its text wraps: the row less the face's column, the least
      // space after the bubble and the bubble's padding; the spacing before the bubble only
      // while the face shows (a layout puts none after a column with nothing shown).
      auto* row = static_cast<QHBoxLayout*>(layout());
      const QMargins pad = m_bubble->column()->contentsMargins();
      const int gap = m_face->isHidden() ? 0 : row->spacing();
      m_reply->setWidthHint(std::max(1, m_plannedWidth - BubbleFace::kSize - gap - kTrail - pad.left() - pad.right()));
    }
    if (m_reply->show(item, done, force)) dropChildHints(this);
    if (m_reply->takeMade()) m_remade = true;
  }

  ReplyView* reply() const { return m_reply; }

 private:
  static constexpr int kTrail = 16;  // the least space after the bubble
  BubbleFace* m_face;
  BubbleFrame* m_bubble;
  ReplyView* m_reply;
  std::string m_text;  // the shown part
  bool m_cut = false;
  bool m_done = false;
  bool m_shown = false;
};

class NoticeRow : public TranscriptRow {
 public:
  NoticeRow(TranscriptView& view, QWidget* parent) : TranscriptRow(parent), m_view(view) {
    m_row = new QHBoxLayout(this);
    m_row->setContentsMargins(8, 8, 8, 8);
    m_row->setSpacing(8);
    auto* mark = new QLabel(this);
    mark->setPixmap(Symbols::icon("exclamationmark.triangle", TranscriptStyle::orange(), 14).pixmap(14, 14));
    m_row->addWidget(mark, 0, Qt::AlignTop);
    m_text = new QLabel(this);
    m_text->setTextFormat(Qt::PlainText);
    m_text->setWordWrap(true);
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_row->addWidget(m_text, 1, Qt::AlignTop);
    setSizePolicy(wrapping(QSizePolicy::Preferred));
    setAccessibleName(QStringLiteral("Notice"));
  }

  void show(const TranscriptItem& item, bool, bool, bool force) override {
    m_text->setText(QString::fromStdString(ReplyContent::shown(item.text)));
    const auto* notice = std::get_if<TranscriptItem::Notice>(&item.kind);
    const std::optional<NoticeAction> action = notice ? notice->action : std::nullopt;
    if (m_built && !force && action == m_action) return;
    m_built = true;
    m_action = action;
    delete m_button;
    m_button = noticeButton(action, m_view, this);
    if (m_button) m_row->addWidget(m_button, 0, Qt::AlignTop);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 8, 8);
    painter.fillPath(path, TranscriptStyle::orange(0.1));
  }

 private:
  TranscriptView& m_view;
  QHBoxLayout* m_row;
  QLabel* m_text;
  QPushButton* m_button = nullptr;
  std::optional<NoticeAction> m_action;
  bool m_built = false;
};

}  // namespace

void TranscriptRow::park() {
  if (!m_parked) {
    m_parked = true;
    // Away first: what disabling repaints is then out of sight.
    move(-width() - kParkGap, y());
    // The window's own: one not active gives it back where it was left.
    const QWidget* focus = window()->focusWidget();
    if (focus && isAncestorOf(focus)) {
      setEnabled(false);
      m_disabled = true;
    }
    if (QAccessible::isActive()) {
      QAccessibleEvent hidden(this, QAccessible::ObjectHide);
      QAccessible::updateAccessibility(&hidden);
    }
  }
  // Parked already, again: what it was given meanwhile (a file's chip made again) takes none.
  for (QWidget* widget : findChildren<QWidget*>()) {
    if (widget->focusPolicy() & Qt::TabFocus) {
      m_keyboard.emplace_back(widget, widget->focusPolicy());
      widget->setFocusPolicy(Qt::NoFocus);
    }
  }
}

void TranscriptRow::unpark() {
  if (isHidden()) {
    // New: shown once, where it draws nothing until it is placed.
    move(-width() - kParkGap, y());
    setVisible(true);
  }
  if (!m_parked) return;
  m_parked = false;
  // What was given another way to take the keyboard while parked keeps it.
  for (auto& [widget, policy] : m_keyboard) {
    if (widget && widget->focusPolicy() == Qt::NoFocus) widget->setFocusPolicy(policy);
  }
  m_keyboard.clear();
  if (std::exchange(m_disabled, false)) setEnabled(true);
  if (QAccessible::isActive()) {
    QAccessibleEvent shown(this, QAccessible::ObjectShow);
    QAccessible::updateAccessibility(&shown);
  }
}

bool TranscriptRow::event(QEvent* event) {
  if (event->type() == QEvent::LayoutRequest) m_relaidOut = true;
  return QWidget::event(event);
}

TranscriptRow* TranscriptRow::make(const TranscriptItem& item, TranscriptView& view, QWidget* parent) {
  if (std::holds_alternative<TranscriptItem::User>(item.kind)) return new UserRow(view, parent);
  if (std::holds_alternative<TranscriptItem::Assistant>(item.kind)) return new AssistantRow(view, parent);
  if (std::holds_alternative<TranscriptItem::Notice>(item.kind)) return new NoticeRow(view, parent);
  return nullptr;
}

QString noticeButtonTitle(const std::optional<NoticeAction>& action, TranscriptView& view) {
  if (!action) return {};
  // A button that would open nothing is left out; the sentence says what to do.
  if (const PrivacyPane* pane = action->privacyPane();
      pane && !(view.parts().opensPrivacy && view.parts().opensPrivacy(*pane))) {
    return {};
  }
  return std::visit(
      [](const auto& value) -> QString {
        using T = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<T, NoticeAction::OpenPrivacy>) return QStringLiteral("Open Settings");
        if constexpr (std::is_same_v<T, NoticeAction::Retry>) return QStringLiteral("Retry");
        if constexpr (std::is_same_v<T, NoticeAction::ContinueTurn>) return QStringLiteral("Continue");
        if constexpr (std::is_same_v<T, NoticeAction::OpenSettings>) return QStringLiteral("Open Settings");
        if constexpr (std::is_same_v<T, NoticeAction::ShowInFolder>) return QStringLiteral("Show in Folder");
        return QStringLiteral("New Conversation");
      },
      action->value());
}

QPushButton* noticeButton(const std::optional<NoticeAction>& action, TranscriptView& view, QWidget* parent) {
  const QString title = noticeButtonTitle(action, view);
  if (title.isEmpty()) return nullptr;
  auto* button = new QPushButton(title, parent);
  button->setAccessibleName(title);
  button->setAutoDefault(false);
  TranscriptView* v = &view;
  const NoticeAction a = *action;
  QObject::connect(button, &QPushButton::clicked, button, [v, a] {
    if (v->parts().noticeAction) v->parts().noticeAction(a);
  });
  return button;
}

TranscriptWorkingRow::TranscriptWorkingRow(TranscriptView& view, QWidget* parent) : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  row->addWidget(new BubbleFace(true, this), 0, Qt::AlignVCenter);
  auto* bubble = new BubbleFrame(false, this);
  auto* inside = new QWidget(bubble);
  auto* line = new QHBoxLayout(inside);
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(8);
  line->addWidget(new BubbleTypingDots(inside), 0, Qt::AlignVCenter);
  m_mark = new QLabel(inside);
  m_mark->hide();
  line->addWidget(m_mark, 0, Qt::AlignVCenter);
  m_phrase = PlainText::label({}, inside);
  m_phrase->setFont(Skinned::textFont(TextStyle::caption, m_phrase->font()));
  QPalette p = m_phrase->palette();
  p.setColor(QPalette::WindowText, Skinned::secondaryText(&view));
  m_phrase->setPalette(p);
  m_phrase->hide();
  line->addWidget(m_phrase, 0, Qt::AlignVCenter);
  bubble->column()->addWidget(inside);
  row->addWidget(bubble, 0, Qt::AlignVCenter);
  row->addStretch(1);
  setAccessibleName(QStringLiteral("Working"));
}

void TranscriptWorkingRow::show(const std::vector<TranscriptItem>& items, const std::vector<std::string>& connections) {
  const auto tool = ToolPhrases::running(items);
  m_phrase->setVisible(tool.has_value());
  m_mark->setVisible(tool.has_value());
  if (!tool) {
    m_phrase->clear();
    m_mark->clear();
    return;
  }
  // The tool's symbol is drawn: as an emoji, a desktop without a colour emoji font shows a box.
  const QColor ink = m_phrase->palette().color(QPalette::WindowText);
  m_mark->setPixmap(Symbols::icon(ToolPhrases::symbol(*tool, connections), ink, 12).pixmap(12, 12));
  m_phrase->setText(QString::fromStdString(ReplyContent::shown(ToolPhrases::phrase(*tool, connections))));
}

QString TranscriptWorkingRow::phrase() const { return m_phrase->isHidden() ? QString() : m_phrase->text(); }

}  // namespace tovik

/*
 * Lays an assistant's reply out as a column of text and code blocks, a Show All row when it is
 * cut, its files and the memory items it used. show runs again for each change:
 * ReplyContent::build tells from m_built how many pieces of a block are already shown, and block
 * views are kept as long as their kinds match. Files are rebuilt, and found items looked up again,
 * only when their list differs from the last one or `force` is given. Look-ups answer later, so
 * showFound counts them and drops an answer that a newer one has overtaken.
 */
#include "TovikKit/chat/ReplyView.h"

#include <QPointer>
#include <map>

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "TovikKit/chat/Bubble.h"
#include "TovikKit/chat/LinkedTextView.h"
#include "TovikKit/chat/LongTextWindow.h"
#include "TovikKit/chat/ShownFile.h"
#include "TovikKit/chat/Symbols.h"
#include "TovikKit/chat/TranscriptView.h"
#include "TovikKit/looks/PlainText.h"
#include "TovikKit/session/ChatRun.h"
#include "TovikKit/looks/Skinned.h"

namespace tovik {

namespace {

using namespace ReplyContent;

// Comes off the width hint twice, once for each side: a hint of 400 leaves 384 for the code's
// text.
constexpr int kCodePad = 8;

// A code block: its text padded by 8 on a faint box with corners of the skin's radius, at
// most 6.
class CodeBox : public QWidget {
 public:
  explicit CodeBox(QWidget* parent) : QWidget(parent), text(new LinkedTextView(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(kCodePad, kCodePad, kCodePad, kCodePad);
    layout->addWidget(text);
    setAccessibleName(QStringLiteral("Code"));
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
  }
  // A child of the box, which owns it; ReplyView reaches through the box to style it and set its
  // width.
  LinkedTextView* text;

 protected:
  void paintEvent(QPaintEvent*) override { BubbleLook::paintCard(this, 6.0, 0.07); }
};

// The symbol of a memory item in lists: private, pinned, else by where it came from.
std::string_view symbolOf(const MemoryItem& item) {
  // The order decides: an item that is both private and pinned gets the lock.
  if (item.isPrivate) return "lock.fill";
  if (item.pinned) return "pin.fill";
  switch (item.source) {
    case MemoryItem::Source::typed:
    case MemoryItem::Source::chat: return item.files.empty() ? "note.text" : "paperclip";
    case MemoryItem::Source::spoken: return "mic";
    case MemoryItem::Source::pasted: return "doc.on.clipboard";
    case MemoryItem::Source::digest: return "book.closed";
    case MemoryItem::Source::transcript:
    case MemoryItem::Source::turn: return "text.bubble";
  }
  // Taken for a source that no case above names.
  return "note.text";
}

}  // namespace

ReplyView::ReplyView(TranscriptView& view, QWidget* parent) : QWidget(parent), m_view(view), m_column(new QVBoxLayout(this)) {
  m_column->setContentsMargins(0, 0, 0, 0);
  m_column->setSpacing(6);
  // Draws nothing of its own: growing, only its new part needs drawing.
  setAttribute(Qt::WA_StaticContents);
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  // Lets the layout ask how high the reply is at a given width, which wrapped text needs.
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

std::string_view ReplyView::shownPart(std::string_view text) {
  if (text.size() <= kShownBytes) return text;
  // In UTF-8 the later bytes of a character have the form 10xxxxxx, which the mask below finds. If
  // a three-byte character starts at 99,999, the byte at 100,000 is one of these, so the cut steps
  // back to 99,999 and leaves the character out whole. Reading at the limit is within bounds
  // because the text is longer.
  size_t end = kShownBytes;
  // Back to the first byte of the character the limit falls in.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

void ReplyView::style(LinkedTextView& text, std::vector<Piece> pieces, bool code, TranscriptView& view, size_t after) {
  LinkedTextView::Style style;
  const Skin& skin = Skinned::of(&view);
  style.font = code ? LinkedTextStyle::font(12, SkinDesign::mono) : LinkedTextStyle::font(13, skin.design);
  style.color = Skinned::primaryText(&view);
  style.linkColor = BubbleLook::accent(&view);
  style.code = code;
  TranscriptView* v = &view;
  text.setContent(
      std::move(pieces), style, [v](const std::string& address) { return v->tip(address); },
      [v](const std::string& address) { v->follow(address); }, after);
}

std::vector<LinkedTextView*> ReplyView::textViews() const {
  std::vector<LinkedTextView*> out;
  for (QWidget* w : m_blockViews) {
    if (auto* box = dynamic_cast<CodeBox*>(w)) {
      out.push_back(box->text);
    } else {
      // show puts only CodeBoxes and LinkedTextViews into the list, so what is not the first is
      // the second. A new kind of block view must be added here too.
      out.push_back(static_cast<LinkedTextView*>(w));
    }
  }
  return out;
}

bool ReplyView::show(const TranscriptItem& item, bool done, bool force) {
  bool otherWidth = false;
  // A row taken from the pool shows another item: nothing of the earlier one is reused.
  if (force) m_built = {};
  // Kept for Show All, whose click comes later and looks the reply up by this id.
  m_itemID = item.id();
  // A view into item.text and not a copy; its size differs from the text's only when something was
  // cut off.
  const std::string_view shown = shownPart(item.text);
  const bool cut = shown.size() < item.text.size();
  // Of each block, only the pieces that changed: the first `m_built.same` are shown already.
  // A reply still arriving is read in stretches never shown alone again: their links are not kept.
  Reply reply = ReplyContent::build(shown, done, m_view.linkContext(done), m_built, true);
  // Blocks: keep each view whose kind still matches; drop the rest.
  size_t keep = 0;
  while (keep < m_blockViews.size() && keep < reply.blocks.size() && m_blockKinds[keep] == reply.blocks[keep].kind) ++keep;
  // The kept views are a run from the start: if prose, code, prose becomes prose, prose, only the
  // first stays, and the second is made anew. Deleting a widget also takes it out of the column.
  for (size_t i = keep; i < m_blockViews.size(); ++i) delete m_blockViews[i];
  m_blockViews.resize(keep);
  m_blockKinds.resize(keep);
  for (size_t i = 0; i < reply.blocks.size(); ++i) {
    Block& block = reply.blocks[i];
    const bool code = block.kind == Block::Kind::code;
    // How many leading pieces of this block its view already shows; a block that m_built has no
    // count for is treated as all new.
    size_t same = i < m_built.same.size() ? m_built.same[i] : 0;
    if (i >= m_blockViews.size()) {
      QWidget* made = code ? static_cast<QWidget*>(new CodeBox(this)) : new LinkedTextView(this);
      m_made = true;
      if (m_widthHint > 0) {
        (code ? static_cast<CodeBox*>(made)->text : static_cast<LinkedTextView*>(made))->setWidthHint(m_widthHint - (code ? 2 * kCodePad : 0));
      }
      // The block views fill the first places of the column, so an index in m_blockViews is also a
      // place in the layout. The rows inserted further down rely on this.
      m_column->insertWidget(static_cast<int>(i), made);
      m_blockViews.push_back(made);
      m_blockKinds.push_back(block.kind);
      // A new view shows nothing yet: all of the block.
      if (same > 0) block.pieces = ReplyContent::piecesOf(m_built, i);
      // The pieces now start at the block's beginning, so style must not skip any.
      same = 0;
    }
    // A view shown the same pieces keeps all it shows.
    LinkedTextView* text = code ? static_cast<CodeBox*>(m_blockViews[i])->text : static_cast<LinkedTextView*>(m_blockViews[i]);
    // Reused for another reply, it is laid out where it will be placed.
    if (force && m_widthHint > 0 && text->setWidthHintForOtherText(m_widthHint - (code ? 2 * kCodePad : 0))) otherWidth = true;
    text->setGrowing(!done);
    // block.pieces holds only what follows the first `same` pieces, so both have to be passed on
    // together.
    style(*text, std::move(block.pieces), code, m_view, same);
  }
  if (cut && !m_more) {
    m_more = new QWidget(this);
    m_made = true;
    auto* row = new QHBoxLayout(m_more);
    row->setContentsMargins(0, 0, 0, 0);
    auto* note = PlainText::label("This reply is too long to show here whole.", m_more);
    note->setWordWrap(true);
    note->setFont(Skinned::textFont(TextStyle::caption, note->font()));
    auto* all = new QPushButton("Show All", m_more);
    all->setAccessibleName("Show the whole reply");
    all->setAutoDefault(false);
    connect(all, &QPushButton::clicked, this, [this] {
      // The reply as it stands now, from the chat: the row keeps no copy of megabytes.
      const TranscriptItem* now = m_view.parts().chat ? m_view.parts().chat->item(m_itemID) : nullptr;
      // The chat may be gone or no longer have this reply; the click then does nothing.
      if (!now) return;
      auto* window = new LongTextWindow("Reply", QString::fromStdString(now->text), this);
      window->show();
    });
    row->addWidget(note, 1);
    row->addWidget(all, 0, Qt::AlignTop);
    m_column->insertWidget(static_cast<int>(m_blockViews.size()), m_more);
  } else if (!cut && m_more) {
    delete m_more;
    m_more = nullptr;
  }
  // The list is compared as a whole, so one changed entry rebuilds every file. An unchanged list
  // keeps its widgets, and what they have loaded, while the reply streams.
  if (force || !m_shown || reply.files != m_shownFiles) {
    delete m_files;
    m_files = nullptr;
    if (!reply.files.empty()) {
      m_files = new QWidget(this);
      auto* column = new QVBoxLayout(m_files);
      column->setContentsMargins(0, 0, 0, 0);
      column->setSpacing(6);
      for (const auto& shown : reply.files) {
        // make answers null for a file that cannot be shown, and the column simply goes without
        // it.
        if (QWidget* w = ShownFile::make(shown, m_view, m_files)) column->addWidget(w, 0, Qt::AlignLeft);
      }
      m_column->insertWidget(static_cast<int>(m_blockViews.size()), m_files);
    }
    m_shownFiles = std::move(reply.files);
  }
  // Compared before the next line moves the new list into m_used; afterwards the difference could
  // no longer be seen. m_shown makes the first call count as a change even with an empty list.
  const bool usedChanged = !m_shown || reply.used != m_used;
  m_used = std::move(reply.used);
  m_shown = true;
  if (force || usedChanged) showFound(item.id());
  return otherWidth;
}

void ReplyView::showFound(const std::string& replyID) {
  const auto& parts = m_view.parts();
  // Asked again, an earlier answer still on its way is dropped.
  const uint64_t ask = ++m_foundAsk;
  // Goes through the other overload even with nothing to look up, because that removes items shown
  // before. The counter has already moved, so a late answer cannot bring them back.
  if (!parts.memoryItems || m_used.empty()) {
    showFound(replyID, {});
    return;
  }
  QPointer<ReplyView> self(this);
  parts.memoryItems(m_used, [self, ask, replyID, ids = m_used](std::vector<std::optional<MemoryItem>> answers) {
    // The row may be gone when the answer comes, and the counter lives in the row, so `self` is
    // tested first.
    if (!self || self->m_foundAsk != ask) return;
    std::map<std::string, MemoryItem> byID;
    // Answers belong to ids by position. The loop stops at the shorter of the two lists, and an id
    // without an item is left out.
    for (size_t i = 0; i < ids.size() && i < answers.size(); ++i) {
      if (answers[i]) byID.emplace(ids[i], std::move(*answers[i]));
    }
    self->showFound(replyID, ReplyContent::found(ids, [&byID](const std::string& id) -> std::optional<MemoryItem> {
                      const auto it = byID.find(id);
                      if (it == byID.end()) return std::nullopt;
                      return it->second;
                    }));
  });
}

void ReplyView::showFound(const std::string& replyID, const std::vector<MemoryItem>& items) {
  std::string state;
  for (const auto& item : items) {
    // One line for each item describes what would be drawn: an open item i1 named Notes gives
    // "i1+Notes", a closed one "i1-Notes". Opening or closing an item changes its sign, and so
    // leads to a rebuild.
    state += item.id + (m_view.foundIsOpen(ReplyContent::foundKey(replyID, item.id)) ? "+" : "-") + item.name() + "\n";
  }
  // The same state keeps the widgets as they stand, which spares a rebuild when a look-up brings
  // nothing new.
  if (m_found && state == m_foundState) return;
  m_foundState = state;
  delete m_found;
  m_found = nullptr;
  // Returns after the old section is deleted, so a reply that uses nothing has no caption left
  // over.
  if (items.empty()) return;
  m_found = new QWidget(this);
  auto* column = new QVBoxLayout(m_found);
  column->setContentsMargins(0, 4, 0, 0);
  column->setSpacing(4);
  column->addWidget(BubbleLook::caption(QStringLiteral("Found"), m_found));
  for (const auto& item : items) {
    // Made from both ids, so the same item can be open under one reply and closed under another.
    const std::string key = ReplyContent::foundKey(replyID, item.id);
    const bool open = m_view.foundIsOpen(key);
    auto* button = new QToolButton(m_found);
    button->setAutoRaise(true);
    button->setText(QString::fromStdString(item.name()));
    button->setIcon(Symbols::icon(symbolOf(item), Skinned::secondaryText(this), 14));
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setFont(Skinned::textFont(TextStyle::callout, button->font()));
    button->setToolTip(open ? QStringLiteral("Hide it") : QStringLiteral("Show it here"));
    button->setAccessibleName(QString::fromStdString(item.name()));
    TranscriptView* v = &m_view;
    // The click only reports to the transcript view, which foundIsOpen asks; this section changes
    // when showFound runs again.
    connect(button, &QToolButton::clicked, this, [v, key] { v->toggleFound(key); });
    column->addWidget(button, 0, Qt::AlignLeft);
    if (open) {
      // itemCard asks about private items itself, so an open entry may still show only the closed
      // row.
      column->addWidget(ShownFile::itemCard(item, m_view, m_found));
    }
  }
  m_column->addWidget(m_found);
}

}  // namespace tovik

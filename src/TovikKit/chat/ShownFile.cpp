/*
 * Builds the widgets a reply shows for files on disk, files kept with memory items and whole
 * memory items. make answers a file on disk with its chip at once; for the other two it returns a
 * slot with a placeholder, filled or hidden when the item look-up answers. Whether private items
 * are open is asked when that answer lands, and keptFile asks again when its copy of a file
 * arrives. Those answers hold QPointers to the slot and to the view, since either can go while
 * they are on their way.
 */
#include "TovikKit/chat/ShownFile.h"

#include <QFileInfo>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <filesystem>
#include <utility>

#include "Intake/PrivateWords.h"
#include "TovikKit/chat/AttachmentChip.h"
#include "TovikKit/chat/Bubble.h"
#include "TovikKit/chat/Symbols.h"
#include "TovikKit/chat/TranscriptView.h"
#include "TovikKit/looks/PrivateSelections.h"
#include "TovikKit/looks/Skinned.h"
#include "TovikKit/memory/OffMain.h"
#include "TovikKit/transcript/MemoriesFileSource.h"

namespace tovik {

namespace {

// The lower-cased extension of a path's last component.
std::string extensionOf(const std::string& path) {
  // Takes what follows the last dot: /a/b.tar.PDF gives "pdf", and a name without a dot gives an
  // empty string.
  return QFileInfo(QString::fromStdString(path)).suffix().toLower().toStdString();
}

QLabel* caption(const QString& text, QWidget* parent) {
  QLabel* label = BubbleLook::caption(text, parent);
  label->setWordWrap(true);
  return label;
}

// A private item's line: the drawn lock (no font on every desktop has the lock's emoji), then
// its words. Answers the line and its label.
std::pair<QWidget*, QLabel*> lockLine(const QString& text, QWidget* parent) {
  auto* line = new QWidget(parent);
  auto* row = new QHBoxLayout(line);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(4);
  QLabel* words = caption(text, line);
  auto* lock = new QLabel(line);
  // As high as a line of the words, so that the lock stands level with the first line when the
  // words wrap.
  const int side = QFontMetrics(words->font()).height();
  lock->setPixmap(Symbols::icon("lock.fill", Skinned::secondaryText(parent), side).pixmap(side, side));
  lock->setAccessibleName("Private");
  row->addWidget(lock, 0, Qt::AlignTop);
  row->addWidget(words, 1);
  // The label is answered along with the line so that privateShut can give it another font.
  return {line, words};
}

// Where a kept file's chip goes under a reply.
QWidget* keptSlot(const MemoryItem& item, const MemoryItem::File& file, TranscriptView& view, QWidget* parent) {
  TranscriptView* v = &view;
  // The gate is passed on as a question and not as its answer, because keptFile asks it once the
  // copy has landed. A view without privateOpen counts as closed.
  return ShownFile::keptFile(
      item, file, kShownFileSide, view.parts().keptCopy, v,
      [v] { return v->parts().privateOpen && v->parts().privateOpen(); },
      [v](const Attachment& a) { v->showLarge(a.path, a.name); }, parent);
}

// The card of a whole memory item: the lock line of a private item, its text, its files.
class ItemCard : public QWidget {
 public:
  // Shows the item in full and checks no gate of its own, so callers must do that first, as make
  // and itemCard do.
  ItemCard(const MemoryItem& item, TranscriptView& view, QWidget* parent) : QWidget(parent) {
    setAccessibleName(QString::fromStdString(item.name()));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(8, 8, 8, 8);
    column->setSpacing(6);
    if (item.isPrivate) {
      column->addWidget(lockLine(QString::fromStdString(item.name()) + QStringLiteral(" \u00B7 ") +
                                     QString::fromUtf8(PrivateWords::shownHere.data(),
                                                       static_cast<int>(PrivateWords::shownHere.size())),
                                 this)
                            .first);
    }
    if (!item.text.empty()) {
      auto* text = new QLabel(QString::fromStdString(item.text), this);
      // Without this the label would guess the format and could read markup in the item's text as
      // rich text.
      text->setTextFormat(Qt::PlainText);
      text->setWordWrap(true);
      text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
      text->setFont(Skinned::textFont(TextStyle::callout, text->font()));
      if (item.isPrivate) PrivateSelections::watch(text);
      column->addWidget(text);
    }
    // With no way to make a copy, the card shows the item's text and leaves its files out.
    if (view.parts().keptCopy) {
      for (const auto& file : item.files) column->addWidget(keptSlot(item, file, view, this), 0, Qt::AlignLeft);
    }
  }

 protected:
  void paintEvent(QPaintEvent*) override { BubbleLook::paintCard(this, 8.0, 0.06); }
};

// The placeholder's row, on the same card as a shown item.
class PrivateShut : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override { BubbleLook::paintCard(this, 8.0, 0.06); }
};

}  // namespace

namespace ShownFile {

void copyOffMain(std::shared_ptr<Memories> memories, std::filesystem::path folder, const std::string& item,
                 const std::string& file, const std::string& assistant, QPointer<QObject> context,
                 std::function<void(std::optional<Attachment>)> done) {
  runDetached<std::optional<Attachment>>(
      std::move(context),
      [memories = std::move(memories), folder = std::move(folder), item, file, assistant] {
        MemoriesFileSource source(*memories);
        return ReplyFiles::attachment(item, file, assistant, source, folder);
      },
      std::move(done));
}

QWidget* keptFile(const MemoryItem& item, const MemoryItem::File& file, double side, const KeptCopy& copy,
                  QPointer<QObject> context, std::function<bool()> privateOpen,
                  std::function<void(const Attachment&)> open, QWidget* parent) {
  auto* slot = new QWidget(parent);
  auto* line = new QVBoxLayout(slot);
  line->setContentsMargins(0, 0, 0, 0);
  QLabel* waiting = caption(QString::fromStdString(file.name), slot);
  waiting->setTextFormat(Qt::PlainText);
  waiting->setAccessibleName(QString::fromStdString(file.name));
  waiting->setAccessibleDescription(QStringLiteral("Loading"));
  // The name takes the width the chip will have, as `side` is passed to both.
  waiting->setFixedWidth(static_cast<int>(side));
  line->addWidget(waiting);
  QPointer<QWidget> here(slot);
  // Only this flag goes into the callback and not the item, whose reference need not hold until
  // the copy arrives.
  const bool isPrivate = item.isPrivate;
  copy(item.id, file.id, item.assistant,
       [here, context, isPrivate, side, privateOpen = std::move(privateOpen),
        open = std::move(open)](std::optional<Attachment> made) {
         // Asked at landing because private items may have closed while the copy was made. Once
         // the context is gone this is false for every item.
         const bool shown = context && (!isPrivate || (privateOpen && privateOpen()));
         // Stands before the test for a vanished slot, so that a private copy which may not be
         // shown is removed even when no row is left. The error code keeps a failed removal from
         // throwing.
         if (made && isPrivate && !shown) {
           std::error_code ignored;
           std::filesystem::remove(made->path, ignored);
         }
         if (!here || !context) return;
         // No copy, or one that may not be shown: the slot is hidden and takes no room in the
         // layout.
         if (!made || !shown) {
           here->hide();
           return;
         }
         for (QWidget* old : here->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
           // deleteLater waits for the event loop; hiding first keeps the old label from standing
           // beside the chip until then.
           old->hide();
           old->deleteLater();
         }
         // The chip's click needs the attachment long after `made` has ended, so the lambda keeps
         // this copy.
         const Attachment a = *made;
         here->layout()->addWidget(new AttachmentChip(a, side, true, [open, a] { if (open) open(a); }, nullptr, here));
       });
  return slot;
}

QWidget* privateShut(const MemoryItem& item, QWidget* parent, std::function<void()> show) {
  auto* row = new PrivateShut(parent);
  row->setAccessibleName(QString::fromStdString(item.name()));
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(8, 8, 8, 8);
  line->setSpacing(8);
  // The name and the badge are all that appears of a closed item; its text and files stay out of
  // this row.
  auto [locked, label] = lockLine(QString::fromStdString(item.name()) + QStringLiteral(" \u00B7 ") +
                                      QString::fromUtf8(PrivateWords::badge.data(), static_cast<int>(PrivateWords::badge.size())),
                                  row);
  label->setFont(Skinned::textFont(TextStyle::callout, label->font()));
  line->addWidget(locked, 1);
  // Without a callback the row has no button and is only a notice.
  if (show) {
    auto* button = new QPushButton("Show", row);
    button->setFlat(true);
    button->setAutoDefault(false);
    // The answer reaches every view through the gate; the click only asks.
    QObject::connect(button, &QPushButton::clicked, row, [show = std::move(show)] { show(); });
    line->addWidget(button, 0, Qt::AlignVCenter);
  }
  return row;
}

QWidget* make(const ReplyFiles::Shown& shown, TranscriptView& view, QWidget* parent) {
  const TranscriptParts& parts = view.parts();
  TranscriptView* v = &view;
  if (const auto* onDisk = std::get_if<ReplyFiles::Shown::OnDisk>(&shown.value())) {
    // Null tells the caller to leave the file out.
    if (!ReplyContent::shownOnDisk(onDisk->path, view.linkContext())) return nullptr;
    Attachment file;
    // Only the extension decides here, in either case of letters: report.PDF becomes a pdf, and
    // whatever else shownOnDisk lets through is treated as an image.
    file.kind = extensionOf(onDisk->path) == "pdf" ? Attachment::Kind::pdf : Attachment::Kind::image;
    file.name = QFileInfo(QString::fromStdString(onDisk->path)).fileName().toStdString();
    file.path = onDisk->path;
    const std::string path = onDisk->path;
    const std::string name = file.name;
    return new AttachmentChip(
        file, kShownFileSide, false,
        [v, path, name] {
          // Checked again: the file may have been swapped for a link since it was drawn.
          if (auto real = ReplyContent::shownOnDisk(path, v->linkContext())) v->showLarge(*real, name);
        },
        nullptr, parent);
  }
  // Kept files and whole items both need the look-up, so without it neither gets a slot.
  if (!parts.memoryItems) return nullptr;
  const auto* kept = std::get_if<ReplyFiles::Shown::Kept>(&shown.value());
  // With OnDisk handled above, a value that is not Kept is read as an Item; std::get would throw
  // for another alternative. For a whole item `file` stays empty.
  const std::string id = kept ? kept->item : std::get<ReplyFiles::Shown::Item>(shown.value()).id;
  const std::string file = kept ? kept->file : std::string();
  // The item is looked up off the main thread: a plain placeholder until it lands, then what
  // it shows; an answer for a row that went is dropped.
  auto* slot = new QWidget(parent);
  auto* line = new QVBoxLayout(slot);
  line->setContentsMargins(0, 0, 0, 0);
  auto* waiting = new QLabel(slot);
  waiting->setAccessibleName(QStringLiteral("Loading"));
  waiting->setFixedSize(static_cast<int>(kShownFileSide), QFontMetrics(waiting->font()).height());
  line->addWidget(waiting);
  QPointer<QWidget> here(slot);
  QPointer<TranscriptView> within(&view);
  // Taken as a plain bool because `kept` points into `shown`, which belongs to the caller and may
  // be gone when the answer comes.
  const bool isKept = kept != nullptr;
  parts.memoryItems({id}, [here, v = within, kept = isKept, file](std::vector<std::optional<MemoryItem>> found) {
    if (!here || !v) return;
    QWidget* made = nullptr;
    if (!found.empty() && found.front()) {
      const MemoryItem& item = *found.front();
      const TranscriptParts& parts = v->parts();
      // Private items are asked about as the answer lands: they may have opened or closed.
      const bool privateOpen = parts.privateOpen && parts.privateOpen();
      // Comes before the choice between file and item, so a single kept file of a closed private
      // item gets the closed row too.
      if (item.isPrivate && !privateOpen) {
        // No plain copy of a private file is made while private items are closed.
        made = privateShut(item, here, parts.showPrivate);
      } else if (!kept) {
        made = new ItemCard(item, *v, here);
      } else if (parts.keptCopy) {
        // The item may no longer have this file; `made` then stays null and the slot is hidden
        // below.
        const auto at = std::ranges::find(item.files, file, &MemoryItem::File::id);
        if (at != item.files.end()) made = keptSlot(item, *at, *v, here);
      }
    }
    for (QWidget* old : here->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      // The new widget was created with the slot as its parent, so it turns up among the children.
      // Without this line it would be deleted along with the placeholder.
      if (old == made) continue;
      old->hide();
      old->deleteLater();
    }
    // Reached when the item was not found, the file is not in it, or no copies can be made.
    if (!made) {
      here->hide();
      return;
    }
    here->layout()->addWidget(made);
  });
  return slot;
}

QWidget* itemCard(const MemoryItem& item, TranscriptView& view, QWidget* parent) {
  const TranscriptParts& parts = view.parts();
  // For an item already looked up the gate is asked while the card is built. A view without the
  // callback counts as closed, so a private item then gets the closed row.
  if (item.isPrivate && !(parts.privateOpen && parts.privateOpen())) return privateShut(item, parent, parts.showPrivate);
  return new ItemCard(item, view, parent);
}

}  // namespace ShownFile

}  // namespace tovik

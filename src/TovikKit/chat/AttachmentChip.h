#pragma once
// AttachmentChip: one attachment of the message being composed (or of a sent message): its
// picture, at most `side` points, or a pill with a symbol and the name; a click opens it,
// the small cross removes it, and a private badge sits on it while it is kept private; a
// sent file kept from the model shows only a lock and its name.
// AttachmentThumbnails: the process-wide cache of picture thumbnails (longer edge at most
// 520 pixels, orientation applied), keyed by the file's path, decoded off the main thread as
// they are first asked for; a chip shows its named capsule until its picture is there.
// Main thread only.

#include <functional>
#include <optional>

#include <QAbstractButton>
#include <QImage>

#include "AssistantCore/Attachment.h"

class QToolButton;

namespace tovik {

namespace AttachmentThumbnails {
// The thumbnail of a picture attachment; none while it is decoded (`waiter` is then updated
// and asked to lay out again once it is there) and when the file cannot be read as one.
std::optional<QImage> image(const Attachment& attachment, QWidget* waiter = nullptr);
// Asks again for the thumbnails of files that were not on disk when first asked for.
void retryMissing();
// Whether the thumbnail of this attachment is being decoded.
bool pending(const Attachment& attachment);
// Drops the thumbnail of the file at `path`, and any decode of it under way.
void forget(const std::string& path);
// Drops every thumbnail (when private items close, pictures of private files go with them).
void forgetAll();
}  // namespace AttachmentThumbnails

class AttachmentChip final : public QAbstractButton {
  Q_OBJECT

 public:
  // `remove` absent: no remove button.
  AttachmentChip(Attachment file, double side, bool showsPicture, std::function<void()> open,
                 std::function<void()> remove, QWidget* parent = nullptr);

  const Attachment& file() const { return m_file; }
  void setPrivate(bool isPrivate);
  bool isPrivate() const { return m_private; }
  // A file kept from the model in a sent message: a lock and its name, never its picture,
  // and a click opens nothing.
  void setWithheld();
  bool isWithheld() const { return m_withheld; }
  // A file not to be drawn now (private while private items are closed, or not yet checked):
  // a lock and its name, never its picture, `tip` as its tooltip; its click is the caller's.
  void setShut(const QString& tip);
  bool isShut() const { return m_shut; }
  QToolButton* removeButton() const { return m_remove; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  std::optional<QImage> picture() const;
  // Room after the name in the pill: its padding, or what the remove cross covers of it.
  int trailingRoom() const;

  const Attachment m_file;
  const double m_side;
  const bool m_showsPicture;
  bool m_private = false;
  bool m_withheld = false;
  bool m_shut = false;
  QToolButton* m_remove = nullptr;
};

}  // namespace tovik

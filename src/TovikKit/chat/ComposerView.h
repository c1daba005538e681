#pragma once
// ComposerView: the foot of the chat panel: the attachments of the message being composed
// with their private marks, the attachment problem, the memory warning, and the row of the
// lock toggle, the text field, add file, speak replies, hold to talk and Send / Keep / Stop.
// ComposerKeys: the key-event filter behind the text field: Return submits, Shift-Return
// writes a line break, Ctrl-V (or the desktop's paste key) and the right-click menu's Paste
// paste: the clipboard is read off the GUI thread, its files or picture attached, else its
// text put in the field; the middle button's paste reads the selection so, for its text.
// A thin view over ChatPanelModel; main thread only.

#include <functional>

#include <QClipboard>
#include <QObject>
#include <QPlainTextEdit>
#include <QWidget>

#include "TovikKit/looks/ClipboardOffers.h"

class QLabel;
class QAbstractButton;

namespace tovik {

class ChatPanelModel;
class AttachmentChip;

// Installed on the composer's text field. `submit` runs on Return (and keypad Enter)
// without modifiers; `paste` on Ctrl-V exactly, consuming the key when it returns true, and
// on the Paste of the field's right-click menu, which it shows in place of Qt's, both with
// QClipboard::Clipboard; with QClipboard::Selection on the middle button's paste.
class ComposerKeys final : public QObject {
  Q_OBJECT

 public:
  ComposerKeys(QPlainTextEdit* field, std::function<void()> submit, std::function<bool(QClipboard::Mode)> paste);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QPlainTextEdit* m_field;
  // Kept: the field's own call for it is no longer safe while the field is being destroyed.
  QWidget* m_viewport;
  std::function<void()> m_submit;
  std::function<bool(QClipboard::Mode)> m_paste;
};

// The text field: one to five lines high, then it scrolls.
class ComposerField final : public QPlainTextEdit {
  Q_OBJECT

 public:
  explicit ComposerField(QWidget* parent = nullptr);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  // The height for the lines shown, five at most; `scrolls` tells whether there are more.
  int fitHeight(bool* scrolls = nullptr) const;
  void fit();
};

class ComposerView final : public QWidget {
  Q_OBJECT

 public:
  ComposerView(ChatPanelModel& model, QWidget* parent = nullptr);

  ComposerField* field() const { return m_field; }
  QAbstractButton* sendButton() const { return m_send; }
  QAbstractButton* lockButton() const { return m_lock; }
  QAbstractButton* addButton() const { return m_add; }
  QAbstractButton* speakButton() const { return m_speak; }
  QWidget* talkControl() const { return m_talk; }
  QList<AttachmentChip*> chips() const;
  // Reads the model again.
  void refresh();
  // What happens to a chosen attachment when its chip is clicked; the default shows it in
  // the large preview.
  std::function<void(const struct Attachment&)> openAttachment;

 private:
  void rebuildAttachments();
  void chooseFiles();
  // What a paste brought, once the clipboard (or the selection) was read.
  void pasted(ClipboardOffers::Outcome outcome, QClipboard::Mode mode);

  ChatPanelModel& m_model;
  QWidget* m_strip = nullptr;
  QWidget* m_notices = nullptr;
  QLabel* m_problem = nullptr;
  QLabel* m_warning = nullptr;
  QAbstractButton* m_lock = nullptr;
  ComposerField* m_field = nullptr;
  QAbstractButton* m_add = nullptr;
  QAbstractButton* m_speak = nullptr;
  QWidget* m_talk = nullptr;
  QAbstractButton* m_send = nullptr;
  std::vector<std::string> m_shownPaths;
  // Per chip: 0 not private, 1 private and open, 2 private and shut.
  std::vector<int> m_shownPrivate;
  std::vector<std::string> m_shownReading;
  bool m_updating = false;
  ClipboardOffers* m_offers = nullptr;
};

}  // namespace tovik

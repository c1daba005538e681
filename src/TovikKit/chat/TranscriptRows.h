#pragma once
// The rows of the transcript, one per shown item: the user's message (right, in the accent
// bubble, with its attachment chips and the microphone mark of a dictated message), the
// assistant's reply (left, with the face at the start of a run of replies), and a notice (an
// orange strip with its one button). The working row shows while a turn runs: the thinking
// face, the working dots and the phrase of the tool that runs. Tool items have no row.
//
// Main thread only.

#include <QPointer>
#include <QWidget>
#include <string>
#include <utility>
#include <vector>

#include "TovikKit/transcript/TranscriptItem.h"

class QLabel;
class QPushButton;

namespace tovik {

class TranscriptView;
class ReplyView;

class TranscriptRow : public QWidget {
  Q_OBJECT

 public:
  using QWidget::QWidget;
  // A row for the item; null for a tool item.
  static TranscriptRow* make(const TranscriptItem& item, TranscriptView& view, QWidget* parent);
  // Shows the item again; `face` for a reply that starts a run, `done` false while a reply
  // streams, `force` after the memory, the settings or the private items changed.
  virtual void show(const TranscriptItem& item, bool face, bool done, bool force) = 0;
  // The width the row will be placed at: text views it makes are laid out at their share of
  // it from the first.
  void setPlannedWidth(int width) { m_plannedWidth = width; }
  // Whether its layout was asked to lay it out again since this was last asked: only then
  // may its height have changed.
  bool takeRelaidOut() { return std::exchange(m_relaidOut, false); }
  // Whether it made widgets that take the keyboard anew since this was last asked: Qt puts a
  // new widget at the end of the window's Tab order, so the view puts them back in its place.
  bool takeRemade() { return std::exchange(m_remade, false); }

  // A row the view has let go (pooled, or kept for an item far away) is parked rather than
  // hidden: moved beyond the list's left edge, where nothing of it is drawn, and left shown, so
  // that taking it back costs no show (at which Qt asks the display where the pointer is, a
  // round trip at every scroll step that brings a row into reach). Parked, what in it takes
  // the keyboard takes none, so Tab passes it by (a click cannot reach it there), and
  // assistive technologies are told it is hidden. It is not disabled: that tells every widget
  // in it, and a screen reader, of a state that changes back a moment later, at each step. A
  // row holding the keyboard is disabled as well, which hands the keyboard on. Parking a parked
  // row takes the keyboard from what was put in it since.
  // park() keeps its top; the view places it again after unpark(). A row never shown is
  // shown by unpark().
  void park();
  void unpark();
  bool parked() const { return m_parked; }

 protected:
  bool event(QEvent* event) override;

  int m_plannedWidth = 0;
  bool m_remade = false;

 private:
  bool m_relaidOut = false;
  bool m_parked = false;
  bool m_disabled = false;
  // What took the keyboard before it was parked, and how.
  std::vector<std::pair<QPointer<QWidget>, Qt::FocusPolicy>> m_keyboard;
};

// The button of a notice, by its action: "Open Settings" (where it opens something), "Retry", "Continue",
// "Open Settings" or "New Conversation"; null for a notice without one.
// The words on a notice's button; empty when it has none.
QString noticeButtonTitle(const std::optional<NoticeAction>& action, TranscriptView& view);
QPushButton* noticeButton(const std::optional<NoticeAction>& action, TranscriptView& view, QWidget* parent);

class TranscriptWorkingRow : public QWidget {
  Q_OBJECT

 public:
  explicit TranscriptWorkingRow(TranscriptView& view, QWidget* parent = nullptr);
  // The phrase of the running tool of these items, with the connections' names.
  void show(const std::vector<TranscriptItem>& items, const std::vector<std::string>& connections);
  // The phrase shown; empty when only the dots show.
  QString phrase() const;

 private:
  QLabel* m_mark;
  QLabel* m_phrase;
};

}  // namespace tovik

#pragma once
// The voice status line: one caption-sized strip under the transcript telling what
// push-to-talk and spoken replies do: "Listening…" with a level bar (at most 140 wide),
// "Transcribing…" with a busy mark, "Speaking…" with Stop, or the voice notice with its one
// button. No line at all when the panel model has none to show.
//
// Main thread only.

#include <QWidget>
#include <functional>
#include <optional>

#include "TovikKit/chat/ChatPanelModel.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace tovik {

class VoiceStatusLine : public QWidget {
  Q_OBJECT

 public:
  // `press` runs for the line's button (the model's voiceButton).
  explicit VoiceStatusLine(std::function<void()> press, QWidget* parent = nullptr);
  void show(const std::optional<ChatPanelModel::VoiceLine>& line);

  QString text() const;
  QProgressBar* level() const { return m_level; }
  QPushButton* button() const { return m_button; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QLabel* m_text;
  QProgressBar* m_busy;
  QProgressBar* m_level;
  QPushButton* m_button;
};

}  // namespace tovik

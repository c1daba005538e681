#pragma once
// The "Voice" section of the voice pane: how Tovik hears you (built-in recognition or Whisper
// with a download row per model) and how it speaks (the system voice with a sample, the
// natural voice's download and switch, the offer of a better installed voice, guidance when
// only basic voices are there), then "Read replies aloud". Settings change only through
// Session::updateSettings; downloads go through the VoiceSources it is given.
//
// Main thread only. The Session must outlive the section.

#include <functional>
#include <map>
#include <string>

#include <QWidget>

#include "TovikKit/settings_window/VoiceRows.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;

namespace tovik {

class Caption;
class Session;

// "Read replies aloud" with its caption; the preferences pane shows it too.
class SpeakRepliesToggle : public QWidget {
  Q_OBJECT

 public:
  // `onChange` runs after the new value is stored.
  SpeakRepliesToggle(Session& session, std::function<void()> onChange, QWidget* parent = nullptr);

 private:
  Session& m_session;
  QCheckBox* m_toggle;
};

class VoiceSection : public QWidget {
  Q_OBJECT

 public:
  struct Hooks {
    std::function<void()> onRecognizerChange;    // after either recognition picker stored a choice
    std::function<void()> previewVoice;          // "Play sample"
    std::function<void()> onSpeakRepliesChange;  // after "Read replies aloud" is stored
  };

  VoiceSection(Session& session, VoiceSources sources, Hooks hooks, QWidget* parent = nullptr);
  ~VoiceSection() override;

  // Draws every row again, the installed voices read afresh.
  void refresh();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  // One download row: the name, then the controls of its state, and its error line.
  struct DownloadRow {
    QWidget* row = nullptr;
    QLabel* title = nullptr;
    QProgressBar* progress = nullptr;
    QPushButton* cancel = nullptr;
    Caption* done = nullptr;
    QPushButton* remove = nullptr;
    QPushButton* retry = nullptr;
    QPushButton* download = nullptr;
    QCheckBox* toggle = nullptr;  // the natural voice's switch, once downloaded
    Caption* error = nullptr;
  };
  DownloadRow makeRow(const QString& title, const QString& what, bool monospaced, QWidget* parent);
  void showRow(DownloadRow& row, const DownloadState& state);

  Session& m_session;
  const VoiceSources m_sources;
  const Hooks m_hooks;
  std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);

  QComboBox* m_recognizer;
  QWidget* m_whisperBlock;
  QComboBox* m_whisperModel;
  std::map<std::string, DownloadRow> m_whisperRows;
  Caption* m_recognizerCaption;
  QComboBox* m_voice;
  Caption* m_speechProblem;
  std::vector<VoiceChoice> m_voices;
  QWidget* m_naturalBlock = nullptr;
  DownloadRow m_natural;
  Caption* m_naturalCaption = nullptr;
  QWidget* m_betterRow;
  Caption* m_better;
  QWidget* m_basic;
  Caption* m_basicHow;
};

}  // namespace tovik

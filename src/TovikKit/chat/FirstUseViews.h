#pragma once
// What the chat panel shows before a conversation: the greeting of an empty chat (a large
// face, the hello, the hint, starter suggestions and, while the memory is empty, the
// start-here block) and the setup prompt shown while no usable back end is set up.
// Thin views over ChatPanelModel; main thread only.

#include <QWidget>

class QLabel;
class QToolButton;
class QPushButton;

namespace tovik {

class ChatPanelModel;
class LiveTovikFace;

class GreetingView final : public QWidget {
  Q_OBJECT

 public:
  GreetingView(ChatPanelModel& model, QWidget* parent = nullptr);
  void refresh();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:

  ChatPanelModel& m_model;
  LiveTovikFace* m_face = nullptr;
  QLabel* m_hello = nullptr;
  QWidget* m_chips = nullptr;
  QWidget* m_startHere = nullptr;
  QLabel* m_startText = nullptr;
  QWidget* m_areas = nullptr;
  QToolButton* m_changes = nullptr;
  std::vector<std::string> m_shownSuggestions;
};

class SetupPromptView final : public QWidget {
  Q_OBJECT

 public:
  SetupPromptView(ChatPanelModel& model, QWidget* parent = nullptr);
  QPushButton* openSettingsButton() const { return m_open; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QPushButton* m_open = nullptr;
};

}  // namespace tovik

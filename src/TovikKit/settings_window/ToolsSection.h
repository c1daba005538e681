#pragma once
// The "Tools" section: how much the assistant asks before a tool, whether the conversation
// shows tool calls in detail, and the tools allowed for good, each of which can be taken back.
//
// Main thread only. The Session must outlive the section.

#include <string>

#include <QWidget>

class QCheckBox;
class QVBoxLayout;

namespace tovik {

class Caption;
class Session;

class ToolsSection : public QWidget {
  Q_OBJECT

 public:
  explicit ToolsSection(Session& session, QWidget* parent = nullptr);

 private:
  void refresh();

  Session& m_session;
  QCheckBox* m_askEvery;
  QCheckBox* m_askActions;
  QCheckBox* m_details;
  Caption* m_allowedTitle;
  QWidget* m_allowed;
  std::string m_allowedDrawn;
};

}  // namespace tovik

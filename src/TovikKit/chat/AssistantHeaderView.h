#pragma once
// AssistantHeaderView: the row at the top of the chat panel: the assistant's face (click:
// the picker of tabs; right-click: the tabs and the close entry), the two-line caption with
// the model and the chat's activity or size, the recorded-changes button, the add menu and
// the memory button. HeaderFace is the live face as a button with its two marks.
// Thin views over ChatPanelModel; main thread only.

#include <QAbstractButton>
#include <QWidget>

#include "TovikKit/chat/ChatPanelModel.h"

class QLabel;
class QMenu;
class QToolButton;

namespace tovik {

class LiveTovikFace;

class HeaderFace final : public QAbstractButton {
  Q_OBJECT

 public:
  explicit HeaderFace(QWidget* parent = nullptr);
  void setMood(AvatarMood mood);
  void setColours(const QColor& accent, std::optional<QColor> background);
  // Top-right dot and bottom-right switch badge.
  void setMarks(ChatPanelModel::FaceDot dot, bool badge);
  ChatPanelModel::FaceDot dot() const { return m_dot; }
  bool badge() const { return m_badge; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  LiveTovikFace* m_face;
  QWidget* m_marks;
  ChatPanelModel::FaceDot m_dot = ChatPanelModel::FaceDot::none;
  bool m_badge = false;
};

class AssistantHeaderView final : public QWidget {
  Q_OBJECT

 public:
  AssistantHeaderView(ChatPanelModel& model, QWidget* parent = nullptr);
  ~AssistantHeaderView() override;
  void refresh();

  HeaderFace* face() const { return m_face; }
  QToolButton* addButton() const { return m_add; }
  QToolButton* memoryButton() const { return m_memory; }
  QToolButton* programButton() const { return m_program; }
  QToolButton* changesButton() const { return m_changes; }
  // The picker popup under the face and the face's context menu, built afresh from the tabs.
  QWidget* openPicker();
  QMenu* tabsMenu();

 protected:
  // The caption lines are cut to the width the layout gives them, known only once laid out.
  void resizeEvent(QResizeEvent* event) override;
  // A press on the header's empty parts moves the panel.
  void mousePressEvent(QMouseEvent* event) override;

 private:
  ChatPanelModel& m_model;
  HeaderFace* m_face = nullptr;
  QLabel* m_model1 = nullptr;
  QLabel* m_detail = nullptr;
  QToolButton* m_changes = nullptr;
  QToolButton* m_add = nullptr;
  QToolButton* m_memory = nullptr;
  QToolButton* m_program = nullptr;
  QMenu* m_menu = nullptr;
  QWidget* m_picker = nullptr;
};

}  // namespace tovik

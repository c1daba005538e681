#pragma once
// Two small sections: the active assistant's colour (a row of dots: the skin's own colour,
// then the accent palette) and "Orb" (show the orb, its glow, whether it is lively).
//
// Main thread only. The Session must outlive the sections.

#include <functional>
#include <vector>

#include <QAbstractButton>
#include <QWidget>

class QCheckBox;
class QComboBox;

namespace tovik {

class Session;
class SettingsSection;

// One colour dot; its accessible name and tooltip are the colour's name.
class AccentDot : public QAbstractButton {
  Q_OBJECT

 public:
  AccentDot(QString id, const QString& name, QWidget* parent = nullptr);
  void setColour(const QColor& colour);
  [[nodiscard]] const QString& id() const { return m_id; }
  [[nodiscard]] QSize sizeHint() const override { return {28, 28}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString m_id;
  QColor m_colour;
};

class AssistantColourSection : public QWidget {
  Q_OBJECT

 public:
  explicit AssistantColourSection(Session& session, QWidget* parent = nullptr);

 private:
  void refresh();

  Session& m_session;
  SettingsSection* m_section;
  std::vector<AccentDot*> m_dots;
  class Caption* m_caption;
};

class OrbSection : public QWidget {
  Q_OBJECT

 public:
  OrbSection(Session& session, std::function<void()> onOrbChange, QWidget* parent = nullptr);

 private:
  void refresh();

  Session& m_session;
  const std::function<void()> m_onOrbChange;
  QCheckBox* m_show;
  QComboBox* m_glow;
  QCheckBox* m_lively;
};

}  // namespace tovik

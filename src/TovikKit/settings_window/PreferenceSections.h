#pragma once
// The preferences pane's own sections: "Spoken replies", "When the panel is not being used"
// (off as a whole while the orb is off), "Meetings and your day" and "Links in the
// conversation".
//
// Main thread only. The Session must outlive the sections.

#include <functional>
#include <memory>
#include <string>

#include <QWidget>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;

namespace tovik {

class Caption;
class Session;
class SettingsSection;

class PreferenceSections : public QWidget {
  Q_OBJECT

 public:
  struct Hooks {
    std::function<void()> onSpeakRepliesChange;  // after "Read replies aloud" is stored
    std::function<void()> showToday;             // "Show My Day Now"; the button goes without it
    // Whether a connected service knows a Jira site; asked at every redraw. Unset: none.
    std::function<bool()> hasJiraConnection;
    // Whether the day planner was refused the calendar; unset: there is no day planner.
    std::function<bool()> calendarDenied;
    // Hands over a function to call when the planner's calendar access changed; what it
    // returns keeps the watch going while the sections live.
    std::function<std::shared_ptr<void>(std::function<void()> changed)> watchCalendar;
    // The loader's words when the calendar's library would not load; unset or empty otherwise.
    std::function<std::string()> calendarBroken;
  };

  PreferenceSections(Session& session, Hooks hooks, QWidget* parent = nullptr);
  // Where the orb section goes (between spoken replies and the idle section).
  void insertOrbSection(QWidget* orb);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void refresh();

  Session& m_session;
  const Hooks m_hooks;
  SettingsSection* m_idle;
  QCheckBox* m_neverIdle;
  QComboBox* m_idleAfter;
  QCheckBox* m_watch;
  QWidget* m_meetingRows;
  QWidget* m_denied;
  Caption* m_deniedText;
  QComboBox* m_lead;
  QCheckBox* m_morning;
  SettingsSection* m_links;
  QWidget* m_jiraRows;
  QLineEdit* m_jira;
  Caption* m_jiraCaption;
  std::shared_ptr<void> m_calendarWatch;
  std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace tovik

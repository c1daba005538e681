#pragma once
// SetupJourney: the model behind the step-by-step journey that creates or edits one
// assistant (name, badge and colour, role, projects, connections) and, on the first run,
// also sets its back end, talking and a closing page. It keeps the journey's own state and
// writes only through the Session (addAssistant, updateAssistant, updateSettings); nothing
// is written before the user leaves the last of the assistant's own steps (or, on the first
// run, the closing page).
//
// Main thread only. The Session must outlive the journey.

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "TovikKit/session/Session.h"
#include "TovikKit/setup/SetupMode.h"

namespace tovik {

class SetupJourney {
 public:
  // The order of the values is the order of the journey everywhere.
  enum class Step { welcome = 0, name, look, role, projects, connections, model, talk, ready };

  struct Options {
    SetupMode mode;
    // The account-memory sheet recovered an assistant: the first run skips the own steps.
    bool recovered = false;
    // Ends the journey (closes its window or sheet).
    std::function<void()> finish;
    // The ids of the avatar catalogue and of the accent palette, in their order; the looks
    // supply them. A new assistant gets the first of each that no assistant uses.
    std::vector<std::string> avatarIDs;
    std::vector<std::string> accentIDs;
  };

  // Every step, in order.
  static const std::vector<Step>& allSteps();
  // The step with that number, or none (9 and above, negative).
  static std::optional<Step> stepNumbered(int raw);
  // The assistant's own steps: name, look, role, then projects and connections when the
  // settings hold any.
  static std::vector<Step> ownSteps(const AppSettings& settings);
  // The journey: for the first run welcome, the own steps (unless `recovered`), model, talk,
  // ready; otherwise the own steps alone.
  static std::vector<Step> journey(const SetupMode& mode, bool recovered, const std::vector<Step>& own);

  SetupJourney(Session& session, Options options);

  // ---- The journey's own state; the step views edit these fields directly ----
  Step step = Step::name;
  std::string name;
  std::string avatar;
  std::set<std::string> ownProjects;     // ticked project paths
  std::set<std::string> ownConnections;  // ticked connection ids
  std::string role;
  std::string accent;   // an accent id; empty: the skin's own colour
  bool aiReady = false;  // the quick picker's last readiness report
  bool forward = true;   // the direction of the last move
  bool moreModelChoices = false;

  const SetupMode& mode() const { return m_options.mode; }
  // The journey's steps for the settings as they are now.
  std::vector<Step> steps() const;
  // "Start", "Create" or "Save" on the last step (by mode), "Continue" elsewhere.
  std::string continueTitle() const;
  bool showsBack() const;
  bool showsCancel() const;
  bool showsSkip() const { return step == Step::model; }

  // Fills the state from the settings; run each time the journey is shown.
  void load();
  // The forward button (also Return in the name field and "Skip for now"): from `ready`
  // marks setup done and finishes; leaving the last own step saves first; from the last
  // step it finishes, otherwise it moves on.
  void advance();
  // "Back": one step back, saving nothing.
  void back();
  // "Cancel": finishes and saves nothing.
  void cancel();
  // Stores the assistant as the mode says: a new assistant with explicit project and
  // connection lists, or the edited / active one through apply(). Always true: nothing here
  // can fail.
  bool save();
  // Writes name, badge, role and colour into the assistant with the id, and its project and
  // connection choice when the journey shows those steps. An unknown id changes nothing.
  void apply(const std::string& id);
  // The "Turn On" button of the closing page's calendar row.
  void turnOnMeetings();

 private:
  void moveTo(Step next);
  // The model step came into view: on the first run the proposal of QuickAI is applied.
  void modelStepShown();
  std::vector<std::string> tickedProjects() const;
  std::vector<std::string> tickedConnections() const;
  void finish();

  Session& m_session;
  const Options m_options;
};

}  // namespace tovik

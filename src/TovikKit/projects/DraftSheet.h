#pragma once
// DraftSheet: the state of the sheet in which the user names a newly added project and has
// the assistant draft its notes: offer, measuring a full scan, confirming it, drafting, and
// reviewing the draft before it is saved. Surveys and drafts run on a thread of their own
// and report back through `post` (the main thread); a cancelled task's outcome is dropped.
// Main thread only.

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "BuiltinTools/ProjectSurvey.h"
#include "Storage/AppSettings.h"
#include "TovikKit/projects/ProjectNotes.h"

namespace tovik {

struct DraftTarget {
  std::string name;    // the project's name as stored
  bool isNew = false;  // just added; may still be renamed here
  bool operator==(const DraftTarget&) const = default;
};

struct DraftSheetParts {
  std::shared_ptr<const ProjectNotes> notes;                               // required
  std::function<AppSettings()> settings;                                  // required
  std::function<void(std::function<void(AppSettings&)>)> updateSettings;  // required
  // Whether the chosen back end sends the project's content off this machine.
  std::function<bool(const AppSettings&)> sendsContentOff;                // required
  // Runs a closure on the main thread later.
  std::function<void(std::function<void()>)> post;                        // required
};

class DraftSheet {
 public:
  enum class Phase { offer, measuring, confirm, working, review };

  static constexpr size_t kNotesLimit = 4000;

  // `onDone` closes the sheet.
  DraftSheet(DraftSheetParts parts, DraftTarget target, std::function<void()> onDone);
  // Cancels a running task and waits for it.
  ~DraftSheet();
  DraftSheet(const DraftSheet&) = delete;
  DraftSheet& operator=(const DraftSheet&) = delete;

  // Called after every change of state that a task's outcome made.
  std::function<void()> onChange;

  Phase phase() const { return m_phase; }
  const DraftTarget& target() const { return m_target; }
  const std::string& currentName() const { return m_currentName; }
  const std::string& nameField() const { return m_nameField; }
  void setNameField(std::string text) { m_nameField = std::move(text); }
  const std::string& focus() const { return m_focus; }
  void setFocus(std::string text) { m_focus = std::move(text); }
  const std::string& draft() const { return m_draft; }
  void setDraft(std::string text) { m_draft = std::move(text); }
  const std::string& message() const { return m_message; }
  const std::optional<ProjectSurvey::Scan>& fullScan() const { return m_fullScan; }
  std::string existingNotes() const;

  // Offer: "Skip"/"Cancel", "Full Scan…", "Draft Notes".
  void skip();
  void measure();
  void draftQuickly();
  // Confirm: "Back", "Send and Draft" (and whether it may be pressed).
  void back();
  void sendAndDraft();
  bool canSend() const;
  // Measuring and working: "Cancel".
  void cancel();
  // Review: "Discard", "Save Notes"/"Replace Notes".
  void discard();
  void save();
  bool canSave() const;

  // Texts of the steps.
  std::string title() const;
  std::string progressLine() const;
  std::string privacyNote() const;
  std::string costNote() const;
  std::string tokensLine() const;
  std::string focusLine() const;       // empty without focus words
  std::string noMatchLine() const;     // empty unless focus words matched no file
  std::string notAllFitLine() const;   // empty when every file fits
  std::string counter() const;
  std::string saveTitle() const;
  std::string dismissTitle() const { return m_target.isNew ? "Skip" : "Cancel"; }

  // Numbers grouped for the user's locale ("12,345").
  static std::string grouped(long long number);

 private:
  bool applyName();
  template <typename T>
  void run(ProjectNotes::Job<T> job, std::function<void(T)> done);
  void failed(const DraftFailure& failure);
  void changed();

  const DraftSheetParts m_parts;
  const DraftTarget m_target;
  const std::function<void()> m_onDone;
  Phase m_phase = Phase::offer;
  std::string m_currentName;
  std::string m_nameField;
  std::string m_draft;
  std::string m_focus;
  std::string m_message;
  std::optional<ProjectSurvey::Scan> m_fullScan;
  // The running task; its outcome is applied only while its generation is current.
  std::jthread m_task;
  int m_generation = 0;
  const std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace tovik

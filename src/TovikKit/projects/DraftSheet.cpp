/*
 * Carries one project from naming to saved notes by moving m_phase along. The methods that survey
 * or draft get a job from ProjectNotes and hand it to run, which executes it on m_task and posts
 * the outcome back, where a callback stores the scan or the draft and sets the next phase. A
 * failure leads back to the offer phase with a message. Settings are changed only through
 * updateSettings, with the entry found by m_currentName, so a rename has to be applied before a
 * job starts. The sheet's texts are worked out from this state at every call.
 */
#include "TovikKit/projects/DraftSheet.h"

#include <unicode/locid.h>
#include <unicode/numfmt.h>
#include <unicode/unistr.h>

#include "AssistantCore/Text.h"
#include "TovikKit/projects/ProjectList.h"

namespace tovik {

DraftSheet::DraftSheet(DraftSheetParts parts, DraftTarget target, std::function<void()> onDone)
    : m_parts(std::move(parts)),
      m_target(std::move(target)),
      m_onDone(std::move(onDone)),
      m_currentName(m_target.name),
      m_nameField(m_target.name) {}

// The flag is cleared first, so a closure that was posted but has not run yet returns before it
// touches a member. The join comes from the destructor of m_task, which is why the stop is
// requested here.
DraftSheet::~DraftSheet() {
  *m_alive = false;
  m_task.request_stop();
}

std::string DraftSheet::existingNotes() const {
  for (const ProjectEntry& entry : m_parts.settings().projects) {
    if (entry.name == m_currentName) return entry.notes;
  }
  return {};
}

bool DraftSheet::applyName() {
  const std::string name = text::trimWhitespace(m_nameField);
  // An existing project keeps its name whatever the field holds. The comparison uses the trimmed
  // text, so a new "App" with " App " in the field needs no rename and succeeds.
  if (!m_target.isNew || name == m_currentName) return true;
  const auto renamed = ProjectList::renaming(m_currentName, name, m_parts.settings().projects);
  if (!renamed) {
    m_message = std::string(ProjectList::kRenameRefused);
    return false;
  }
  m_parts.updateSettings([list = *renamed](AppSettings& settings) { settings.projects = list; });
  // From here on every lookup by name, in existingNotes, the jobs and save, must use the new name,
  // since the stored entry no longer has the old one.
  m_currentName = name;
  m_message.clear();
  return true;
}

void DraftSheet::changed() {
  if (onChange) onChange();
}

template <typename T>
void DraftSheet::run(ProjectNotes::Job<T> job, std::function<void(T)> done) {
  // Taking a new number makes earlier outcomes stale. If this run is 1 and cancel then raises
  // m_generation to 2, the posted closure compares 1 with 2 and returns.
  const int generation = ++m_generation;
  auto post = m_parts.post;
  std::weak_ptr<bool> alive = m_alive;
  // A finished earlier task is joined here; the buttons that start tasks are not offered
  // while one runs.
  m_task = std::jthread([this, job = std::move(job), done = std::move(done), post, alive, generation](std::stop_token stop) {
    auto outcome = job(stop);
    post([this, outcome = std::move(outcome), done, alive, generation]() mutable {
      const auto held = alive.lock();
      // The flag is tested before m_generation, because reading that member is valid only while
      // the sheet exists. The weak pointer does not keep the flag alive, so lock yields null once
      // the sheet is gone.
      if (!held || !*held || generation != m_generation) return;
      if (outcome) {
        done(std::move(*outcome));
      } else if (!std::holds_alternative<DraftCancelled>(outcome.error())) {
        failed(outcome.error());
      }
      changed();
    });
  });
}

// Also called directly when ProjectNotes refuses to give a job. The phase set just before is then
// undone and no task starts, and onChange is not called on that path.
void DraftSheet::failed(const DraftFailure& failure) {
  m_message = m_parts.notes->draftFailureMessage(failure);
  m_phase = Phase::offer;
}

void DraftSheet::skip() {
  if (applyName()) m_onDone();
}

// A refused name leaves the phase as it was, with only the message changed. Otherwise the scan is
// kept in m_fullScan for the confirm step and for sendAndDraft.
void DraftSheet::measure() {
  if (!applyName()) return;
  m_message.clear();
  m_phase = Phase::measuring;
  auto job = m_parts.notes->scanProject(m_currentName, true, m_focus);
  if (!job) return failed(job.error());
  run<ProjectSurvey::Scan>(std::move(*job), [this](ProjectSurvey::Scan scan) {
    m_fullScan = std::move(scan);
    m_phase = Phase::confirm;
  });
}

// Goes from offer to review without a confirm step, as no full scan is involved.
void DraftSheet::draftQuickly() {
  if (!applyName()) return;
  m_message.clear();
  m_phase = Phase::working;
  auto job = m_parts.notes->draftNotes(m_currentName, m_focus);
  if (!job) return failed(job.error());
  run<std::string>(std::move(*job), [this](std::string notes) {
    m_draft = std::move(notes);
    m_phase = Phase::review;
  });
}

void DraftSheet::back() {
  // Without a scan canSend is false and the confirm texts are empty until measure has run again.
  // The name and the focus stay.
  m_fullScan.reset();
  m_phase = Phase::offer;
}

bool DraftSheet::canSend() const {
  // Only a focus that matched nothing blocks sending: the focus word "login" with 0 source files
  // gives false, while 0 files without a focus gives true.
  return m_fullScan && !(!m_fullScan->focusWords.empty() && m_fullScan->sourceFilesTotal == 0);
}

void DraftSheet::sendAndDraft() {
  if (!canSend()) return;
  m_message.clear();
  m_phase = Phase::working;
  // Drafts from the scan that the user confirmed instead of measuring again. The name was already
  // applied by measure.
  auto job = m_parts.notes->draftNotes(m_currentName, *m_fullScan, true, m_focus);
  if (!job) return failed(job.error());
  run<std::string>(std::move(*job), [this](std::string notes) {
    m_draft = std::move(notes);
    m_phase = Phase::review;
  });
}

void DraftSheet::cancel() {
  // Raising the number also drops an outcome that was already posted, which the stop request alone
  // could not do. Nothing waits for the thread here.
  ++m_generation;
  m_task.request_stop();
  m_onDone();
}

void DraftSheet::discard() { m_onDone(); }

bool DraftSheet::canSave() const { return !text::trimWhitespace(m_draft).empty(); }

void DraftSheet::save() {
  // Trimming comes before the cut, so outer blanks do not use up the limit.
  const std::string notes = text::prefix(text::trimWhitespace(m_draft), kNotesLimit);
  m_parts.updateSettings([name = m_currentName, notes](AppSettings& settings) {
    // The entry is looked up when the update runs. If no project has that name, the settings stay
    // unchanged, and the sheet closes all the same.
    for (ProjectEntry& entry : settings.projects) {
      if (entry.name == name) {
        entry.notes = notes;
        return;
      }
    }
  });
  m_onDone();
}

std::string DraftSheet::title() const {
  switch (m_phase) {
    case Phase::offer: return m_target.isNew ? "Project added" : "Draft notes";
    case Phase::measuring: return "Measuring " + m_currentName + "\u2026";
    case Phase::working: return "Reading " + m_currentName + "\u2026";
    case Phase::confirm: return "Full scan of " + m_currentName;
    case Phase::review: return "Notes for " + m_currentName;
  }
  return {};
}

std::string DraftSheet::progressLine() const {
  return m_phase == Phase::measuring ? "Reading the source files on this computer. Nothing has been sent."
                                     : "This can take a little while.";
}

std::string DraftSheet::privacyNote() const {
  // The settings are read at each call, so the text follows a change of back end.
  if (m_parts.sendsContentOff(m_parts.settings())) {
    return "It reads the folder layout, CLAUDE.md, AGENTS.md, GEMINI.md, the readme, manifests and recent commit "
           "subjects, and sends them to your model provider. Environment files, keys and credentials are never read.";
  }
  return "It reads the folder layout, CLAUDE.md, AGENTS.md, GEMINI.md, the readme, manifests and recent commit "
         "subjects. With this backend, that stays on this computer. Environment files, keys and credentials are never read.";
}

std::string DraftSheet::costNote() const {
  if (m_parts.sendsContentOff(m_parts.settings())) {
    return "This uses far more tokens than a quick draft, and your model provider charges for them. The source code "
           "is sent to your provider.";
  }
  return "This is far more than a quick draft. A local model may be slow, and a small one may not fit it all and miss "
         "part of the project.";
}

std::string DraftSheet::tokensLine() const {
  if (!m_fullScan) return {};
  return "About " + grouped(static_cast<long long>(m_fullScan->estimatedTokens())) + " tokens: " +
         grouped(m_fullScan->sourceFilesRead) + " of " + grouped(m_fullScan->sourceFilesTotal) + " source files.";
}

std::string DraftSheet::focusLine() const {
  if (!m_fullScan || m_fullScan->focusWords.empty()) return {};
  return "Only files that mention: " + text::join(m_fullScan->focusWords, ", ");
}

std::string DraftSheet::noMatchLine() const {
  if (!m_fullScan || m_fullScan->focusWords.empty() || m_fullScan->sourceFilesTotal != 0) return {};
  return "No file mentions that. Go back and change the focus, or clear it to scan everything.";
}

std::string DraftSheet::notAllFitLine() const {
  // Also empty for 0 of 0 files, so a focus without matches shows only noMatchLine.
  if (!m_fullScan || m_fullScan->sourceFilesRead >= m_fullScan->sourceFilesTotal) return {};
  if (!m_fullScan->focusWords.empty()) {
    return "Not every matching file fits in one request. Files named for it are read first. A narrower focus fits "
           "more of what matters.";
  }
  return "Not every file fits in one request. Code near the top of the project is read first, tests last; files that "
         "aren't text are left out.";
}

std::string DraftSheet::counter() const {
  // Counts the untrimmed draft, while save trims first: 4003 characters, 3 of them trailing
  // blanks, are still saved whole.
  return std::to_string(text::characterCount(m_draft)) + " / " + std::to_string(kNotesLimit);
}

std::string DraftSheet::saveTitle() const { return existingNotes().empty() ? "Save Notes" : "Replace Notes"; }

std::string DraftSheet::grouped(long long number) {
  // ICU functions do nothing when handed a failure code, so the status must start as success. If
  // no formatter can be made, the plain digits are returned.
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::NumberFormat> format(icu::NumberFormat::createInstance(icu::Locale::getDefault(), status));
  if (U_FAILURE(status) || !format) return std::to_string(number);
  icu::UnicodeString text;
  format->format(static_cast<int64_t>(number), text);
  std::string out;
  text.toUTF8String(out);
  return out;
}

}  // namespace tovik

/*
 * Turns typed text and files into one memory item in two steps. prepare checks the session and
 * copies what the second step needs into a Keeping; keep then works from that copy and the files,
 * without being handed the session, so it can run on another thread. It takes in the files, looks
 * for a private matter and a due date, and writes the item last. capture runs both in a row and
 * raises the revision after a success.
 */
#include "TovikKit/looks/MemoryCapture.h"

#include <algorithm>

#include "AssistantCore/Text.h"
#include "Intake/DueDates.h"
#include "Intake/PrivateMatters.h"
#include "TovikKit/session/IntakeParts.h"
#include "TovikKit/session/Session.h"

namespace tovik {

namespace MemoryCapture {

namespace {

std::unexpected<CaptureProblem> problem(std::string message) { return std::unexpected(CaptureProblem{std::move(message)}); }

}  // namespace

std::expected<Keeping, CaptureProblem> prepare(Session& session, const std::string& text, size_t files,
                                               const std::string& assistant) {
  if (session.account() && !session.account()->isSignedIn())
    return problem("Nobody is signed in. Open Tovik and sign in, then keep this.");
  const std::shared_ptr<Memories> memories = session.memories();
  if (!memories) return problem("Your memory is not open. Open the Memory window to see why.");
  // Text of blanks alone counts as nothing here; with files beside it, it leaves the empty text by
  // which keep marks the item as pasted.
  std::string trimmed = text::trimWhitespace(text);
  if (trimmed.empty() && files == 0) return problem("Type something, or add a file.");
  if (files > size_t(kFileLimit)) return problem(std::to_string(kFileLimit) + " files at most can be kept at once.");

  const auto& assistants = session.settings().assistants;
  // An unknown id is no error: the item is kept under that id and the answer reads "Kept for
  // memory."
  const auto entry = std::ranges::find_if(assistants, [&](const AssistantEntry& e) { return e.id == assistant; });
  const MemoryHelpers& helpers = session.memoryHelpers();
  return Keeping{memories,
                 std::move(trimmed),
                 assistant,
                 entry == assistants.end() ? std::string("memory") : entry->name,
                 session.now(),
                 session.timeZone(),
                 helpers.fileFrom,
                 helpers.dueReminder};
}

std::expected<std::string, CaptureProblem> keep(const Keeping& keeping, const std::vector<CaptureFile>& files,
                                                std::stop_token stop) {
  // Every file is taken in before the item is written, so one that fails leaves nothing half kept.
  std::vector<Memories::NewFile> taken;
  for (const CaptureFile& file : files) {
    if (stop.stop_requested()) return problem("That could not be kept. Try again.");
    auto made = keeping.fileFrom ? keeping.fileFrom(file.data, file.name) : IntakeParts::memoryFile(file.data, file.name);
    if (!made) return problem(made.error());
    taken.push_back(std::move(*made));
  }

  std::optional<PrivateMatters::Kind> kind;
  // The first file found private decides the kind and ends the search; the typed text is asked
  // when no file was.
  for (const Memories::NewFile& file : taken) {
    const bool document = file.kind == MemoryItem::File::Kind::image || file.kind == MemoryItem::File::Kind::pdf;
    if ((kind = PrivateMatters::kind(file.text, document))) break;
  }
  if (!kind) kind = PrivateMatters::kind(keeping.text, false);
  const std::optional<std::string> label = kind ? std::optional<std::string>(kind->name) : std::nullopt;
  std::optional<MemoryDate> reminder;
  // A helper that is set replaces the search below entirely: if it finds no date, there is no
  // reminder.
  if (keeping.dueReminder) {
    reminder = keeping.dueReminder(keeping.text, taken, label);
  } else {
    std::vector<std::string> texts{keeping.text};
    for (const Memories::NewFile& file : taken) texts.push_back(file.text);
    if (const auto due = DueDates::find(texts, label, keeping.now, keeping.timeZone)) {
      reminder = std::chrono::time_point_cast<std::chrono::microseconds>(due->remindAt);
    }
  }

  // The lock keeps the memory alive through add. This is also the last look at the stop: one asked
  // later no longer holds the item back.
  const std::shared_ptr<Memories> memories = keeping.memory.lock();
  if (!memories || stop.stop_requested()) return problem("That could not be kept. Try again.");
  // A note of files only came from a drop or a paste.
  const MemoryItem::Source source = keeping.text.empty() ? MemoryItem::Source::pasted : MemoryItem::Source::typed;
  const auto item = memories->add(keeping.text, keeping.assistant, source, taken, false, reminder,
                                  kind.has_value(), label,
                                  std::chrono::time_point_cast<std::chrono::microseconds>(keeping.now));
  if (!item) return problem("That could not be kept. Try again.");
  if (kind) return "Kept privately as \"" + item->name() + "\". Not shown to the AI.";
  return "Kept for " + keeping.assistantName + ".";
}

std::expected<std::string, CaptureProblem> capture(Session& session, const std::string& text,
                                                   const std::vector<CaptureFile>& files,
                                                   const std::string& assistant) {
  auto keeping = prepare(session, text, files.size(), assistant);
  if (!keeping) return std::unexpected(keeping.error());
  auto kept = keep(*keeping, files);
  if (kept) session.raiseMemoryRevision();
  return kept;
}

}  // namespace MemoryCapture
}  // namespace tovik

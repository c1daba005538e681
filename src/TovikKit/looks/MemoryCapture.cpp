#include "TovikKit/looks/MemoryCapture.h"

#include <algorithm>

#include "AssistantCore/Text.h"
#include "Intake/PrivateMatters.h"
#include "TovikKit/session/IntakeParts.h"
#include "TovikKit/session/Session.h"

namespace tovik {

namespace MemoryCapture {

std::expected<std::string, CaptureProblem> capture(Session& session, const std::string& text,
                                                   const std::vector<CaptureFile>& files,
                                                   const std::string& assistant) {
  const auto problem = [](std::string message) { return std::unexpected(CaptureProblem{std::move(message)}); };
  if (session.account() && !session.account()->isSignedIn())
    return problem("Nobody is signed in. Open Tovik and sign in, then keep this.");
  const std::shared_ptr<Memories> memories = session.memories();
  if (!memories) return problem("Your memory is not open. Open the Memory window to see why.");
  const std::string trimmed = text::trimWhitespace(text);
  if (trimmed.empty() && files.empty()) return problem("Type something, or add a file.");
  if (files.size() > size_t(kFileLimit)) return problem(std::to_string(kFileLimit) + " files at most can be kept at once.");

  const MemoryHelpers& helpers = session.memoryHelpers();
  std::vector<Memories::NewFile> taken;
  for (const CaptureFile& file : files) {
    auto made = helpers.fileFrom ? helpers.fileFrom(file.data, file.name) : IntakeParts::memoryFile(file.data, file.name);
    if (!made) return problem(made.error());
    taken.push_back(std::move(*made));
  }

  std::optional<PrivateMatters::Kind> kind;
  for (const Memories::NewFile& file : taken) {
    const bool document = file.kind == MemoryItem::File::Kind::image || file.kind == MemoryItem::File::Kind::pdf;
    if ((kind = PrivateMatters::kind(file.text, document))) break;
  }
  if (!kind) kind = PrivateMatters::kind(trimmed, false);
  const std::optional<std::string> label = kind ? std::optional<std::string>(kind->name) : std::nullopt;
  const std::optional<MemoryDate> reminder = helpers.dueReminder ? helpers.dueReminder(trimmed, taken, label) : std::nullopt;

  const auto item = memories->add(trimmed, assistant, MemoryItem::Source::typed, taken, false, reminder,
                                  kind.has_value(), label,
                                  std::chrono::time_point_cast<std::chrono::microseconds>(session.now()));
  if (!item) return problem("That could not be kept. Try again.");
  session.raiseMemoryRevision();
  if (kind) return "Kept privately as \"" + item->name() + "\". Not shown to the AI.";
  const auto& assistants = session.settings().assistants;
  const auto entry = std::ranges::find_if(assistants, [&](const AssistantEntry& e) { return e.id == assistant; });
  return "Kept for " + (entry == assistants.end() ? std::string("memory") : entry->name) + ".";
}

}  // namespace MemoryCapture
}  // namespace tovik

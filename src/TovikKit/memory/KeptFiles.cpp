#include "TovikKit/memory/KeptFiles.h"

#include "AssistantCore/AtomicFile.h"
#include "Intake/ChatFiles.h"
#include "Intake/DueDates.h"
#include "Intake/MemoryIntake.h"
#include "Intake/PrivateMatters.h"
#include "TovikKit/session/Session.h"

namespace tovik::KeptFiles {

int keep(Session& session, const std::vector<std::filesystem::path>& files, const std::string& assistant) {
  const std::shared_ptr<Memories> memories = session.memories();
  if (!memories || files.empty()) return 0;
  int kept = 0;
  for (const std::filesystem::path& path : files) {
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    if (error || size > static_cast<uintmax_t>(ChatFiles::sizeLimit)) continue;
    const auto bytes = readFile(path);
    if (!bytes) continue;
    auto file = MemoryIntake::file(*bytes, path.filename().string());
    if (!file) continue;
    const bool document = file->kind == MemoryItem::File::Kind::image || file->kind == MemoryItem::File::Kind::pdf;
    const auto kind = PrivateMatters::kind(file->text, document);
    const std::optional<std::string> label = kind ? std::optional(kind->name) : std::nullopt;
    const auto due = DueDates::find({"", file->text}, label, session.now(), session.timeZone());
    const std::optional<MemoryDate> remindAt =
        due ? std::optional(std::chrono::time_point_cast<std::chrono::microseconds>(due->remindAt)) : std::nullopt;
    const auto added = memories->add("", assistant, MemoryItem::Source::pasted, {std::move(*file)}, false, remindAt,
                                     kind.has_value(), label,
                                     std::chrono::time_point_cast<std::chrono::microseconds>(session.now()));
    if (added) ++kept;
  }
  if (kept > 0) session.raiseMemoryRevision();
  return kept;
}

}  // namespace tovik::KeptFiles

/*
 * Turns kept items into planned reminders and brings a notification center in line with them.
 * `plan` and `missed` pick items from opposite sides of now and share one conversion, which builds
 * the identifier, title and body; `apply` then works through the center's calls alone, removing
 * before it adds. No state is held here between calls, so what is waiting is known by asking the
 * center.
 */
#include "TovikKit/planner/Reminders.h"

#include <algorithm>
#include <set>

#include "AssistantCore/Text.h"

namespace tovik {

namespace {
// Ties the two functions below together: a sentence is recognised by this opening alone, so both
// must keep using the same words.
constexpr std::string_view kShown = "Tovik showed the reminder \"";
}  // namespace

std::string ReminderCenter::shownButNotNoted(const std::string& title, std::error_code why) {
  // Errors other than these two leave the reason empty, and the sentence still reads whole.
  const char* because = why == std::errc::no_space_on_device     ? ": the disk is full"
                        : why == std::errc::read_only_file_system ? ": the disk is read-only"
                                                                  : "";
  return std::string(kShown) + title + "\" but couldn't note that it did" + because + ", so it may show it again.";
}

bool ReminderCenter::isShownButNotNoted(std::string_view sentence) { return sentence.starts_with(kShown); }

}  // namespace tovik

namespace tovik::Reminders {
namespace {

constexpr std::string_view kPrivateBody =
    "Something Tovik keeps for you needs seeing to soon. Open Tovik to see it.";
constexpr std::string_view kBody = "Tovik noticed the date when you kept this. Open Tovik to see it.";

Instant instantOf(MemoryDate date) { return std::chrono::time_point_cast<Instant::duration>(date); }

}  // namespace

std::string title(const MemoryItem& item) {
  if (item.isPrivate) return item.name();
  // The first non-empty piece between line feeds; "\r\n" is one character and does not split.
  std::string candidate;
  const std::string& all = item.text;
  size_t begin = 0;
  // Runs one step past the end so that a last line without a feed is handled too: "\nCall Ana"
  // skips the empty piece at 0 and takes characters 1 to 8 when i reaches 9.
  for (size_t i = 0; i <= all.size(); ++i) {
    bool feed = i < all.size() && all[i] == '\n' && !(i > 0 && all[i - 1] == '\r');
    if (i < all.size() && !feed) continue;
    if (i > begin) {
      candidate = text::trimSpacesAndTabs(std::string_view(all).substr(begin, i - begin));
      break;
    }
    begin = i + 1;
  }
  if (candidate.empty()) candidate = item.name();
  // Exactly 80 characters stay whole; 81 or more become 79 and the ellipsis, 80 again.
  if (text::characterCount(candidate) >= 81) return text::prefix(candidate, 79) + "\u2026";
  return candidate;
}

namespace {

// Needs `remindAt` to be set; both callers filter on it first.
Planned planned(const MemoryItem& item) {
  return {std::string(prefix) + item.id, instantOf(*item.remindAt), title(item),
          std::string(item.isPrivate ? kPrivateBody : kBody)};
}

}  // namespace

std::vector<Planned> plan(const std::vector<MemoryItem>& items, Instant now, size_t limit) {
  std::vector<const MemoryItem*> ahead;
  for (const auto& item : items) {
    // A reminder exactly at `now` is left out here and taken by `missed`, so for one instant no
    // item is in both.
    if (item.remindAt && instantOf(*item.remindAt) > now) ahead.push_back(&item);
  }
  std::stable_sort(ahead.begin(), ahead.end(),
                   [](const MemoryItem* a, const MemoryItem* b) { return *a->remindAt < *b->remindAt; });
  // Cut after sorting, so the limit drops the latest ones.
  if (ahead.size() > limit) ahead.resize(limit);
  std::vector<Planned> out;
  for (const MemoryItem* item : ahead) out.push_back(planned(*item));
  return out;
}

std::vector<Planned> missed(const std::vector<MemoryItem>& items, Instant since, Instant now, size_t limit) {
  std::vector<const MemoryItem*> gone;
  for (const auto& item : items) {
    if (!item.remindAt) continue;
    const Instant at = instantOf(*item.remindAt);
    if (at > since && at <= now) gone.push_back(&item);
  }
  // The latest are the ones still worth seeing when there are too many.
  std::stable_sort(gone.begin(), gone.end(),
                   [](const MemoryItem* a, const MemoryItem* b) { return *a->remindAt > *b->remindAt; });
  if (gone.size() > limit) gone.resize(limit);
  std::vector<Planned> out;
  for (const MemoryItem* item : gone) out.push_back(planned(*item));
  return out;
}

std::vector<std::pair<Planned, std::string>> apply(const std::vector<Planned>& planned, ReminderCenter& center,
                                                   bool removeStale) {
  // Compares identifiers only: a reminder whose date or title changed is not stale, and `add`
  // replaces it. With false, reminders absent from `planned` go on waiting.
  if (removeStale) {
    std::set<std::string> wanted;
    for (const auto& p : planned) wanted.insert(p.id);
    std::vector<std::string> stale;
    for (const auto& id : center.pendingIdentifiers()) {
      if (text::startsWith(id, prefix) && !wanted.count(id)) stale.push_back(id);
    }
    center.removePending(stale);
  }
  std::vector<std::pair<Planned, std::string>> failures;
  for (const auto& p : planned) {
    // A date of 09:30:45 is asked for at 09:30:00. A refusal does not stop the rest.
    auto added = center.add({p.id, p.title, p.body, std::chrono::floor<std::chrono::minutes>(p.at)});
    if (!added) failures.emplace_back(p, added.error());
  }
  return failures;
}

}  // namespace tovik::Reminders

#pragma once
// The reply's memory-usage line: a line "USED: [id], [id]" with which the assistant lists
// the memory items it drew on. `split` takes such lines out of a reply (hiding one that is
// still arriving while the reply streams) and gathers the ids; `line` writes one.
// Pure functions; safe from any thread.

#include <string>
#include <string_view>
#include <vector>

namespace tovik::ReplyUsed {

struct Split {
  // The reply without its usage lines, trimmed of white space.
  std::string shown;
  // The ids listed, without duplicates, in the order of first mention.
  std::vector<std::string> ids;
  bool operator==(const Split&) const = default;
};

// Takes every usage line out of `text`. While `done` is false the last line is treated as
// still arriving: a usage line there gives no ids, and a start of one ("U", "Use") is hidden.
Split split(std::string_view text, bool done);

// "\nUSED: [a1], [b-2]" for the ids a1 and b-2; the empty text for no ids.
std::string line(const std::vector<std::string>& ids);

}  // namespace tovik::ReplyUsed

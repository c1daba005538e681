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

// The growth of `split(text, false).shown` while `text` streams in, worked out from each
// piece alone so that a piece costs only its own length, however long the reply. A plain
// value; not thread-safe.
class Growth {
 public:
  // Adds the next piece of the reply; returns what it adds to the shown text (often empty).
  std::string add(std::string_view piece);

 private:
  enum class Line { open, shown, usage };
  void endLine();
  void show(std::string_view text, std::string& out);
  void decide();

  Line m_line = Line::open;
  std::string m_held;          // the open line's start while it might still be a usage line
  bool m_anyShownLine = false;  // a line was shown before the current one
  bool m_started = false;       // something other than white space was given out
  std::string m_space;          // white space held until more text follows it
  bool m_lastWasCR = false;     // "\r\n" does not end a line
  std::string m_partial;        // the start of a character the next piece finishes
};

// "\nUSED: [a1], [b-2]" for the ids a1 and b-2; the empty text for no ids.
std::string line(const std::vector<std::string>& ids);

}  // namespace tovik::ReplyUsed

/*
 * Writes the text an assistant is given about the user's memory: the standing instructions, the
 * note that comes with a message, search results, an item read in full and the answer when a
 * private item is refused. recalled() and found() put each item on one line through snippet() or
 * passage(), with withheld() in the place of a private item's content. whole() does not look at
 * isPrivate, so the user's consent has to be settled before it is called. Nothing about an item is
 * stored between calls.
 */
#include "TovikKit/memory/MemoryNotes.h"

#include <algorithm>
#include <cctype>
#include <optional>

#include "AssistantCore/Text.h"
#include "TovikKit/session/OperationChanges.h"

namespace tovik::MemoryNotes {

namespace {

constexpr size_t kSnippetLimit = 400;
// Bounds an item's own text in whole(); the words of its files are not cut.
constexpr size_t kWholeLimit = 20'000;
constexpr size_t kPassageRoom = 400;

std::string fileMarker(const MemoryItem& item, const MemoryItem::File& file) {
  return "memory-file:" + item.id + "/" + file.id;
}

// Swaps one byte for one byte, so the length stays the same and a carriage return with a line feed
// becomes two spaces. Without it an item with line breaks would look like several entries in a
// list.
std::string oneLine(const std::string& text) {
  std::string out = text;
  std::ranges::replace(out, '\n', ' ');
  std::ranges::replace(out, '\r', ' ');
  return out;
}

}  // namespace

// Built on the first call and handed out by reference. It names words other functions write: the
// heading "From your memory" in recalled() and the memory-item: marker in withheld() and
// shownInstead(). Change them together.
const std::string& prompt() {
  static const std::string text =
    "## Your memory\n"
    "You keep a memory for the user: things they told you to remember, notes and files they gave you. It is yours alone; other assistants have their own.\n"
    "- A message may come with a note headed \"From your memory\". The app found those items by their words, not by their meaning, so some may have nothing to do with the message. Use what helps and say nothing of the rest.\n"
    "- When the user asks about something they told you or gave you before and it is not in front of you, look with memory_search before saying you do not know.\n"
    "- A kept picture is found later only by words: your note and whatever writing this computer can read off it. So when you keep an image you have seen, say in the note what it is and the details that matter in it: who, what, dates, amounts, numbers.\n"
    "- Files can be kept too. When the user asks you to keep a file they attached, call remember with 'attachments' true. To keep an image, PDF or text file that is on their computer, give its full path in 'files'.\n"
    "- Each day's conversation is kept for you: a short journal entry, and the conversation word for word. Asked what the user was doing or talking about on some day, or when something was said, look with memory_search.\n"
    "- To show the user a file from your memory, put the marker that memory_search or memory_read gives for it on a line of its own in your reply. The app shows the file there.\n"
    "- Keep what matters without being asked. When the user tells you something lasting about themselves, the people in their life, their work, their plans, dates, documents, or how they like things done, save it with remember straight away and say in a few words that you did. Do not ask whether to save it. When they attach a document that matters, such as an ID, a contract or a receipt, keep the file too.\n"
    "- Do not save small talk, what only matters in this conversation, or what your memory already holds. When something you kept turns out wrong, save the corrected fact.\n"
    "- Some items are private: the user keeps what they hold from you, and you are told only their name. To show one to the user, put its marker (memory-item: and its id) on a line of its own in your reply. The app shows it to them there; you do not see it. When the user wants to see or check what a private item holds, do that. Call memory_read on a private item only when you need what it holds yourself to do what was asked, such as filling in a form; the user is then asked whether to send it to you. Never guess or recite what a private item holds.\n"
    "- When your reply comes from things in your memory, end it with a last line of its own: USED: and the ids, in square brackets, of only those it came from, such as \"USED: [id1], [id2]\". The app takes that line out and links them under your reply. When it came from none of them, write USED: alone.\n"
    "- Set 'always' for what should shape every conversation, such as who they are or how they like things done; leave it off for facts, events and records.";
  return text;
}

// With a and b recalled and b and c lately, the second section lists only c. Files appear by name
// alone here, as snippet() is called without markers.
std::string recalled(const std::vector<MemoryItem>& recalled, const std::vector<MemoryItem>& lately,
                     const std::string& timeZone) {
  const auto line = [&](const MemoryItem& item) {
    return "- [" + item.id + "] " + day(item.created, timeZone) + ": " + snippet(item, false);
  };
  std::vector<std::string> sections;
  if (!recalled.empty()) {
    std::vector<std::string> lines{"From your memory, found by its words and possibly unrelated:"};
    for (const MemoryItem& item : recalled) lines.push_back(line(item));
    sections.push_back(text::join(lines, "\n"));
  }
  std::vector<std::string> lines{"Kept in your memory in the last day, possibly unrelated:"};
  for (const MemoryItem& item : lately) {
    const bool shown = std::ranges::any_of(recalled, [&](const MemoryItem& other) { return other.id == item.id; });
    if (!shown) lines.push_back(line(item));
  }
  // The heading is already in lines, so a size of 1 means there is nothing new to list and the
  // section is dropped.
  if (lines.size() > 1) sections.push_back(text::join(lines, "\n"));
  return text::join(sections, "\n");
}

std::string found(const std::vector<MemoryItem>& notes, const std::vector<MemoryItem>& conversations,
                  const std::string& query, const std::string& timeZone) {
  if (notes.empty() && conversations.empty()) return "Nothing in your memory matches.";
  std::vector<std::string> lines;
  for (const MemoryItem& item : notes) {
    lines.push_back("[" + item.id + "] " + day(item.created, timeZone) + ": " + snippet(item, true));
  }
  if (!conversations.empty()) {
    lines.emplace_back("In the conversations kept word for word:");
    for (const MemoryItem& item : conversations) {
      // Privacy is checked here because passage() gets plain text and cannot tell; snippet()
      // checks for itself.
      lines.push_back("[" + item.id + "] " + day(item.created, timeZone) + ": " +
                      (item.isPrivate ? withheld(item) : passage(item.text, query)));
    }
  }
  return text::join(lines, "\n") + "\n\nRead one in full with memory_read and its id.";
}

std::string day(std::chrono::system_clock::time_point moment, const std::string& timeZone) {
  return SettingsChanges::dayKey(moment, timeZone);
}

std::string day(MemoryDate moment, const std::string& timeZone) {
  return day(std::chrono::time_point_cast<std::chrono::system_clock::duration>(moment), timeZone);
}

std::string snippet(const MemoryItem& item, bool markers) {
  // Comes first, so neither the words nor the file names of a private item get into the line.
  if (item.isPrivate) return withheld(item);
  std::string out = text::truncated(oneLine(item.text), kSnippetLimit, "…");
  if (out.empty()) out = "(no words)";
  if (!item.files.empty()) {
    std::vector<std::string> names;
    for (const MemoryItem::File& file : item.files) {
      // With markers, file f2 of item a1 gives "scan.pdf, shown with memory-file:a1/f2". The list
      // is added after the text is cut, so a long text does not push the markers out.
      names.push_back(markers ? file.name + ", shown with " + fileMarker(item, file) : file.name);
    }
    out += " (files: " + text::join(names, "; ") + ")";
  }
  return out;
}

// Cuts up to 400 characters out of a long text around the earliest place where a piece of the
// query stands. Matching is done on a lower-cased copy and the cut on the original, which fits as
// long as lower-casing keeps the number of characters.
std::string passage(const std::string& text, const std::string& query) {
  const std::vector<std::string> flat = text::characters(oneLine(text));
  const size_t length = flat.size();
  const auto joined = [&](size_t from, size_t count) {
    std::string out;
    for (size_t i = from; i < std::min(length, from + count); ++i) out += flat[i];
    return out;
  };
  if (length <= kPassageRoom) return joined(0, length);

  // Pieces of three characters or more, split at anything that is not a letter or digit.
  std::vector<std::string> pieces;
  std::string piece;
  for (const std::string& character : text::characters(text::lowercased(query)) ) {
    // A character of more than one byte counts as part of a word, so é does not split its piece.
    // The cast is needed because isalnum is undefined for a negative char.
    const bool word = character.size() > 1 || std::isalnum(static_cast<unsigned char>(character[0]));
    if (word) {
      piece += character;
      continue;
    }
    // "tax of 2023" gives tax and 2023; of is dropped, as so short a piece would match in too many
    // places.
    if (text::characterCount(piece) >= 3) pieces.push_back(piece);
    piece.clear();
  }
  // The last piece may have no separator after it, so the loop alone would lose it.
  if (text::characterCount(piece) >= 3) pieces.push_back(piece);

  const std::vector<std::string> lower = text::characters(text::lowercased(oneLine(text)));
  std::string lowerText;
  std::vector<size_t> starts;  // byte offset of each lower-cased character
  for (const std::string& character : lower) {
    starts.push_back(lowerText.size());
    lowerText += character;
  }
  std::optional<size_t> match;
  for (const std::string& each : pieces) {
    const size_t at = lowerText.find(each);
    if (at == std::string::npos) continue;
    // find() gives a byte offset, but the cut needs a character index. In "café bar" é takes two
    // bytes, so bar is at byte 6; starts begins 0, 1, 2, 3, 5, 6, which makes it character 5.
    const size_t characters = static_cast<size_t>(std::ranges::lower_bound(starts, at) - starts.begin());
    match = match ? std::min(*match, characters) : characters;
  }
  if (!match) return joined(0, kPassageRoom) + "…";
  // Leaves up to 133 characters before the match and keeps the window inside the text. With 1000
  // characters, a match at 500 starts at 367 and gets … on both ends; at 50 the -83 becomes 0; at
  // 950 the start is held to 600, so the window ends with the text. The numbers are signed because
  // 50 - 133 would wrap in size_t.
  const long long start =
      std::max(0LL, std::min(static_cast<long long>(length) - static_cast<long long>(kPassageRoom),
                             static_cast<long long>(*match) - 133));
  const size_t from = static_cast<size_t>(start);
  return (from > 0 ? "…" : "") + joined(from, kPassageRoom) + (from + kPassageRoom < length ? "…" : "");
}

std::string withheld(const MemoryItem& item) {
  return "Private item \"" + item.name() + "\". What it holds is kept from you. Show it to the user with memory-item:" + item.id;
}

// Takes the id alone, so none of the item's content can get into the answer.
std::string shownInstead(const std::string& id) {
  return "The user did not allow what this private item holds to be sent to you. Show it to them instead: put "
         "memory-item:" +
         id + " on a line of its own in your reply, and say nothing of what it holds, which you have not been given.";
}

std::string whole(const MemoryItem& item, const std::string& timeZone) {
  std::vector<std::string> parts;
  parts.push_back("Kept on " + day(item.created, timeZone) + (item.pinned ? ", always in mind." : "."));
  if (!item.text.empty()) {
    parts.push_back(
        text::truncated(item.text, kWholeLimit, "\n… (cut short: the rest of that day is longer than this)"));
  }
  for (const MemoryItem::File& file : item.files) {
    std::string words = text::trimWhitespace(file.text);
    // A file without readable words is still listed with its marker, so it can be shown to the
    // user.
    if (words.empty()) words = "(no words could be read from it)";
    parts.push_back("<file name=\"" + file.name + "\">\n" + words + "\n</file>\n" +
                    "To show this file to the user, put this on a line of its own in your reply: " +
                    fileMarker(item, file));
  }
  return text::join(parts, "\n\n");
}

}  // namespace tovik::MemoryNotes

#include "TovikKit/memory/MemoryNotes.h"

#include <algorithm>

#include "AssistantCore/Text.h"
#include "TovikKit/session/OperationChanges.h"

namespace tovik::MemoryNotes {

namespace {

constexpr size_t kSnippetLimit = 400;
constexpr size_t kWholeLimit = 20'000;
constexpr size_t kPassageRoom = 300;

std::string fileMarker(const MemoryItem& item, const MemoryItem::File& file) {
  return "memory-file:" + item.id + "/" + file.id;
}

std::string oneLine(const std::string& text) {
  std::string out = text;
  std::ranges::replace(out, '\n', ' ');
  std::ranges::replace(out, '\r', ' ');
  return out;
}

}  // namespace

std::string day(std::chrono::system_clock::time_point moment, const std::string& timeZone) {
  return SettingsChanges::dayKey(moment, timeZone);
}

std::string day(MemoryDate moment, const std::string& timeZone) {
  return day(std::chrono::time_point_cast<std::chrono::system_clock::duration>(moment), timeZone);
}

std::string snippet(const MemoryItem& item, bool markers) {
  if (item.isPrivate) return withheld(item);
  std::string out = item.text.empty() ? std::string("(no words)") : text::truncated(oneLine(item.text), kSnippetLimit, "…");
  if (!item.files.empty()) {
    std::vector<std::string> names;
    for (const MemoryItem::File& file : item.files) {
      names.push_back(markers ? file.name + ", shown with " + fileMarker(item, file) : file.name);
    }
    out += " (files: " + text::join(names, "; ") + ")";
  }
  return out;
}

std::string passage(const std::string& text, const std::string& query) {
  const std::string lower = text::lowercased(text);
  size_t at = std::string::npos;
  for (const std::string& word : text::split(text::lowercased(query), ' ')) {
    if (word.empty()) continue;
    // Lower-casing can change byte lengths; the position is only a guide into the original.
    if (const size_t found = lower.find(word); found != std::string::npos) at = std::min(at, found);
  }
  if (at == std::string::npos) at = 0;
  const std::vector<std::string> characters = text::characters(text);
  // Work in characters so a cut never splits one.
  size_t offset = 0;
  size_t index = 0;
  while (index < characters.size() && offset < at) offset += characters[index++].size();
  const size_t start = index > kPassageRoom / 2 ? index - kPassageRoom / 2 : 0;
  const size_t end = std::min(characters.size(), start + kPassageRoom);
  std::string out = start > 0 ? "…" : "";
  for (size_t i = start; i < end; ++i) out += characters[i];
  if (end < characters.size()) out += "…";
  return oneLine(out);
}

std::string withheld(const MemoryItem& item) {
  return "\"" + item.name() + "\". What it holds is kept from you. Show it to the user with memory-item:" + item.id;
}

std::string shownInstead(const std::string& id) {
  return "The user did not allow what this private item holds to be sent to you. Show it to them instead: put "
         "memory-item:" +
         id + " on a line of its own in your reply, and say nothing of what it holds, which you have not been given.";
}

std::string whole(const MemoryItem& item, const std::string& timeZone) {
  std::vector<std::string> parts;
  parts.push_back("Kept on " + day(item.created, timeZone) + (item.pinned ? ", always in mind." : "."));
  if (!item.text.empty()) {
    parts.push_back(text::truncated(item.text, kWholeLimit, "\n(The rest is longer and is not shown.)"));
  }
  for (const MemoryItem::File& file : item.files) {
    const std::string words = file.text.empty() ? std::string("(no words could be read from it)") : file.text;
    parts.push_back("\"" + file.name + "\":\n<file>\n" + words + "\n</file>\n" +
                    "To show this file to the user, put this on a line of its own in your reply: " +
                    fileMarker(item, file));
  }
  return text::join(parts, "\n\n");
}

}  // namespace tovik::MemoryNotes

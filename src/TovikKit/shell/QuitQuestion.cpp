#include "TovikKit/shell/QuitQuestion.h"

#include <vector>

namespace tovik::QuitQuestion {

namespace {

// Replaces every `from` in `text` by `to`.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// The session's own (chats, settings) in the sentences that fit them; none when neither is held.
std::optional<Words> sessionWords(const Held& held) {
  if (!held.unkeptChats && !held.chats && !held.settings) return std::nullopt;
  // Chats held while the memory is closed are among those it could not keep.
  // Chats held because the memory's folder went away: the disk is not to blame.
  const bool gone = !held.unkeptChats && held.chats && held.memoryGone;
  if (gone) {
    return Words{held.settings ? "Some of your chats couldn't be saved, since your memory is not where it was, and "
                                 "your settings couldn't be saved to disk yet."
                               : "Some of your chats couldn't be saved: your memory is not where it was.",
                 held.settings ? "If Tovik quits now, they are lost. Put your memory's folder back where it was "
                                 "(look in the Trash) and free some space on the disk, and they are saved."
                               : "If Tovik quits now, they are lost. Put your memory's folder back where it was "
                                 "(look in the Trash), and they are saved."};
  }
  const char* text =
      held.unkeptChats
          ? (held.settings ? "Your chats and your settings couldn't be kept: the disk is full, so your memory couldn't "
                             "be opened."
                           : "Your chats couldn't be kept: the disk is full, so your memory couldn't be opened.")
      : !held.settings ? "Some of your chats couldn't be saved to disk yet."
      : held.chats     ? "Some of your chats and your settings couldn't be saved to disk yet."
                       : "Your settings couldn't be saved to disk yet.";
  const char* informative =
      held.unkeptChats ? "If Tovik quits now, they are lost. Free some space on the disk: your memory then opens by "
                         "itself and they are kept."
      : held.settings && !held.chats
          ? "If Tovik quits now, the changes are lost. Free some space on the disk, and they are saved."
          : "If Tovik quits now, they are lost. Free some space on the disk, and they are saved.";
  return Words{text, informative};
}

}  // namespace

// "a", "a and b", "a, b and c".
std::string joined(const std::vector<std::string>& parts, const std::string& last) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += i + 1 == parts.size() ? last : ", ";
    out += parts[i];
  }
  return out;
}

std::optional<Words> words(const Held& held) {
  std::optional<Words> said = sessionWords(held);
  // The stores beside the session's, each with what a quit would cost.
  std::vector<std::string> stores;
  std::vector<std::string> costs;
  if (held.changes) {
    stores.emplace_back("the list of changes made to your projects");
    costs.emplace_back("earlier changes can't be undone from here");
  }
  if (held.reminders) {
    stores.emplace_back("the list of reminders already shown");
    costs.emplace_back("a reminder may be shown again");
  }
  if (held.chatDevice) {
    stores.emplace_back("the record of which chats are this computer's");
    costs.emplace_back("your chats may be out of reach at the next start");
  }
  if (held.orbPlace) {
    stores.emplace_back("the orb's place");
    costs.emplace_back("the orb starts where it was before");
  }
  if (held.memoryEdit) {
    stores.emplace_back("an edit to your memory");
    costs.emplace_back("the edit is lost");
  }
  if (!stores.empty()) {
    std::string lists = joined(stores, " and ");
    lists[0] = static_cast<char>(lists[0] - 'a' + 'A');
    if (said) {
      said->text += " " + lists + " couldn't be saved either.";
    } else {
      said = Words{lists + " couldn't be saved to disk yet.",
                   "If Tovik quits now, " + joined(costs, ", and ") + ". Free some space on the disk, and " +
                       (stores.size() > 1 ? "they are" : "it is") + " saved."};
    }
  }
  if (said && held.readOnly) {
    // Room on the disk would not help: it takes no writes at all.
    said->text = replaced(said->text, "the disk is full", "the disk is read-only");
    said->informative = replaced(said->informative, "Free some space on the disk", "Make the disk writable again");
    said->informative = replaced(said->informative, "free some space on the disk", "make the disk writable again");
  }
  if (held.privateDraft) {
    // Not the disk's doing: the edit waits for the owner.
    const std::string text = "A private edit to your memory is held until you confirm it's you.";
    const std::string informative = "If Tovik quits now, it is lost. Open your memory and confirm it's you to save it.";
    if (said) {
      said->text += " " + text;
      said->informative += " Open your memory and confirm it's you to save the private edit.";
    } else {
      said = Words{text, informative};
    }
  }
  return said;
}

}  // namespace tovik::QuitQuestion

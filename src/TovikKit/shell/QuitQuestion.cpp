#include "TovikKit/shell/QuitQuestion.h"

namespace tovik::QuitQuestion {

std::optional<Words> words(const Held& held) {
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

}  // namespace tovik::QuitQuestion

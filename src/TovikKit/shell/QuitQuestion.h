#pragma once
// QuitQuestion: what the Quit question says, from what would be lost if the program ended now.
// Pure values and functions; the shell asks, and asks again while the question is open.

#include <optional>
#include <string>

namespace tovik::QuitQuestion {

// What is still unwritten when the user quits.
struct Held {
  bool unkeptChats = false;  // chats said while the full disk kept the memory closed
  bool chats = false;        // chat writes the disk refused
  bool settings = false;     // a settings write the disk refused
  bool memoryGone = false;   // the chats are held because the memory's folder is gone
  bool changes = false;      // the journal of project changes, which Undo reads
  bool reminders = false;    // the note of reminders already shown
  bool chatDevice = false;   // the record of which chats are this computer's
  bool orbPlace = false;     // where the orb was put
  bool memoryEdit = false;   // an edit to the memory it refused
  bool privateDraft = false; // a private edit held while the memory's gate is shut
  bool readOnly = false;     // the disk refuses writes as read-only rather than full
  bool operator==(const Held&) const = default;
};

struct Words {
  std::string text;
  std::string informative;
  bool operator==(const Words&) const = default;
};

// The question's sentences, naming everything held; none when nothing is held (quitting loses
// nothing, so nothing is asked).
[[nodiscard]] std::optional<Words> words(const Held& held);

}  // namespace tovik::QuitQuestion

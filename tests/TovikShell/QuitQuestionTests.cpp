/*
 * Checks the wording of the warning shown before quitting while something is still unsaved. A
 * single table pairs sets of held items with the exact text and informative strings expected from
 * QuitQuestion::words, or with no words at all. One loop feeds each row through that function and
 * compares the two halves separately. The strings are compared whole, so a changed comma in the
 * wording fails here until the table is changed with it. Rows share no state, so their order
 * doesn't affect the result.
 */
#include <gtest/gtest.h>

#include "TovikKit/shell/QuitQuestion.h"

namespace tovik {
namespace {

// Each thing that would be lost is named, in the one sentence that fits; nothing held asks nothing.
TEST(QuitQuestionTest, TheQuestionNamesEverythingHeld) {
  // Used whenever unkeptChats is set without settings or readOnly. Adding chats, or chats with
  // memoryGone, leaves this sentence as it is, so unkeptChats takes precedence over both.
  const std::string unkept = "Your chats couldn't be kept: the disk is full, so your memory couldn't be opened.";
  // Settings join the subject of the same sentence instead of getting one of their own, and the
  // cause is still given once.
  const std::string unkeptAndSettings =
      "Your chats and your settings couldn't be kept: the disk is full, so your memory couldn't be opened.";
  const std::string chats = "Some of your chats couldn't be saved to disk yet.";
  const std::string settings = "Your settings couldn't be saved to disk yet.";
  // Chats and settings held together share one sentence. It pairs with theyAreSaved, not
  // changesSaved, because "they" then covers the chats as well.
  const std::string both = "Some of your chats and your settings couldn't be saved to disk yet.";
  // The remedy for unkeptChats differs from theyAreSaved: freeing space first lets the memory
  // open, and the chats are kept as a result of that.
  const std::string memoryOpens =
      "If Tovik quits now, they are lost. Free some space on the disk: your memory then opens by itself and they are kept.";
  const std::string theyAreSaved = "If Tovik quits now, they are lost. Free some space on the disk, and they are saved.";
  // Settings held alone lose only "the changes", whereas held chats are themselves lost, hence a
  // separate string from theyAreSaved.
  const std::string changesSaved =
      "If Tovik quits now, the changes are lost. Free some space on the disk, and they are saved.";
  // Chats whose memory's folder went away while open: the disk is not to blame.
  const std::string chatsGone = "Some of your chats couldn't be saved: your memory is not where it was.";
  // The two items fail for different reasons here, so each clause carries its own: the moved
  // memory for the chats, the disk for the settings.
  const std::string chatsGoneAndSettings =
      "Some of your chats couldn't be saved, since your memory is not where it was, and your settings couldn't be "
      "saved to disk yet.";
  const std::string putItBack =
      "If Tovik quits now, they are lost. Put your memory's folder back where it was (look in the Trash), and they "
      "are saved.";
  // Pairs with chatsGoneAndSettings. Two causes need two remedies: putting the folder back alone
  // would leave the settings unsaved, and freeing space alone would leave the chats unsaved.
  const std::string putItBackAndFree =
      "If Tovik quits now, they are lost. Put your memory's folder back where it was (look in the Trash) and free "
      "some space on the disk, and they are saved.";
  // One case: the flags passed in and the words expected back. An empty optional means that no
  // question should be asked.
  struct Row {
    QuitQuestion::Held held;
    std::optional<QuitQuestion::Words> words;
  };
  // Flags left out of a row keep their defaults, so {} stands for nothing held. Designated
  // initializers must follow the order in which Held declares its members, so a new row has to
  // name its flags in that order. readOnly and memoryGone describe the cause and not a held item:
  // readOnly alone expects std::nullopt, while together with chats it leaves the text alone and
  // changes only the informative half.
  const std::vector<Row> rows{
      {{}, std::nullopt},
      {{.chats = true}, QuitQuestion::Words{chats, theyAreSaved}},
      {{.settings = true}, QuitQuestion::Words{settings, changesSaved}},
      {{.chats = true, .settings = true}, QuitQuestion::Words{both, theyAreSaved}},
      {{.unkeptChats = true}, QuitQuestion::Words{unkept, memoryOpens}},
      // Chats held while the memory is closed are among those it could not keep.
      {{.unkeptChats = true, .chats = true}, QuitQuestion::Words{unkept, memoryOpens}},
      {{.unkeptChats = true, .settings = true}, QuitQuestion::Words{unkeptAndSettings, memoryOpens}},
      {{.unkeptChats = true, .chats = true, .settings = true}, QuitQuestion::Words{unkeptAndSettings, memoryOpens}},
      {{.chats = true, .memoryGone = true}, QuitQuestion::Words{chatsGone, putItBack}},
      {{.chats = true, .settings = true, .memoryGone = true}, QuitQuestion::Words{chatsGoneAndSettings, putItBackAndFree}},
      {{.unkeptChats = true, .chats = true, .memoryGone = true}, QuitQuestion::Words{unkept, memoryOpens}},
      // The stores beside the session's, alone and with it.
      {{.changes = true},
       QuitQuestion::Words{"The list of changes made to your projects couldn't be saved to disk yet.",
                           "If Tovik quits now, earlier changes can't be undone from here. Free some space on the "
                           "disk, and it is saved."}},
      {{.changes = true, .reminders = true},
       QuitQuestion::Words{"The list of changes made to your projects and the list of reminders already shown "
                           "couldn't be saved to disk yet.",
                           "If Tovik quits now, earlier changes can't be undone from here, and a reminder may be "
                           "shown again. Free some space on the disk, and they are saved."}},
      {{.chats = true, .reminders = true},
       QuitQuestion::Words{chats + " The list of reminders already shown couldn't be saved either.", theyAreSaved}},
      // A read-only disk is named as such: room would not help.
      {{.chats = true, .readOnly = true},
       QuitQuestion::Words{chats, "If Tovik quits now, they are lost. Make the disk writable again, and they are saved."}},
      {{.unkeptChats = true, .readOnly = true},
       QuitQuestion::Words{"Your chats couldn't be kept: the disk is read-only, so your memory couldn't be opened.",
                           "If Tovik quits now, they are lost. Make the disk writable again: your memory then opens "
                           "by itself and they are kept."}},
      {{.changes = true, .readOnly = true},
       QuitQuestion::Words{"The list of changes made to your projects couldn't be saved to disk yet.",
                           "If Tovik quits now, earlier changes can't be undone from here. Make the disk writable "
                           "again, and it is saved."}},
      {{.readOnly = true}, std::nullopt},
      {{.memoryEdit = true, .readOnly = true},
       QuitQuestion::Words{"An edit to your memory couldn't be saved to disk yet.",
                           "If Tovik quits now, the edit is lost. Make the disk writable again, and it is saved."}},
      // The device file, which reaches the chats, and the orb's place, held with the settings.
      {{.chatDevice = true, .readOnly = true},
       QuitQuestion::Words{"The record of which chats are this computer's couldn't be saved to disk yet.",
                           "If Tovik quits now, your chats may be out of reach at the next start. Make the disk "
                           "writable again, and it is saved."}},
      {{.settings = true, .orbPlace = true},
       QuitQuestion::Words{"Your settings couldn't be saved to disk yet. The orb's place couldn't be saved either.",
                           "If Tovik quits now, the changes are lost. Free some space on the disk, and they are "
                           "saved."}},
      // A private edit held while the gate is shut waits for the owner, not for the disk.
      {{.privateDraft = true},
       QuitQuestion::Words{"A private edit to your memory is held until you confirm it's you.",
                           "If Tovik quits now, it is lost. Open your memory and confirm it's you to save it."}},
  };
  // Combinations absent from the table are not checked, so a new flag or pairing needs its own
  // row.
  for (const Row& row : rows) {
    // The rows share the assertions below, so a failure's line number can't tell which row broke.
    // The trace adds the row's flags to the failure message and lasts for one pass of the loop. A
    // flag added to Held should be added here too, or rows differing only in it will look alike.
    SCOPED_TRACE(testing::Message() << "unkept " << row.held.unkeptChats << ", chats " << row.held.chats
                                    << ", settings " << row.held.settings << ", memory gone " << row.held.memoryGone
                                    << ", changes " << row.held.changes << ", reminders " << row.held.reminders
                                    << ", read-only " << row.held.readOnly << ", memory edit " << row.held.memoryEdit
                                    << ", private draft " << row.held.privateDraft << ", device " << row.held.chatDevice
                                    << ", orb " << row.held.orbPlace);
    const auto said = QuitQuestion::words(row.held);
    // ASSERT and not EXPECT, because the comparisons below dereference both optionals. A mismatch
    // leaves the test at once, so the rows after it are not run.
    ASSERT_EQ(said.has_value(), row.words.has_value());
    // Both sides are known to agree by now, so an empty said means the row expected none and there
    // is nothing more to compare.
    if (!said) continue;
    // EXPECT lets both halves be reported in one run, and lets the loop go on to the next row
    // after a wording mismatch.
    EXPECT_EQ(said->text, row.words->text);
    EXPECT_EQ(said->informative, row.words->informative);
  }
}

}  // namespace
}  // namespace tovik

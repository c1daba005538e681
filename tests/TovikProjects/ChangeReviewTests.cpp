// The state of the Changes window's panes: the review of a waiting change (the user's edits,
// the Apply and Reject rules) against a desk double, and the history over a real edit
// journal writing real files (reload, undo, revising by hand and the chat notices).

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "AssistantCore/UUID.h"
#include "TovikKit/projects/ChangeHistory.h"
#include "TovikKit/projects/ChangeReview.h"

namespace tovik {
namespace {

namespace fs = std::filesystem;

// Records every decision and notice.
class RecordingDesk final : public ChangeDesk {
 public:
  // Hands back whatever the test put in waiting, so nothing is pending until it is set.
  std::optional<EditPreview> pendingEdit() override { return waiting; }
  std::string assistantName() override { return "Ada"; }
  void applyEdit(const std::string& newText) override { applied.push_back(newText); }
  void rejectEdit(const std::string& reason) override { rejected.push_back(reason); }
  void addNotice(const std::string& text) override { notices.push_back(text); }

  std::optional<EditPreview> waiting;
  // These lists keep the order and number of the calls, so a comparison with a whole list also
  // catches a repeated or an extra decision.
  std::vector<std::string> applied;
  std::vector<std::string> rejected;
  std::vector<std::string> notices;
};

// A proposal that replaces the second of two lines, which makes one line removed and one added.
// The 12 is what the line chip shows, and it is independent of the position within the two texts.
EditPreview edit() { return EditPreview{"api", "src/main.go", false, "a\nb\n", "a\nB\n", 12, {"x"}, {"y"}}; }

TEST(ChangeReview, UserEditsDriveTheButtonsAndTheChips) {
  ChangeReview review(edit(), false);
  EXPECT_EQ(review.applyTitle(), "Apply");
  EXPECT_FALSE(review.changedByUser());
  EXPECT_EQ(review.counts(), (ChangeCounts{1, 1}));
  EXPECT_EQ(review.lineChip(), "Line 12");
  EXPECT_EQ(review.headline("Ada"), "Ada wants to change this file");

  // Turned back into the old text: nothing to apply, no changed lines, the line chip stays.
  review.setNewText("a\nb\n");
  // Two comparisons are at work: canApply() sets the new text against the old one, changedByUser()
  // sets it against the proposal. Here the text equals the old one and differs from the proposal,
  // so the user has changed something and there is still nothing to apply.
  EXPECT_FALSE(review.canApply());
  EXPECT_TRUE(review.changedByUser());
  EXPECT_EQ(review.applyTitle(), "Apply My Version");
  EXPECT_EQ(review.counts(), (ChangeCounts{0, 0}));
  EXPECT_EQ(review.lineChip(), "Line 12");

  // Typed back to the proposal exactly.
  review.setNewText("a\nB\n");
  // Only the text counts, not the fact that the user typed: equal to the proposal again means
  // unchanged again.
  EXPECT_EQ(review.applyTitle(), "Apply");
  EXPECT_FALSE(review.changedByUser());

  review.setNewText("a\nC\nD\n");
  // Lines are numbered from 0: "a" at 0 is as before, while "C" at 1 and "D" at 2 are new.
  EXPECT_EQ(review.highlighted(), (std::set<int>{1, 2}));
  // Goes back to the proposal, not to the old text of the file.
  review.undoMyEdits();
  EXPECT_EQ(review.newText(), "a\nB\n");
}

TEST(ChangeReview, ANewFileIsAllAddedAndAlwaysApplies) {
  // Both texts are empty here. For an existing file equal texts block Apply, but creating an empty
  // file is a change in itself.
  ChangeReview review(EditPreview{"api", "n.txt", true, "", "", 1, {}, {}}, true);
  EXPECT_TRUE(review.editing());
  EXPECT_TRUE(review.canApply());
  EXPECT_EQ(review.lineChip(), "");
  EXPECT_EQ(review.headline("Ada"), "Ada wants to create this file");
  EXPECT_EQ(review.hint(), "Edit the new file here. The view above follows as you type.");
  review.setNewText("1\n2\n");
  // The counts are removed, then added. The final newline ends the second line and does not start
  // a third.
  EXPECT_EQ(review.counts(), (ChangeCounts{0, 2}));
}

TEST(ChangeReview, DecisionsReachTheDeskAsTheButtonsSay) {
  RecordingDesk desk;
  ChangeReview review(edit(), false);
  // One review serves for all the decisions below, because deciding does not close it. The desk
  // sees each call.
  EXPECT_FALSE(review.submitReason(desk));  // Return in an empty field rejects nothing
  review.reject(desk);                      // the button rejects with the empty reason
  review.setReason("  use tabs ");
  EXPECT_TRUE(review.submitReason(desk));
  review.setNewText("a\nmine\n");
  review.apply(desk);
  // The reason arrives with its spaces, so the review does not trim it.
  EXPECT_EQ(desk.rejected, (std::vector<std::string>{"", "  use tabs "}));
  EXPECT_EQ(desk.applied, (std::vector<std::string>{"a\nmine\n"}));
  EXPECT_EQ(ChangeReview::reasonPlaceholder("Ada"), "Not right? Say why, and Ada will try again (optional)");
}

// ---- history ----

class ChangeHistoryTest : public ::testing::Test {
 protected:
  ChangeHistoryTest() {
    // The members are built before this body runs, so the journal gets its path before the folder
    // exists. The folder must be there before change() opens a file in it.
    fs::create_directories(folder);
    journal->setOwner("chat-1");
  }
  ~ChangeHistoryTest() override {
    // With an error code, a failed removal is reported there instead of thrown out of a
    // destructor.
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }

  // Writes a file as an applied change would, and records it.
  fs::path change(const std::string& name, std::optional<std::string> before, const std::string& after) {
    const fs::path path = folder / name;
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // change is recorded. Binary mode keeps the bytes equal to the recorded text.
    std::ofstream(path, std::ios::binary) << after;
    // No text in before means that the file was created by the change. Otherwise before lives only
    // in the journal, as it is never written to the file here.
    journal->record(path, "proj/" + name, std::move(before), after);
    return path;
  }
  static std::string read(const fs::path& path) {
    // A file that is missing reads as an empty string, so a test for removal has to ask
    // fs::exists().
    std::ifstream in(path, std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
  }

  // Must stay above journal, whose initializer uses it. The fresh UUID keeps tests from sharing
  // files.
  fs::path folder = fs::temp_directory_path() / ("tovik-history-" + newUUID());
  std::shared_ptr<EditJournal> journal = std::make_shared<EditJournal>(folder / "changes.json");
  RecordingDesk desk;
};

TEST_F(ChangeHistoryTest, AnEmptyChatThenTheNewestIsPickedAfterAReload) {
  ChangeHistory history(journal);
  EXPECT_FALSE(history.current());
  change("a.txt", "one\n", "one\ntwo\n");
  change("b.txt", std::nullopt, "new\n");
  // The history was built before the changes were recorded, and it sees them only after this call.
  history.reload();
  ASSERT_TRUE(history.current());
  EXPECT_EQ(history.current()->label, "proj/b.txt");
  EXPECT_EQ(history.statusWord(), "Created");
  EXPECT_EQ(history.counts(), (ChangeCounts{0, 1}));
  EXPECT_TRUE(history.canUndo());

  // The list runs newest first, so index 1 is a.txt. It cannot be undone before b.txt, yet it can
  // be edited, because the newer change is of another file.
  history.select(history.changes()[1].id);
  EXPECT_EQ(history.statusWord(), "Changed");
  EXPECT_FALSE(history.canUndo());
  EXPECT_EQ(history.undoTip(), "Changes are undone newest first.");
  EXPECT_TRUE(history.canEdit());
  // The pick survives a reload while it is listed.
  history.reload();
  EXPECT_EQ(history.current()->label, "proj/a.txt");
}

// The pane reloads at every change of the transcript, a streamed piece included: the journal
// (megabytes of file texts) is copied again only once it changed.
TEST_F(ChangeHistoryTest, AReloadCopiesTheJournalOnlyOnceItChanged) {
  change("a.txt", "one\n", std::string(1 << 20, 'a'));
  ChangeHistory history(journal);
  // The address of the list's buffer tells whether the list was replaced. The name hides the
  // fixture's read() within this test.
  const RecordedChange* read = history.changes().data();
  history.reload();
  EXPECT_EQ(history.changes().data(), read) << "the unchanged journal was copied again";

  // A new change, another chat's and back, and an undo are each read.
  change("b.txt", std::nullopt, "new\n");
  history.reload();
  ASSERT_EQ(history.changes().size(), 2u);
  journal->setOwner("chat-2");
  history.reload();
  EXPECT_TRUE(history.changes().empty());
  journal->setOwner("chat-1");
  history.reload();
  EXPECT_EQ(history.changes().size(), 2u);
  history.undo(desk);
  // No reload() comes before this check: undo() brings the list up to date itself.
  EXPECT_EQ(history.changes().size(), 1u);
}

TEST_F(ChangeHistoryTest, UndoRestoresTheFileAndTellsTheChat) {
  const fs::path a = change("a.txt", "one\n", "one\ntwo\n");
  const fs::path b = change("b.txt", std::nullopt, "new\n");
  ChangeHistory history(journal);
  // The newest change goes first. It created b.txt, so undoing it deletes the file. The next call
  // then finds a.txt as the newest and writes its earlier text back.
  history.undo(desk);
  EXPECT_FALSE(fs::exists(b));
  EXPECT_EQ(history.message(), "Removed proj/b.txt.");
  history.undo(desk);
  EXPECT_EQ(read(a), "one\n");
  EXPECT_EQ(desk.notices, (std::vector<std::string>{"Removed proj/b.txt.", "Restored proj/a.txt."}));
  EXPECT_FALSE(history.current());
}

TEST_F(ChangeHistoryTest, AFileChangedOutsideIsNotUndoneAndTheChatHearsIt) {
  const fs::path a = change("a.txt", "one\n", "one\ntwo\n");
  // Goes past the journal, so the file no longer matches the text recorded after the change.
  std::ofstream(a, std::ios::binary) << "someone else\n";
  ChangeHistory history(journal);
  history.undo(desk);
  EXPECT_EQ(history.message(), "proj/a.txt has changed since, so it was not undone.");
  EXPECT_EQ(desk.notices, (std::vector<std::string>{"proj/a.txt has changed since, so it was not undone."}));
  EXPECT_EQ(read(a), "someone else\n");
  // The refused change still leaves the list, so it cannot be tried a second time.
  EXPECT_TRUE(history.changes().empty());
}

TEST_F(ChangeHistoryTest, SavingADraftWritesItAndOnlyARealChangeIsToldInTheChat) {
  const fs::path a = change("a.txt", "one\n", "one\ntwo\n");
  ChangeHistory history(journal);
  history.edit();
  EXPECT_EQ(history.statusWord(), "Editing");
  EXPECT_FALSE(history.canSave());  // the draft equals the recorded text

  // Typed and deleted again: still nothing to save, and saving anyway tells nobody.
  history.setDraft("one\ntwo\nx");
  history.setDraft("one\ntwo\n");
  EXPECT_FALSE(history.canSave());
  history.save(desk);
  EXPECT_EQ(history.message(), "Nothing changed.");
  EXPECT_TRUE(desk.notices.empty());

  history.edit();
  history.setDraft("one\n2\n");
  EXPECT_EQ(history.highlighted(), (std::set<int>{1}));
  // The counts run from the text before the recorded change, "one\n", to the draft, so only "2" is
  // added. Measured from "one\ntwo\n" they would be one removed and one added.
  EXPECT_EQ(history.counts(), (ChangeCounts{0, 1}));
  history.save(desk);
  EXPECT_EQ(history.message(), "Saved proj/a.txt.");
  EXPECT_FALSE(history.editingCurrent());
  EXPECT_EQ(read(a), "one\n2\n");
  EXPECT_EQ(desk.notices, (std::vector<std::string>{"You edited proj/a.txt."}));
}

TEST_F(ChangeHistoryTest, AFailedSaveKeepsTheEditorAndTellsNobody) {
  const fs::path a = change("a.txt", "one\n", "one\ntwo\n");
  ChangeHistory history(journal);
  history.edit();
  // The length is needed: 3 letters, the zero byte and 4 letters make 8. Without it the string
  // would end at "bad", which is valid text.
  history.setDraft(std::string("bad\0text", 8));
  history.save(desk);
  EXPECT_EQ(history.message(), "That file isn't text.");
  EXPECT_TRUE(history.editingCurrent());
  EXPECT_TRUE(desk.notices.empty());

  std::ofstream(a, std::ios::binary) << "changed outside\n";
  // This draft is plain text, so the save now gets as far as the comparison with the file on disk.
  history.setDraft("mine\n");
  history.save(desk);
  EXPECT_EQ(history.message(), "proj/a.txt has changed since, so it was left alone. Open it in your editor.");
  EXPECT_EQ(read(a), "changed outside\n");
}

TEST_F(ChangeHistoryTest, ANewerChangeOfTheSameFileBlocksEditingTheOlder) {
  change("a.txt", "one\n", "two\n");
  change("a.txt", "two\n", "three\n");
  ChangeHistory history(journal);
  // Picks the older change, "one" to "two". Editing it would start from a text that the newer
  // change has already replaced.
  history.select(history.changes()[1].id);
  EXPECT_FALSE(history.canEdit());
  EXPECT_EQ(history.editTip(), "This file has a newer change. Edit that one.");
}

TEST_F(ChangeHistoryTest, SwitchingChatsClosesTheEditorAndListsTheOtherChat) {
  change("a.txt", "one\n", "two\n");
  ChangeHistory history(journal);
  history.edit();
  history.undo(desk);  // sets a message
  journal->setOwner("chat-2");
  // Called once the journal has its new owner. The message and the open editor belong to the chat
  // just left, so both must go.
  history.chatChanged();
  EXPECT_TRUE(history.message().empty());
  EXPECT_FALSE(history.editingCurrent());
  EXPECT_TRUE(history.changes().empty());
}

TEST(ChangeHistoryDates, RelativeDatesPreferWords) {
  // Taken once and passed in, so that the differences are exact and the time the test takes cannot
  // shift them.
  const auto now = std::chrono::system_clock::now();
  EXPECT_EQ(ChangeHistory::relativeDate(now - std::chrono::hours(24), now), "yesterday");
  EXPECT_EQ(ChangeHistory::relativeDate(now - std::chrono::minutes(5), now), "5 minutes ago");
  EXPECT_EQ(ChangeHistory::relativeDate(now, now), "now");
}

}  // namespace
}  // namespace tovik

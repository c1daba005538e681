// Drafting a project's notes: the tidying of replies as a table, and whole drafts through a
// real Session: the messages-API client streaming from a local server, a real project
// folder surveyed, the draft sheet's steps from offer to saved notes, and its failures.

#include <QCoreApplication>

#include <atomic>
#include <fstream>
#include <thread>

#include "TovikKit/projects/DraftSheet.h"
#include "TovikKit/projects/NotesDraft.h"
#include "AssistantCore/Text.h"
#include "TovikKit/projects/ProjectDraftSheet.h"
#include "TovikSession/TurnFixture.h"

namespace tovik::testing {
namespace {

// One reply and the text it must come out as. `full` picks the length limit that clean applies:
// 2,000 characters when false, a larger one when true. The name becomes part of the test's name,
// so it must be unique in the table and hold only letters, digits and underscores.
struct CleanCase {
  std::string name;
  std::string reply;
  bool full;
  std::string expected;
};
// GoogleTest finds this by argument lookup when it prints a parameter; without it a failing row
// would be shown as raw bytes.
void PrintTo(const CleanCase& c, std::ostream* out) { *out << c.name; }

class CleanTest : public ::testing::TestWithParam<CleanCase> {};

TEST_P(CleanTest, TrimsUnwrapsAndCuts) { EXPECT_EQ(NotesDraft::clean(GetParam().reply, GetParam().full), GetParam().expected); }

// 500 characters over the shorter limit and without a line break, so the cut has nothing to go
// back to and lands at exactly 2,000.
const std::string kLong(2500, 'x');

// In cutAtTheLastBreak the first 2,000 characters are 1,990 + 1 break + 2 blanks + 7 of the b's;
// the cut goes back to the break and 1,990 remain. When the break comes right after the limit no
// line is split, so all 2,000 stay, closing blank included. An e with its combining accent counts
// as one character, leaving room for 1,999 more. Two fenced blocks are not unwrapped: taking off
// the first and last line would leave the inner fences unpaired.
INSTANTIATE_TEST_SUITE_P(
    Replies, CleanTest,
    ::testing::Values(
        CleanCase{"oneFenceIsUnwrapped", "```markdown\n- Go service\n```", false, "- Go service"},
        CleanCase{"twoFencesStay", " ```\na\n```\n```\nb\n``` ", false, "```\na\n```\n```\nb\n```"},
        CleanCase{"aLoneFenceLineStays", "```", false, "```"},
        CleanCase{"anEmptyFenceIsEmpty", "```\n```", false, ""},
        CleanCase{"longWithoutBreaksIsCut", kLong, false, std::string(2000, 'x')},
        CleanCase{"cutAtTheLastBreak", std::string(1990, 'a') + "\n  " + std::string(600, 'b'), false,
                  std::string(1990, 'a')},
        CleanCase{"aBreakRightAfterTheLimitKeepsItAll", std::string(1999, 'a') + " \n" + std::string(50, 'b'), false,
                  std::string(1999, 'a') + " "},
        CleanCase{"fullKeeps2900", std::string(2900, 'f'), true, std::string(2900, 'f')},
        CleanCase{"charactersAreGraphemes", std::string("e\u0301") + std::string(2100, 'y'), false,
                  std::string("e\u0301") + std::string(1999, 'y')}),
    [](const auto& info) { return info.param.name; });

TEST(NotesDraftRequest, FocusIsTrimmedCutAndQuoted) {
  // A focus of nothing but blanks counts as none, so no sentence about it gets into the message.
  const std::string blank = NotesDraft::userText("SURVEY", "api", "  \n ");
  EXPECT_EQ(blank, "Write the notes for the project \"api\". Everything below this line was read from the project.\n\nSURVEY");
  const std::string focus(400, 'q');
  const std::string cut = NotesDraft::userText("S", "api", focus);
  // 300 of the 400 characters stay, between curly quotes. The second search shows that no longer
  // run got in anywhere else.
  EXPECT_NE(cut.find("\u201C" + std::string(300, 'q') + "\u201D"), std::string::npos);
  EXPECT_EQ(cut.find(std::string(301, 'q')), std::string::npos);
  const BrainRequest request = NotesDraft::request("S", "api", "m1", true, "");
  EXPECT_TRUE(request.tools.empty());
  EXPECT_EQ(request.model, "m1");
  // The model is asked for 2,500 characters, while clean keeps a full reply of 2,900 whole, so a
  // reply slightly over what was asked is not cut.
  EXPECT_NE(request.system.find("2,500 characters at most"), std::string::npos);
  EXPECT_EQ(request.system.back(), '.');
  EXPECT_NE(NotesDraft::instructions(false).find("its manifests and its recent commits."), std::string::npos);
}

// A back end that never stops talking: it streams lines until it is told to stop (or, as a
// guard, after 64 MB).
class EndlessBrain final : public Brain {
 public:
  // Destroying a std::thread that is still joinable ends the program, and the talker writes to
  // this object, so it has to finish before the members go.
  ~EndlessBrain() override { join(); }
  // The talker sees the stop at its next line, which may come after the draft has returned.
  void join() {
    if (m_talker.joinable()) m_talker.join();
  }
  // Returns at once while the talker goes on pushing; the lambda's own shared_ptr keeps the stream
  // alive if the reader lets go first. Call it once per object: assigning to m_talker while it is
  // joinable would end the program.
  std::shared_ptr<BrainStream> send(const BrainRequest&, std::stop_token stop) override {
    auto stream = std::make_shared<BrainStream>();
    m_talker = std::thread([this, stream, stop] {
      // Each line counts as 64 bytes, so the guard ends the loop after 1,048,576 lines.
      for (size_t sent = 0; sent < 64u * 1024 * 1024; sent += 64) {
        // The flag is set on this path alone. A talker that runs into the guard leaves it false,
        // and the test then fails.
        if (stop.stop_requested()) {
          stopped = true;
          break;
        }
        stream->push(BrainEvent::textDelta("- a line of notes that goes on and on and on, again and again.\n"));
      }
      stream->finish();
    });
    return stream;
  }
  std::expected<std::vector<std::string>, BrainError> checkConnection(std::stop_token) override {
    return std::vector<std::string>{};
  }
  std::atomic<bool> stopped = false;

 private:
  std::thread m_talker;
};

TEST(NotesDraftReply, AReplyThatRunsOnIsEndedAndCut) {
  EndlessBrain brain;
  const auto notes = NotesDraft::draft("survey", "api", brain, "m1", true, "");
  ASSERT_TRUE(notes);
  // An upper bound, not an exact count, because a cut that goes back to a line break ends short of
  // the limit.
  EXPECT_LE(text::characterCount(*notes), NotesDraft::fullLimit);
  EXPECT_TRUE(notes->starts_with("- a line of notes"));
  // The back end was told to stop rather than drained.
  brain.join();
  EXPECT_TRUE(brain.stopped);
}

// A Session whose back end streams from the local server, and a project folder to survey.
class DraftTest : public TurnTest {
 protected:
  // Each stream is a temporary that closes at the end of its statement, so both files are complete
  // on disk before a survey can read them.
  DraftTest() {
    std::filesystem::create_directories(project);
    std::ofstream(project / "README.md") << "# Quillbox\nA mail client.\n";
    std::ofstream(project / "main.go") << "package main\n";
  }

  // The tests call this before sheet(), which dereferences the session. The second project, web,
  // is there for its name: it gives a rename something to clash with.
  Session& startDrafting(const std::string& name = "api", const std::string& notes = "") {
    Session& s = startTurns();
    s.updateSettings([this, name, notes](AppSettings& settings) {
      settings.projects = {ProjectEntry{name, project.string(), true, notes}, ProjectEntry{"web", "/nowhere", false, ""}};
    });
    return s;
  }

  // The sheet reaches the session through these callbacks, which hold the fixture's address, so it
  // must not outlive the fixture.
  std::unique_ptr<DraftSheet> sheet(DraftTarget target) {
    DraftSheetParts parts;
    parts.notes = projectNotes(*session);
    parts.settings = [this] { return session->settings(); };
    parts.updateSettings = [this](std::function<void(AppSettings&)> change) { session->updateSettings(change); };
    parts.sendsContentOff = [](const AppSettings& s) { return Notices::sendsContentOffMac(s); };
    parts.post = [](std::function<void()> work) {
      // Queued, so the work runs on the application's thread and only once its event loop turns.
      // That is why the tests wait with spinUntil instead of checking right away.
      QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(work), Qt::QueuedConnection);
    };
    return std::make_unique<DraftSheet>(std::move(parts), std::move(target), [this] { ++done; });
  }

  std::filesystem::path project = folder / "quillbox";
  int done = 0;
};

TEST_F(DraftTest, AQuickDraftIsSentOnceAndSavedIntoTheNotes) {
  model.script({Reply{"```\n- What it is: a mail client\n```"}});
  startDrafting();
  auto s = sheet({"api", true});
  EXPECT_EQ(s->title(), "Project added");
  s->setNameField(" mail ");
  s->setFocus("only Quillbox-related things");
  s->draftQuickly();
  // The phase changes within the call itself, before the event loop has run.
  EXPECT_EQ(s->phase(), DraftSheet::Phase::working);
  EXPECT_EQ(s->title(), "Reading mail\u2026");
  ASSERT_TRUE(spinUntil([&] { return s->phase() == DraftSheet::Phase::review; }));
  EXPECT_EQ(s->draft(), "- What it is: a mail client");
  EXPECT_EQ(s->saveTitle(), "Save Notes");

  const auto bodies = model.bodies();
  ASSERT_EQ(bodies.size(), 1u);
  // The body is JSON, so the quotes around the name appear there with a backslash before each, and
  // the search text has to include it.
  const std::string sent = bodies[0].serialized();
  EXPECT_NE(sent.find("Write the notes for the project \\\"mail\\\"."), std::string::npos);
  EXPECT_NE(sent.find("Quillbox"), std::string::npos);  // the survey read the readme
  EXPECT_EQ(bodies[0].get("tools"), nullptr);

  // The blanks go before the cut to 4,000. Cutting first would spend two places on the leading
  // blanks and leave 3,998 n's.
  s->setDraft("  " + std::string(4100, 'n') + "  ");
  s->save();
  EXPECT_EQ(done, 1);
  ASSERT_EQ(session->settings().projects[0].name, "mail");
  EXPECT_EQ(session->settings().projects[0].notes, std::string(4000, 'n'));
}

TEST_F(DraftTest, FailuresReturnToTheOfferWithOneSentence) {
  model.script({Reply{"  \n "}});
  startDrafting("api", "old notes");
  // The project is listed as "api"; the draft still gets as far as the model's reply, so the name
  // is matched ignoring case.
  auto s = sheet({"API", false});
  EXPECT_EQ(s->title(), "Draft notes");
  s->draftQuickly();
  ASSERT_TRUE(spinUntil([&] { return s->phase() == DraftSheet::Phase::offer && !s->message().empty(); }));
  EXPECT_EQ(s->message(), "The model returned nothing. Try again, or write the notes yourself.");

  // Another project's name in other letters is refused, and nothing is sent.
  auto renamed = sheet({"api", true});
  renamed->setNameField("WEB");
  // Skipping the draft still checks the name field, and a refused name leaves the sheet
  // unfinished: done stays 0.
  renamed->skip();
  EXPECT_EQ(renamed->message(), "That name is empty or already used by another project.");
  EXPECT_EQ(done, 0);

  const ProjectNotes notes = *projectNotes(*session);
  EXPECT_EQ(notes.draftFailureMessage(BrainError::contextTooLong()),
            "This project is too big for the model to read in one go. Use the quick draft instead.");
  EXPECT_EQ(notes.draftFailureMessage(NotesDraftError::unknownProject), "That project is no longer in the list.");
  EXPECT_EQ(notes.draftFailureMessage(ToolError::failed("The project 'x' can't be found at its path.")),
            "The project 'x' can't be found at its path.");
  EXPECT_FALSE(notes.draftNotes("gone", ""));
}

TEST_F(DraftTest, AFullScanIsMeasuredConfirmedAndCanBeCancelled) {
  startDrafting();
  auto s = sheet({"api", false});
  // Neither the readme nor main.go has this word. Measuring still ends in the confirm phase, where
  // sending is barred, rather than in a failure.
  s->setFocus("zebra");
  s->measure();
  ASSERT_TRUE(spinUntil([&] { return s->phase() == DraftSheet::Phase::confirm; }));
  EXPECT_EQ(s->focusLine(), "Only files that mention: zebra");
  EXPECT_EQ(s->noMatchLine(), "No file mentions that. Go back and change the focus, or clear it to scan everything.");
  EXPECT_FALSE(s->canSend());
  s->back();
  EXPECT_EQ(s->focus(), "zebra");
  EXPECT_FALSE(s->fullScan());

  s->setFocus("");
  s->measure();
  ASSERT_TRUE(spinUntil([&] { return s->phase() == DraftSheet::Phase::confirm; }));
  EXPECT_TRUE(s->canSend());
  EXPECT_EQ(s->notAllFitLine(), "");
  EXPECT_NE(s->tokensLine().find(" source files."), std::string::npos);

  // The model holds its reply; cancelling ends the wait, saves nothing and says nothing.
  model.hold();
  s->sendAndDraft();
  // Waits until the request has reached the server, so that the cancel meets a draft in flight and
  // not one that has yet to be sent.
  ASSERT_TRUE(spinUntil([&] { return model.waiting() == 1; }));
  s->cancel();
  EXPECT_EQ(done, 1);
  model.open();
  // Gives a late reply the chance to arrive through the event loop; the checks below would then
  // show a changed phase, a message or saved notes.
  for (int i = 0; i < 20; ++i) spin();
  EXPECT_EQ(s->phase(), DraftSheet::Phase::working);
  EXPECT_TRUE(s->message().empty());
  EXPECT_EQ(session->settings().projects[0].notes, "");
}

}  // namespace
}  // namespace tovik::testing

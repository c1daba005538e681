// The session with the real chat files, private-document check and memory intake.

#include "SessionFixture.h"
#include "TovikKit/session/IntakeParts.h"

namespace tovik::testing {
namespace {

// The specimen machine-readable zone of a passport (ICAO Doc 9303).
const std::string kPassportText =
    "PASSPORT\nP<UTOERIKSSON<<ANNA<MARIA<<<<<<<<<<<<<<<<<<<\nL898902C36UTO7408122F1204159ZE184226B<<<<<10\n";

// Swaps the fixture's stand-alone pieces for the real intake ones before a session is built.
class IntakePartsTest : public SessionTest {
 protected:
  IntakePartsTest() {
    files.reset();
    privateCheck = IntakeParts::privateCheck();
    memory.fileFrom = IntakeParts::memoryFile;
  }
  // Tests must call this before using the session. The chat files are replaced after parts() has
  // filled in the rest, and the turn starter is set on the finished session.
  Session& startWithIntake() {
    SessionParts made = parts();
    made.chatFiles = std::make_shared<IntakeChatFiles>(*conversations);
    session = std::make_unique<Session>(std::move(made));
    session->setTurnStarter(turns);
    return *session;
  }
};

TEST_F(IntakePartsTest, ARecognisedPassportIsSealedIntoMemoryAndItsChatCopyGoes) {
  Session& s = startWithIntake();
  auto memories = openMemory();
  ASSERT_TRUE(s.attach(writeFile("scan.txt", kPassportText)));
  const Attachment passport = s.attachments().front();
  ASSERT_TRUE(std::filesystem::exists(passport.path));
  // The privacy verdict arrives after attach returns, so the test waits for it before sending.
  ASSERT_TRUE(spinUntil([&] { return s.privacy(passport).isPrivate; }));
  EXPECT_EQ(s.privacy(passport), (Session::Privacy{true, "a passport"}));

  ASSERT_TRUE(sendAndWait("here it is"));
  const auto kept = memories->list("current", std::nullopt, 10, false);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].label, "Passport");
  EXPECT_TRUE(kept[0].isPrivate);
  EXPECT_FALSE(std::filesystem::exists(passport.path));
  // Neither the attachment nor its text may stay in the sent message, so both the block kinds and
  // the surname are checked.
  for (const ContentBlock& block : s.front().history[0].content) {
    EXPECT_NE(block.kind(), ContentBlock::Kind::attachment);
    if (const std::string* text = block.textValue()) { EXPECT_EQ(text->find("ERIKSSON"), std::string::npos); }
  }
}

TEST_F(IntakePartsTest, RefusalsCarryTheIntakesSentences) {
  Session& s = startWithIntake();
  // The length is given because the first byte is zero; a plain literal would become an empty
  // string.
  EXPECT_FALSE(s.attach(std::string("\x00\x01\x02", 3), "blob.bin"));
  EXPECT_EQ(s.attachmentProblem(), "\"blob.bin\" can't be read here. Images, PDFs and text files can be added.");
  // A successful attach also clears the problem left by the refusal before it.
  EXPECT_TRUE(s.attach(std::string("plain words"), "note"));
  EXPECT_FALSE(s.attachmentProblem());
}

}  // namespace
}  // namespace tovik::testing

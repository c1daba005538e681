// The panel's model over a real Session: which layout shows, the tabs and drafts, the
// header and first-use texts, the approval card, the voice line and what the composer sends.

#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include <QBuffer>
#include <QCoreApplication>
#include <QImage>
#include <QMimeData>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include "ChatFixture.h"
#include "Intake/ChatFiles.h"
#include "support/PictureBombs.h"
#include "support/ProcessThreads.h"

namespace tovik::testing {
namespace {

using Layout = ChatPanelModel::Layout;

// Both helpers turn the event loop before they return, so the model has heard of the change by the
// time a test looks. A failed ASSERT inside them leaves only the helper; the test itself goes on.
class ChatPanelModelTest : public ChatTest {
 protected:
  // Two chats of one assistant, the second in front.
  void twoChats(ChatPanelModel& m) {
    const auto second = session->newSession(session->settings().activeAssistant().id);
    ASSERT_TRUE(second);
    spin();
    ASSERT_EQ(m.tabs().size(), 2u);
  }
  // The count reaching zero is not the end: one more spin delivers whatever the last read still
  // had queued.
  void waitReads(ChatPanelModel& m) {
    ASSERT_TRUE(spinUntil([&] { return m.readsInFlight() == 0; }));
    spin();
  }
};

TEST_F(ChatPanelModelTest, LayoutFollowsSetupTerminalsAndMessages) {
  ChatPanelModel& m = startChat();
  struct Row {
    std::string name;
    std::function<void()> arrange;
    Layout expected;
  };
  const auto setModel = [&](std::string name) {
    session->updateSettings([name](AppSettings& s) { s.model = name; });
  };
  // The rows build on each other and must keep their order. The turn started in the third row
  // still runs in the sixth, which is why the chat shows its transcript there without any message.
  const std::vector<Row> rows = {
      {"an empty chat greets", [] {}, Layout::greeting},
      {"tool rows alone still greet",
       [&] {
         session->front().setItems({TranscriptItem("t", TranscriptItem::Tool{ToolCall{"1", "look_up", JSONValue::object({})}}, "", false, {})});
       },
       Layout::greeting},
      {"a running turn shows the transcript", [&] { session->front().setRunning(true); }, Layout::transcript},
      {"a shown terminal", [&] { terminals.add(); }, Layout::terminal},
      {"setup needed wins over the terminal", [&] { setModel(" "); }, Layout::setup},
      {"a shown terminal that is gone", [&] {
         setModel("m");
         // Only terminal-1 was ever made, so this ID names no tab and the panel falls back to the
         // chat.
         terminals.shownID = "terminal-9";
       },
       Layout::transcript},
      {"messages show the transcript", [&] {
         // The turn is ended first, so that the message alone accounts for the transcript.
         session->front().setRunning(false);
         session->front().setItems({TranscriptItem("u", TranscriptItem::User{}, "hi", false, {})});
       },
       Layout::transcript},
      {"a chat reading its stored history", [&] { session->front().setLoading(true); }, Layout::loading},
  };
  for (const Row& row : rows) {
    // Runs at check time, not when the table is built, so each row sees the state its predecessors
    // left.
    row.arrange();
    spin();
    EXPECT_EQ(m.layout(), row.expected) << row.name;
  }
}

TEST_F(ChatPanelModelTest, SwitchingChatsKeepsEachDraft) {
  ChatPanelModel& m = startChat();
  const std::string first = session->settings().activeSessionID;
  twoChats(m);
  const std::string second = session->settings().activeSessionID;
  ASSERT_NE(first, second);
  int focused = 0;
  QObject::connect(&m, &ChatPanelModel::focusComposer, [&] { ++focused; });

  m.setDraft("for the second");
  m.openTab(m.tabs()[0]);
  spin();
  EXPECT_EQ(session->settings().activeSessionID, first);
  EXPECT_EQ(m.draft(), "");
  EXPECT_EQ(focused, 1);
  // The exact list shows two things: making the second chat called nothing on the voice, and one
  // switch stops speech and clears the notice once each.
  EXPECT_EQ(voice.calls, (std::vector<std::string>{"stopSpeaking", "clearNotice"}));

  m.setDraft("for the first");
  m.openTab(m.tabs()[1]);
  spin();
  EXPECT_EQ(m.draft(), "for the second");
  m.openTab(m.tabs()[0]);
  spin();
  EXPECT_EQ(m.draft(), "for the first");
  // The first chat is in front here, so the second one's words are found in the saved drafts under
  // its session ID.
  EXPECT_EQ(m.drafts().saved.at(second), "for the second");
  EXPECT_EQ(m.scroll(), (ChatScroll{}));
  // Three tabs were opened, and each opening makes the transcript jump at least once.
  EXPECT_GE(m.jumps(), 3);
}

TEST_F(ChatPanelModelTest, TerminalTabsOpenWithoutStoppingSpeechAndCloseAtOnce) {
  ChatPanelModel& m = startChat();
  // ListTerminals names the first tab Terminal with ID terminal-1 and the second Terminal 2 with
  // ID terminal-2. The tabs are then the chat at 0 and the terminals at 1 and 2.
  m.newTerminal();
  m.newTerminal();
  spin();
  EXPECT_EQ(m.layout(), Layout::terminal);
  EXPECT_EQ(m.captionFirstLine(), "Terminal 2");
  EXPECT_EQ(m.shownTabName(), "Terminal 2");
  // The chat's token count stays with the chat.
  session->front().setChatTokens(15);
  spin();
  // The terminal is shown, so the 15 tokens just given to the chat must not appear beside the
  // terminal's name.
  EXPECT_EQ(m.captionDetail(), "");
  m.openTab(m.tabs()[1]);
  EXPECT_EQ(terminals.shownID, "terminal-1");
  EXPECT_TRUE(voice.calls.empty());
  // Closes terminal-1, which was at position 0. The list then holds only terminal-2, now at
  // position 0, and that becomes the shown one.
  m.closeSelected();
  EXPECT_EQ(terminals.shownID, "terminal-2");
  // The last terminal leaves the list empty, so nothing is shown and the chat, still without
  // messages, greets again.
  m.closeSelected();
  EXPECT_FALSE(terminals.shownID);
  EXPECT_EQ(m.layout(), Layout::greeting);
  // Opening the chat in front while a terminal is shown: no speech stopped, chat in front.
  m.newTerminal();
  // This chat was in front all along; only the terminal covered it. That is why the voice is left
  // alone, unlike a switch between two chats.
  m.openTab(m.tabs()[0]);
  EXPECT_FALSE(terminals.shownID);
  EXPECT_TRUE(voice.calls.empty());
}

TEST_F(ChatPanelModelTest, ClosingAnExtraChatAsksFirst) {
  ChatPanelModel& m = startChat();
  // The first chat of an assistant cannot be closed.
  m.closeSelected();
  // An assistant's only chat gets no question at all, so there is nothing to confirm by mistake.
  EXPECT_FALSE(m.closing());
  twoChats(m);
  m.closeSelected();
  // Closing a chat with closeSelected only raises the question; the tab goes with confirmClose.
  // Terminals skip this step and close at once.
  ASSERT_TRUE(m.closing());
  EXPECT_EQ(m.closeTitle(), "Close Tovik 2?");
  EXPECT_EQ(m.closeMessage(), "This extra chat is deleted. Tovik 2 keeps its own conversation.");
  m.cancelClose();
  EXPECT_EQ(m.tabs().size(), 2u);
  // Taken before the close, since afterwards the active session is another one and the ID could no
  // longer be asked for.
  const std::string closed = session->settings().activeSessionID;
  m.closeSelected();
  // Typed after the question was raised, the latest moment at which words could still be saved for
  // the chat that is going.
  m.setDraft("left behind");
  m.confirmClose();
  spin();
  EXPECT_FALSE(m.closing());
  EXPECT_EQ(m.tabs().size(), 1u);
  EXPECT_EQ(m.draft(), "");
  // Its unsent words are not kept for a chat that is gone.
  EXPECT_FALSE(m.drafts().saved.contains(closed));
}

TEST_F(ChatPanelModelTest, HeaderTexts) {
  ChatPanelModel& m = startChat([](AppSettings& s) {
    // The blanks and the line break around the name must be gone from every text below that
    // mentions Scout.
    s.assistants[0].name = "  Scout\n ";
    s.connections = {ConnectionEntry{}, ConnectionEntry{}};
    s.connections[0].id = "c1";
    s.connections[0].name = "Jira";
    s.connections[0].enabled = true;
    s.connections[1].id = "c2";
    s.connections[1].name = "Mail";
    // Switched off, so connectionNames lists Jira alone.
    s.connections[1].enabled = false;
  });
  EXPECT_EQ(m.captionFirstLine(), "model: m");
  EXPECT_EQ(m.captionDetail(), "New chat");
  EXPECT_EQ(m.faceTooltip(), "Scout. Click to choose a Tovik; right-click to close a chat.");
  EXPECT_EQ(m.faceAccessibleName(), "Scout. Choose a Tovik.");
  EXPECT_EQ(m.captionTooltip(), "Scout \u00B7 Helper. The token count is the size of this chat as last sent to the model.");
  EXPECT_EQ(m.connectionNames(), (std::vector<std::string>{"Jira"}));
  // One chat and no terminal: there is nothing to switch to, so no badge. The new terminal at the
  // end of the test brings it.
  EXPECT_FALSE(m.showsSwitchBadge());
  EXPECT_FALSE(m.memoryButton());
  EXPECT_FALSE(m.changesText());

  // 12,340 tokens are shown as 12k.
  session->front().setChatTokens(12'340);
  session->front().setRunning(true);
  spin();
  EXPECT_EQ(m.mood(), AvatarMood::thinking);
  EXPECT_EQ(m.captionDetail(), "thinking\u2026 \u00B7 12k tokens");
  // The turn is still running, yet the voice's state takes the place of thinking in the caption.
  // The fake emits its change within set, so no spin is needed before the check.
  voice.set(VoiceState::speaking);
  EXPECT_EQ(m.captionDetail(), "speaking\u2026 \u00B7 12k tokens");
  voice.set(VoiceState::transcribing);
  // Transcribing counts as listening for the face, and it wins over the thinking of the running
  // turn.
  EXPECT_EQ(m.mood(), AvatarMood::listening);

  openMemory();
  EXPECT_EQ(m.memoryButton()->tooltip, "See what Scout keeps for you");
  EXPECT_FALSE(m.memoryButton()->locked);
  m.newTerminal();
  EXPECT_TRUE(m.showsSwitchBadge());
}

TEST_F(ChatPanelModelTest, FaceDotWaitingWinsOverBusy) {
  ChatPanelModel& m = startChat();
  const std::string first = session->settings().activeSessionID;
  twoChats(m);
  EXPECT_EQ(m.faceDot(), ChatPanelModel::FaceDot::none);
  // This is the chat behind. The dot on the face speaks for the tabs out of sight, so a turn there
  // is enough to show it.
  session->chat(first).setRunning(true);
  spin();
  EXPECT_EQ(m.faceDot(), ChatPanelModel::FaceDot::busy);
  // The first chat is now both running and waiting for an approval; waiting must win because it
  // needs the user.
  session->chat(first).setPendingApproval(ToolCall{"1", "note_down", JSONValue::object({})});
  spin();
  EXPECT_EQ(m.faceDot(), ChatPanelModel::FaceDot::waiting);
  EXPECT_EQ(m.waitingBehind()->id, first);
  // Setup needed: no banner of another tab.
  session->updateSettings([](AppSettings& s) { s.model = ""; });
  spin();
  EXPECT_FALSE(m.waitingBehind());
}

TEST_F(ChatPanelModelTest, GreetingAndStartHere) {
  ChatPanelModel& m = startChat([](AppSettings& s) { s.assistants[0].name = "Quill"; });
  // Hours 4 and 5 pin the edge between night and morning, and 22 shows that the night greeting
  // returns in the evening.
  const std::vector<std::pair<int, std::string>> hours = {
      {4, "Up late? I'm Quill."}, {5, "Good morning, I'm Quill."}, {12, "Good afternoon, I'm Quill."},
      {18, "Good evening, I'm Quill."}, {22, "Up late? I'm Quill."}};
  for (const auto& [h, expected] : hours) {
    // The panel asks for the hour through a callback that reads this field, so each hello sees the
    // new value without a new model.
    hour = h;
    EXPECT_EQ(m.hello(), expected) << h;
  }
  EXPECT_EQ(m.suggestions(), (std::vector<std::string>{"What can you help me with?", "Summarise what I copied",
                                                       "Help me write a message"}));
  // A suggestion only fills the draft; sending stays with the user.
  m.useSuggestion("Summarise what I copied");
  EXPECT_EQ(m.draft(), "Summarise what I copied");

  // No memory open: no start-here block.
  EXPECT_FALSE(m.showsStartHere());
  openMemory();
  EXPECT_TRUE(m.showsStartHere());
  EXPECT_EQ(m.startHereText(), "Keep anything, ask anything. Quill sorts and remembers.");
  EXPECT_TRUE(m.showsStartAreas());
  // Makes a new assistant with this name and puts it in front, after which the areas to start from
  // are no longer offered.
  m.startTovik("Travel");
  spin();
  EXPECT_EQ(session->settings().activeAssistant().name, "Travel");
  EXPECT_FALSE(m.showsStartAreas());
}

TEST_F(ChatPanelModelTest, KeepAFileKeepsPrivateDocumentsPrivateAndNotesTheirDueDates) {
  ChatPanelModel& m = startChat();
  const std::shared_ptr<Memories> memories = openMemory();
  const auto card = writeFile("card.txt", "Card: 4111 1111 1111 1111");
  const auto lease = writeFile("lease.txt", "The lease ends 30 June 2027");
  // The length is given because the bytes begin with a null: built from the pointer alone, the
  // string would end there and be empty.
  const auto odd = writeFile("odd.bin", std::string("\x00\xff\x00\xfe", 4));
  // Read before the files are handed over, so that the wait below can't miss a change that comes
  // quickly.
  const int revision = session->memoryRevision();
  m.keepFiles({card, lease, odd});
  ASSERT_TRUE(spinUntil([&] { return session->memoryRevision() > revision; }));
  // Three files, one step: the batch is told to the session once, not once for each file.
  EXPECT_EQ(session->memoryRevision(), revision + 1);

  const std::string assistant = session->settings().activeAssistant().id;
  const auto items = memories->list(assistant, std::nullopt, 10, false);
  // The card and the lease are kept, each as its own item. The binary file is left out without
  // spoiling the others.
  ASSERT_EQ(items.size(), 2u);
  for (const MemoryItem& item : items) {
    ASSERT_EQ(item.files.size(), 1u);
    if (item.files[0].name == "card.txt") {
      // A recognised bank card is made private and labelled by its kind, without the user asking
      // for either.
      EXPECT_TRUE(item.isPrivate);
      EXPECT_EQ(item.label, std::optional<std::string>("Bank card"));
    } else {
      EXPECT_FALSE(item.isPrivate);
      // The date in the lease's sentence has become a reminder.
      EXPECT_TRUE(item.remindAt.has_value());
    }
  }
}

TEST_F(ChatPanelModelTest, ConfirmationCardWordsTheWaitingCall) {
  ChatPanelModel& m = startChat();
  EXPECT_FALSE(m.confirmation());
  ChatRun& run = session->front();
  // The approval is set directly on the chat, so no model is needed to ask for the tool.
  run.setPendingApproval(ToolCall{"1", "note_down", JSONValue::object({{"url", "https://example.org/x"}, {"text", "hi"}})});
  run.setPendingApprovalReason(ApprovalReason::untrustedContent);
  spin();
  const auto shown = m.confirmation();
  ASSERT_TRUE(shown);
  ASSERT_TRUE(shown->card.reason);
  EXPECT_TRUE(shown->card.reason->ends_with("so anything it saves or sends waits for your OK."));
  // After outside content the user must decide each time, so no standing permission is offered;
  // the policy reason below does offer one.
  EXPECT_FALSE(shown->card.offersAlways);
  ASSERT_FALSE(shown->card.fields.empty());
  // The url argument heads the fields, under a word meant for the reader instead of the argument's
  // own name.
  EXPECT_EQ(shown->card.fields[0].label, "Where");
  EXPECT_FALSE(shown->technical);

  run.setPendingApprovalReason(ApprovalReason::policy);
  spin();
  EXPECT_TRUE(m.confirmation()->card.offersAlways);
  // A pending edit takes the bar: no card.
  run.pendingEdit = EditPreview{};
  // The edit's preview has its own place to be approved, so the same call must not be asked about
  // twice.
  EXPECT_FALSE(m.confirmation());
}

TEST_F(ChatPanelModelTest, VoiceLineByState) {
  ChatPanelModel& m = startChat();
  EXPECT_FALSE(m.voiceLine());
  // Set before the state, because set emits the change. The value is above the range on purpose:
  // 1.7 must come out as 1.0.
  voice.input = 1.7;
  voice.set(VoiceState::listening);
  EXPECT_EQ(m.voiceLine()->text, "Listening\u2026");
  EXPECT_EQ(m.voiceLine()->level, 1.0);
  voice.set(VoiceState::speaking);
  EXPECT_EQ(m.voiceLine()->button, "Stop");
  // The one button acts by what the line shows at that moment: here it stops the speech, further
  // down it opens the settings.
  m.voiceButton();
  EXPECT_EQ(voice.calls.back(), "stopSpeaking");
  voice.message = VoiceMessage{"Tovik needs the microphone.", VoiceLink::appSettings};
  // Writing the message tells nobody; setting the state, even to idle, is what makes the panel
  // look again.
  voice.set(VoiceState::idle);
  EXPECT_EQ(m.voiceLine()->button, "Open Settings");
  m.voiceButton();
  EXPECT_EQ(settingsOpened, 1);
  voice.message = VoiceMessage{"I didn't catch that.", std::nullopt};
  voice.set(VoiceState::idle);
  // A notice without a link still shows its text, and an empty button text means no button.
  EXPECT_EQ(m.voiceLine()->button, "");
}

// A notice that sends the user to the desktop's settings offers a button only where pressing
// it opens them, named as this desktop names them, and opens the settings the sentence names.
TEST_F(ChatPanelModelTest, SettingsButtonOnlyWhereItOpensSomething) {
  std::vector<PrivacyPane> opened;
  // Only the session is wanted here. Each round builds its own panel over it, since the two
  // callbacks are given at construction.
  startChat();
  for (const bool desktopHasThem : {true, false}) {
    SCOPED_TRACE(desktopHasThem);
    ChatPanelParts parts = panelParts();
    // Even the desktop that has settings answers yes for the microphone alone, so the speech
    // notice below must go without a button in both rounds.
    parts.opensPrivacyPane = [desktopHasThem](PrivacyPane pane) { return desktopHasThem && pane == PrivacyPane::microphone; };
    parts.openPrivacyPane = [&opened](PrivacyPane pane) { opened.push_back(pane); };
    ChatPanelModel m(parts);
    voice.message = VoiceMessage{"No microphone found. Connect one or choose it in your desktop's sound settings.",
                                 VoiceLink::microphonePrivacy};
    voice.set(VoiceState::idle);
    ASSERT_TRUE(m.voiceLine());
    // The text of the notice is the same in both rounds; only the answer of the callback decides
    // about the button.
    EXPECT_EQ(m.voiceLine()->button, desktopHasThem ? "Open Settings" : "");
    if (desktopHasThem) {
      m.voiceButton();
      // The list is shared by the rounds, so a single entry also shows that nothing was opened
      // before the press.
      EXPECT_EQ(opened, std::vector<PrivacyPane>{PrivacyPane::microphone});
    }
    voice.message = VoiceMessage{"Tovik can't use speech recognition.", VoiceLink::speechPrivacy};
    voice.set(VoiceState::idle);
    EXPECT_EQ(m.voiceLine()->button, "");
  }
}

TEST_F(ChatPanelModelTest, TalkControlGivesOnePressAndOneRelease) {
  ChatPanelModel& m = startChat();
  m.talkPressed();
  m.talkPressed();
  voice.set(VoiceState::listening);
  m.talkReleased();
  m.talkReleased();
  // Four calls came in and two went out: the repeated press and the repeated release are both
  // swallowed by the panel.
  EXPECT_EQ(voice.calls, (std::vector<std::string>{"talkPressed", "talkReleased"}));

  // The controller takes a press on its own thread: a change told before it got there (still
  // idle) must not swallow the release, or the microphone would stay open.
  voice.set(VoiceState::idle);
  // Cleared so that the second half counts its own press and release from nothing.
  voice.calls.clear();
  m.talkPressed();
  // The state was idle already. This is the early change that must not be mistaken for the end of
  // the talk.
  voice.set(VoiceState::idle);
  m.talkReleased();
  m.talkReleased();
  EXPECT_EQ(voice.calls, (std::vector<std::string>{"talkPressed", "talkReleased"}));
}

TEST_F(ChatPanelModelTest, SendRuleTable) {
  ChatPanelModel& m = startChat();
  struct Row {
    std::string name;
    std::string draft;
    bool privately;
    bool attachment;
    bool setup;
    bool enabled;
  };
  // Blanks alone can't be sent, but an attachment makes up for them. Keeping privately always
  // needs words, with or without an attachment. A missing model holds Send whatever the draft is.
  const std::vector<Row> rows = {
      {"text", "hi", false, false, false, true},
      {"blanks", " \n\t", false, false, false, false},
      {"blanks with an attachment", " \n", false, true, false, true},
      {"private with only an attachment", "", true, true, false, false},
      {"private text", "pin 1234", true, false, false, true},
      {"setup needed", "hi", false, false, true, false},
  };
  // The private rows need an open memory, as the lock can't be switched on without one.
  openMemory();
  for (const Row& row : rows) {
    // Brings back a working setup before the lock is touched; the row's own setup follows only
    // after that.
    session->updateSettings([](AppSettings& s) { s.model = "m"; });
    spin();
    // The call flips the state, so it is made only when the state differs from the one the row
    // wants.
    if (m.privately() != row.privately) m.togglePrivately();
    ASSERT_EQ(m.privately(), row.privately) << row.name;
    session->updateSettings([row](AppSettings& s) { s.model = row.setup ? "" : "m"; });
    spin();
    // An empty Attachment will do: the rule asks whether there is one, not what it holds. The
    // empty list removes what an earlier row left.
    session->front().setAttachments(row.attachment ? std::vector<Attachment>{Attachment{}} : std::vector<Attachment>{});
    m.setDraft(row.draft);
    EXPECT_EQ(m.sendEnabled(), row.enabled) << row.name;
    // The title follows the lock alone, even in rows where the button is disabled.
    EXPECT_EQ(m.sendTitle(), row.privately ? "Keep" : "Send") << row.name;
  }
}

TEST_F(ChatPanelModelTest, SendingStreamsTheReplyAndEmptiesTheDraft) {
  ChatPanelModel& m = startChat();
  // The text has 30 characters, so five pieces make a step of 6 and the reply really arrives in
  // parts.
  openAI.script({ChatReply{"Hello from the loopback model.", {}, 5}});
  int jumpsBefore = m.jumps();
  m.setDraft("  hi there ");
  ASSERT_TRUE(submitAndWait());
  EXPECT_EQ(m.draft(), "");
  EXPECT_GT(m.jumps(), jumpsBefore);
  EXPECT_EQ(m.layout(), Layout::transcript);
  const auto shown = m.messages();
  ASSERT_EQ(shown.size(), 2u);
  // The blanks around the draft are cut before it becomes a message.
  EXPECT_EQ(shown[0].text, "hi there");
  EXPECT_EQ(shown[1].text, "Hello from the loopback model.");
  ASSERT_EQ(openAI.bodies().size(), 1u);
  EXPECT_NE(openAI.bodies()[0].find("hi there"), std::string::npos);

  // A blank draft: the session refuses, the field is emptied anyway.
  m.setDraft(" \n ");
  m.submit();
  EXPECT_EQ(m.draft(), "");
  // Still the one request from before, so the blank draft never got as far as the model.
  EXPECT_EQ(openAI.bodies().size(), 1u);
}

TEST_F(ChatPanelModelTest, AStreamedPieceRedrawsOnlyTheTranscript) {
  ChatPanelModel& m = startChat();
  ChatRun& run = session->front();
  run.setRunning(true);
  run.setItems({TranscriptItem("u", TranscriptItem::User{}, "hi", false, {}),
                TranscriptItem("a", TranscriptItem::Assistant{}, "Once", false, {}),
                TranscriptItem("t", TranscriptItem::Tool{ToolCall{"1", "look_up", JSONValue::object({})}}, "", false, {})});
  spin();
  int redraws = 0;
  int rows = 0;
  // Two signals share the work: changed redraws the whole panel, itemsChanged the transcript only.
  // The test counts both to see which one a piece sets off.
  QObject::connect(&m, &ChatPanelModel::changed, [&] { ++redraws; });
  QObject::connect(&m, &ChatPanelModel::itemsChanged, [&] { ++rows; });
  // Each piece alone, as a fast stream gives them.
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(run.appendText("a", " upon a time"));
    spin();
  }
  // One signal for each of the 20 pieces, as each was followed by a spin and none could be merged
  // with the next.
  EXPECT_EQ(rows, 20);
  EXPECT_EQ(redraws, 0) << "a reply's piece redrew the header and composer";
  // A tool row's text is the activity strip's, and a new row may change the layout.
  ASSERT_TRUE(run.appendText("t", "found it"));
  spin();
  // The counter is not reset: the tool row's text brings it to 1 and the new row to 2.
  EXPECT_EQ(redraws, 1);
  run.appendItem(TranscriptItem("n", TranscriptItem::Notice{}, "Stopped.", false, {}));
  spin();
  EXPECT_EQ(redraws, 2);
}

TEST_F(ChatPanelModelTest, WhileATurnRunsReturnKeepsTheDraft) {
  ChatPanelModel& m = startChat();
  // The server now waits before answering, so the turn is sure to be still running at the checks
  // that follow.
  openAI.hold();
  m.setDraft("first");
  m.submit();
  ASSERT_TRUE(m.isRunning());
  EXPECT_EQ(m.sendTitle(), "Stop");
  EXPECT_TRUE(m.sendEnabled());
  m.setDraft("second");
  // Return must not act as Stop here. The words stay, and the turn goes on until sendOrStop ends
  // it.
  m.submit();
  EXPECT_EQ(m.draft(), "second");
  m.sendOrStop();
  // Opened after the stop, so the reply can't end the turn first; it also frees the server's
  // waiting handler.
  openAI.open();
  ASSERT_TRUE(spinUntil([&] { return !m.isRunning(); }));
  EXPECT_EQ(m.draft(), "second");
}

TEST_F(ChatPanelModelTest, PrivateKeepingOpensTheNamingSheet) {
  ChatPanelModel& m = startChat();
  // No memory: the lock cannot be used, and Return keeps nothing.
  m.togglePrivately();
  EXPECT_FALSE(m.privately());
  const auto memories = openMemory();
  m.togglePrivately();
  ASSERT_TRUE(m.privately());
  EXPECT_EQ(m.placeholder(), "Keep privately. Tovik won't read it.");
  m.setDraft("   ");
  m.submit();
  // With only blanks, private keeping leaves the draft as it is, while an ordinary send of blanks
  // empties the field.
  EXPECT_EQ(m.draft(), "   ");
  EXPECT_FALSE(m.naming());

  m.setDraft("door code 4711");
  // A leftover from an earlier naming, there to show that the new sheet starts with an empty name.
  m.setPrivateName("old");
  m.submit();
  // The item is written in the background and the sheet needs its ID, so the sheet comes a little
  // later than Return.
  ASSERT_TRUE(spinUntil([&] { return m.naming().has_value(); }));
  // The lock applies to one keeping and goes off by itself when the field has been emptied.
  EXPECT_FALSE(m.privately());
  EXPECT_EQ(m.draft(), "");
  EXPECT_EQ(m.privateName(), "");
  EXPECT_FALSE(m.canSaveName());
  m.setPrivateName(" \t ");
  EXPECT_FALSE(m.canSaveName());
  m.setPrivateName("  Front door ");
  EXPECT_TRUE(m.canSaveName());
  // The sheet holds the kept item's ID. It is copied before saving, because saveName closes the
  // sheet and empties the optional.
  const std::string id = *m.naming();
  m.saveName();
  EXPECT_FALSE(m.naming());
  const std::string assistant = session->settings().activeAssistant().id;
  // The sheet closes at once but the label is written later, so the test waits for it and then
  // finds it without the blanks around it.
  ASSERT_TRUE(spinUntil([&] { return memories->item(id, assistant)->label.has_value(); }));
  EXPECT_EQ(memories->item(id, assistant)->label, "Front door");
  // Neither the keeping nor the naming sent anything to the model.
  EXPECT_TRUE(openAI.bodies().empty());
}

// The memory is sealed and written off the window's thread: while another thread holds the
// memory's lock, the window keeps turning through Keep and the naming's Save, and what was
// typed meanwhile stays in the composer, still private.
TEST_F(ChatPanelModelTest, PrivateKeepingIsWrittenWhileTheWindowKeepsTurning) {
  ChatPanelModel& m = startChat();
  const auto memories = openMemory();
  const std::string assistant = session->settings().activeAssistant().id;
  // Holds the memory's lock (a deletion hook runs under it) until the window says so, or 10 s.
  std::atomic<bool> release = false;
  // Tells the two ways out of the hook apart: true when the window let go, false when the 10
  // seconds ran out.
  std::atomic<bool> releasedByWindow = false;
  // Adds an item just to delete it: the deletion runs the hook on another thread, and the hook
  // sits on the lock. The lambda returns the thread once the lock is surely held.
  const auto holdTheMemory = [&] {
    const std::string gone =
        memories
            ->add("gone soon", assistant, MemoryItem::Source::typed, {}, false, std::nullopt, false, std::nullopt,
                  std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now()))
            .value()
            .id;
    // Shared and captured by value, because the hook stays with the memory after this lambda has
    // returned and its locals are gone.
    const auto holding = std::make_shared<std::promise<void>>();
    memories->tellDeletions([&, holding](const std::vector<std::string>&) {
      holding->set_value();
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (!release && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      releasedByWindow = release.load();
    });
    // The ID is captured by copy for the same reason: the thread goes on after the local string
    // has been destroyed.
    std::thread holder([&memories, gone] { (void)memories->remove(gone); });
    // Without this wait, the window's write could get the lock first and the test would prove
    // nothing.
    holding->get_future().wait();
    return holder;
  };
  // The window turns until the work it started waits on the memory's lock, then lets it go.
  const auto turnThenRelease = [&](std::thread& holder) {
    // Events are processed between looks, so the window's part of the work moves on until the
    // background write is stuck at the lock.
    EXPECT_TRUE(test::waitUntilAllAsleep({test::currentThreadID()}, std::chrono::seconds(20),
                                         [] { QCoreApplication::processEvents(); }))
        << "the work never came to wait on the memory's lock";
    release = true;
    holder.join();
    // After the join nothing runs the hook any more. It is taken away so that later deletions
    // don't end up in it.
    memories->tellDeletions({});
  };

  m.togglePrivately();
  m.setDraft("door code 4711");
  std::thread holder = holdTheMemory();
  m.submit();
  m.submit();  // a second Return while it is written keeps nothing more
  // Typed while the first text is still being written, so the field now differs from what is being
  // kept.
  m.setDraft("door code 4711, back door 0815");
  turnThenRelease(holder);
  // Had submit waited for the lock, the window could not have set release, and the hook would have
  // run into its deadline.
  EXPECT_TRUE(releasedByWindow) << "the window waited for the memory's lock to keep";
  ASSERT_TRUE(spinUntil([&] { return m.naming().has_value(); }));
  EXPECT_EQ(m.draft(), "door code 4711, back door 0815");
  // New words are in the field, so it is neither emptied nor unlocked: they would otherwise go to
  // the model with the next Return.
  EXPECT_TRUE(m.privately());
  const std::string id = *m.naming();
  const auto kept = memories->item(id, assistant);
  ASSERT_TRUE(kept);
  // The text as it was at the first Return, without what was typed later.
  EXPECT_EQ(kept->text, "door code 4711");
  EXPECT_TRUE(kept->isPrivate);
  // Both flags go back before the second hold; with release still true, the new hook would let go
  // of the lock at once.
  release = false;
  releasedByWindow = false;
  // The earlier thread has been joined, which this assignment needs: replacing a running
  // std::thread ends the program.
  holder = holdTheMemory();
  m.setPrivateName("Front door");
  m.saveName();
  turnThenRelease(holder);
  EXPECT_TRUE(releasedByWindow) << "the window waited for the memory's lock to name";
  ASSERT_TRUE(spinUntil([&] { return memories->item(id, assistant)->label.has_value(); }));
  EXPECT_EQ(memories->item(id, assistant)->label, "Front door");
}

TEST_F(ChatPanelModelTest, AddedFilesAreCopiedInOrderAndCheckedBeforeReading) {
  ChatPanelModel& m = startChat();
  const auto a = writeFile("a.txt", "alpha");
  const auto b = writeFile("b.txt", "beta");
  // A sparse file over the limit: refused by its size, never read.
  const auto big = folder / "incoming" / "huge.txt";
  {
    std::ofstream out(big);
  }
  // Growing the file sets its size without writing the bytes, so the test stays quick. One byte
  // over the limit is the smallest size that must be refused.
  std::filesystem::resize_file(big, ChatFiles::sizeLimit + 1);
  chmod(big.c_str(), 0200);  // not even readable: the size speaks first
  const auto pipe = folder / "incoming" / "pipe";
  // Opening a pipe for reading waits until someone writes, and nobody ever does here, so a reader
  // that simply opened it would hang.
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);

  m.add({PastedFiles::File{a}, PastedFiles::File{big}, PastedFiles::Data{"PNG", "Pasted image"}, PastedFiles::File{b}});
  waitReads(m);
  const auto attached = m.attachments();
  // Four items went in and the big one dropped out; the three others keep the order in which they
  // were given.
  ASSERT_EQ(attached.size(), 3u);
  EXPECT_EQ(attached[0].name, "a.txt");
  EXPECT_EQ(attached[1].name, "Pasted image");
  EXPECT_EQ(attached[2].name, "b.txt");
  // The sources stay where they were.
  EXPECT_TRUE(std::filesystem::exists(a));
  EXPECT_TRUE(std::filesystem::exists(b));

  // Added again on its own, so that the sentence checked below can only be about this file.
  m.add({PastedFiles::File{big}});
  waitReads(m);
  ASSERT_TRUE(m.attachmentProblem());
  EXPECT_NE(m.attachmentProblem()->find("huge.txt"), std::string::npos);
  EXPECT_NE(m.attachmentProblem()->find("big"), std::string::npos);

  // A pipe or a folder is refused without hanging.
  for (const auto& odd : {pipe, folder / "incoming"}) {
    m.add({PastedFiles::File{odd}});
    waitReads(m);
    ASSERT_TRUE(m.attachmentProblem());
    EXPECT_NE(m.attachmentProblem()->find("can't be read here"), std::string::npos) << odd;
  }
  // None of the refusals took away what was attached before.
  EXPECT_EQ(m.attachments().size(), 3u);
}

// Notes whether the store was ever called on the main thread, around the real chat files.
class ThreadNotingFiles final : public ChatFileStore {
 public:
  // Calls go on to the wrapped store; only the two add methods are counted, as they are the ones
  // that read and store.
  explicit ThreadNotingFiles(std::shared_ptr<ChatFileStore> inner) : m_inner(std::move(inner)) {}
  std::expected<Attachment, ChatFileFailure> add(const std::filesystem::path& file, std::string_view chat) override {
    note();
    return m_inner->add(file, chat);
  }
  std::expected<Attachment, ChatFileFailure> add(std::string_view data, std::string_view name,
                                                 std::string_view chat) override {
    note();
    return m_inner->add(data, name, chat);
  }
  void remove(const Attachment& attachment) override { m_inner->remove(attachment); }
  void deleteChat(std::string_view chat) override { m_inner->deleteChat(chat); }
  void materialize(const std::vector<Attachment>& attachments) override { m_inner->materialize(attachments); }

  // Atomic because the reader's thread counts while the test reads on the main thread.
  std::atomic<int> onMain = 0;
  std::atomic<int> elsewhere = 0;

 private:
  // The conditional picks the counter itself, not its value, so the increment lands in the right
  // one of the two.
  void note() { ++(QThread::currentThread() == QCoreApplication::instance()->thread() ? onMain : elsewhere); }
  std::shared_ptr<ChatFileStore> m_inner;
};

// The checksum PNG uses for its chunks, worked out bit by bit without a table, which is fast
// enough for the few bytes of a header.
uint32_t crc32(std::string_view bytes) {
  uint32_t crc = 0xFFFFFFFFu;
  for (const char c : bytes) {
    // Without the cast, a byte from 0x80 up could be widened as a negative number and disturb the
    // upper bits.
    crc ^= static_cast<unsigned char>(c);
    // Zero minus the lowest bit gives all ones or all zeros, so the polynomial is applied exactly
    // when the bit shifted out is 1.
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// A PNG of one colour.
std::string pngOf(int width, int height, Qt::GlobalColor colour) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(colour);
  QByteArray bytes;
  // The buffer writes straight into bytes, so the encoded picture is there once save returns.
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes.toStdString();
}

// A small PNG that claims `side` × `side` pixels: a picture bomb when the side is large.
std::string pngClaiming(uint32_t side) {
  // Starts from a real picture of one pixel, so that everything but the claimed size is in order.
  std::string png = pngOf(1, 1, Qt::red);
  // The signature (8), the IHDR chunk's length (4) and type (4), then width and height.
  for (int i = 0; i < 2; ++i) {
    // Width goes to bytes 16 to 19 and height to 20 to 23, highest byte first: 60,000 is 0xEA60
    // and becomes 00 00 EA 60.
    for (int b = 0; b < 4; ++b) png[16 + i * 4 + b] = static_cast<char>((side >> (24 - 8 * b)) & 0xFF);
  }
  // The checksum covers the chunk's type and its 13 data bytes, 12 to 28, and is stored right
  // after them at 29. Left as it was, the picture could be refused as damaged before its size
  // mattered.
  const uint32_t crc = crc32(std::string_view(png).substr(12, 4 + 13));
  for (int b = 0; b < 4; ++b) png[29 + b] = static_cast<char>((crc >> (24 - 8 * b)) & 0xFF);
  return png;
}

// The panel is made at launch, and most launches attach nothing: the reader's thread starts
// with the first file.
TEST_F(ChatPanelModelTest, TheFileReaderStartsItsThreadWithTheFirstFile) {
  // Not startChat, which would make the panel before the threads are counted.
  startSession();
  spin();
  ChatPanelParts parts = panelParts();
  // Taken after the session has settled, so that its own threads are not blamed on the panel.
  const std::set<std::string> before = test::threadIDs();
  panel = std::make_unique<ChatPanelModel>(std::move(parts));
  EXPECT_EQ(test::threadsStartedSince(before), "");
  panel->add({PastedFiles::File{writeFile("notes.txt", "some notes")}});
  waitReads(*panel);
  ASSERT_EQ(panel->attachments().size(), 1u);
  EXPECT_EQ(panel->attachments()[0].name, "notes.txt");
}

// Reading, telling apart, decoding and sealing never run on the main thread, and hostile
// input is refused with a sentence the user can read.
TEST_F(ChatPanelModelTest, AddedFilesAreReadDecodedAndStoredOffTheMainThread) {
  // This and wrapFiles are read while the session is being made, so both must be set before
  // startChat.
  realFiles = true;
  std::shared_ptr<ThreadNotingFiles> noting;
  wrapFiles = [&](std::shared_ptr<ChatFileStore> inner) {
    noting = std::make_shared<ThreadNotingFiles>(std::move(inner));
    return noting;
  };
  ChatPanelModel& m = startChat();
  ASSERT_TRUE(noting);
  const auto notes = writeFile("notes.txt", "some notes");
  const auto big = folder / "incoming" / "huge.png";
  {
    std::ofstream out(big);
  }
  std::filesystem::resize_file(big, ChatFiles::sizeLimit + 1);
  const auto pipe = folder / "incoming" / "endless";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  const std::string photo = pngOf(64, 48, Qt::blue);

  struct Row {
    std::string name;
    PastedFiles::Item item;
    std::string problem;  // empty: attached
  };
  // Each refused row must leave the attachments of the earlier rows in place, so the expected
  // count only grows with the rows that name no problem.
  const std::vector<Row> rows = {
      {"a text file", PastedFiles::File{notes}, ""},
      {"a pasted picture", PastedFiles::Data{photo, "Pasted image"}, ""},
      {"a picture bomb", PastedFiles::Data{pngClaiming(60'000), "bomb.png"}, "\"bomb.png\" can't be read here"},
      {"a file over the limit", PastedFiles::File{big}, "too big"},
      {"a pasted picture over the limit", PastedFiles::Data{std::string(ChatFiles::sizeLimit + 1, 'x'), "Pasted image"},
       "too big"},
      {"a pipe that never ends", PastedFiles::File{pipe}, "can't be read here"},
  };
  size_t attached = 0;
  for (const Row& row : rows) {
    m.add({row.item});
    waitReads(m);
    if (row.problem.empty()) {
      ++attached;
      EXPECT_FALSE(m.attachmentProblem()) << row.name;
    } else {
      ASSERT_TRUE(m.attachmentProblem()) << row.name;
      EXPECT_NE(m.attachmentProblem()->find(row.problem), std::string::npos) << row.name << ": " << *m.attachmentProblem();
    }
    EXPECT_EQ(m.attachments().size(), attached) << row.name;
  }
  ASSERT_EQ(m.attachments().size(), 2u);
  // The pasted picture's name has no extension, so its kind can't have come from the name.
  EXPECT_EQ(m.attachments()[1].kind, Attachment::Kind::image);
  EXPECT_EQ(noting->onMain.load(), 0);
  // Shows that the store was really called through the wrapper; otherwise the zero above would say
  // nothing.
  EXPECT_GT(noting->elsewhere.load(), 0);
}

// Holds every store call at a gate until it is opened or the reader's stop comes.
class GatedFiles final : public ChatFileStore {
 public:
  explicit GatedFiles(std::shared_ptr<ChatFileStore> inner) : m_inner(std::move(inner)) {}
  std::expected<Attachment, ChatFileFailure> add(const std::filesystem::path& file, std::string_view chat) override {
    return m_inner->add(file, chat);
  }
  std::expected<Attachment, ChatFileFailure> add(std::string_view data, std::string_view name,
                                                 std::string_view chat) override {
    return m_inner->add(data, name, chat);
  }
  // The gate is in this overload, the one that can be stopped; the two above pass straight
  // through.
  std::expected<Attachment, ChatFileFailure> add(std::string_view data, std::string_view name, std::string_view chat,
                                                 std::stop_token stop) override {
    std::unique_lock lock(m_lock);
    // Counts arrivals and never goes down, so the tests wait for 1 with the first file and for 2
    // with the second.
    ++waiting;
    // Bounded, so a stop that never comes fails the test instead of hanging it.
    m_changed.wait_for(lock, stop, std::chrono::seconds(20), [&] { return m_open; });
    // A stop ends the call without touching the real store. An open gate, or the time running out,
    // goes on to it.
    if (stop.stop_requested()) return std::unexpected(ChatFileFailure{});
    return m_inner->add(data, name, chat);
  }
  void remove(const Attachment& attachment) override { m_inner->remove(attachment); }
  void deleteChat(std::string_view chat) override { m_inner->deleteChat(chat); }
  void materialize(const std::vector<Attachment>& attachments) override { m_inner->materialize(attachments); }
  void setOpen(bool open) {
    std::lock_guard lock(m_lock);
    m_open = open;
    m_changed.notify_all();
  }

  // Read by the test without the lock, hence atomic.
  std::atomic<int> waiting = 0;

 private:
  std::shared_ptr<ChatFileStore> m_inner;
  std::mutex m_lock;
  std::condition_variable_any m_changed;
  bool m_open = false;  // guarded by m_lock
};

// A file on its way in is named as being read and holds Send; once taken it is the
// message's. A panel that goes while a file is read stops the read instead of waiting.
TEST_F(ChatPanelModelTest, AFileBeingReadIsShownAndHoldsSendAndItsReadStopsWithThePanel) {
  realFiles = true;
  std::shared_ptr<GatedFiles> gated;
  wrapFiles = [&](std::shared_ptr<ChatFileStore> inner) {
    gated = std::make_shared<GatedFiles>(std::move(inner));
    return gated;
  };
  ChatPanelModel& m = startChat();
  m.setDraft("Read this");
  m.add({PastedFiles::File{writeFile("notes.txt", "some notes")}});
  // From here on the file is surely in the middle of being read: it has reached the store and
  // can't get past the gate.
  ASSERT_TRUE(spinUntil([&] { return gated->waiting.load() == 1; }));
  EXPECT_EQ(m.reading(), std::vector<std::string>{"notes.txt"});
  EXPECT_FALSE(m.sendEnabled());
  // Return is tried as well as the button, because both must hold the message back.
  m.submit();
  EXPECT_EQ(m.draft(), "Read this") << "the message went without its file";
  gated->setOpen(true);
  waitReads(m);
  EXPECT_TRUE(m.reading().empty());
  EXPECT_EQ(m.attachments().size(), 1u);
  EXPECT_TRUE(m.sendEnabled());

  // Closed again before the next file is added, or that one would slip through.
  gated->setOpen(false);
  m.add({PastedFiles::File{writeFile("more.txt", "more notes")}});
  ASSERT_TRUE(spinUntil([&] { return gated->waiting.load() == 2; }));
  const auto started = std::chrono::steady_clock::now();
  // Destroying the panel must ask the read to stop, which wakes the wait at the gate.
  panel.reset();
  // Well below the gate's own 20 seconds, so a panel that merely waited for them would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

// Clipboard data whose forms can be listed but whose bytes the test refuses to hand over:
// a paste that reads the picture itself is caught.
class ListedOnlyMime final : public QMimeData {
 public:
  QStringList formats() const override { return {"image/png"}; }
  // Mutable, as Qt asks for the data through a const method.
  mutable std::vector<QString> asked;

 protected:
  // QMimeData's own readers come through here, so any attempt to take the bytes leaves its type in
  // the list.
  QVariant retrieveData(const QString& type, QMetaType) const override {
    asked.push_back(type);
    return {};
  }
};

// A picture on the desktop's clipboard is fetched by the reader's thread, bounded by the limit,
// and never handed over on the main thread; one that cannot be had says so.
TEST_F(ChatPanelModelTest, AClipboardPictureIsFetchedOffTheMainThreadWithinTheLimit) {
  realFiles = true;
  const std::string photo = pngOf(32, 24, Qt::green);

  struct Row {
    std::string name;
    std::optional<std::string> held;  // what the clipboard holds in the picture's form
    std::string problem;              // empty: attached
  };
  const std::vector<Row> rows = {
      {"a picture", photo, ""},
      {"a picture over the limit", std::string(ChatFiles::sizeLimit + 5, 'x'), "too big"},
      {"an owner that hands nothing over", std::nullopt, "\"Pasted image\" can't be read here"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Set from whichever thread fetches, and therefore atomic. The list below it is read only
    // after waitReads, when the fetch is over.
    std::atomic<bool> onMain = false;
    std::vector<std::pair<std::string, int64_t>> asked;
    // Must be assigned before startChat, which copies it into the panel's parts.
    clipboardData = [&](const std::string& type, int64_t limit, std::stop_token) -> std::optional<std::string> {
      if (QThread::currentThread() == QCoreApplication::instance()->thread()) onMain = true;
      asked.emplace_back(type, limit);
      if (!row.held) return std::nullopt;
      // Hands over at most one byte more than the limit, enough for the panel to see that the
      // picture is too big. Of limit + 5 bytes held, limit + 1 are given; the small picture comes
      // whole.
      return row.held->substr(0, static_cast<size_t>(limit) + 1);
    };
    ChatPanelModel& m = startChat();
    ListedOnlyMime mime;
    // True means the panel has taken the paste, although the picture itself is still to be
    // fetched.
    ASSERT_TRUE(m.paste(mime));
    waitReads(m);
    EXPECT_FALSE(onMain);
    EXPECT_TRUE(std::ranges::find(mime.asked, QString("image/png")) == mime.asked.end());
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].first, "image/png");
    EXPECT_EQ(asked[0].second, ChatFiles::sizeLimit);
    if (row.problem.empty()) {
      EXPECT_FALSE(m.attachmentProblem());
      ASSERT_EQ(m.attachments().size(), 1u);
      EXPECT_EQ(m.attachments()[0].kind, Attachment::Kind::image);
    } else {
      ASSERT_TRUE(m.attachmentProblem());
      EXPECT_NE(m.attachmentProblem()->find(row.problem), std::string::npos) << *m.attachmentProblem();
      EXPECT_TRUE(m.attachments().empty());
    }
    // The panel's callback refers to this round's locals, and the panel points at the session the
    // next startChat replaces, so it has to go first.
    panel.reset();
  }
}

// Decode bombs of every picture format taken, added to the message: decoded in the limited
// helper, so this process grows by little; the composer then holds the picture, stored
// within its bound, or says it can't be read. (How long the window stalls meanwhile is the
// program test's to measure.)
TEST_F(ChatPanelModelTest, DecodeBombsOfEveryFormatAreDecodedOutsideTheProgram) {
  realFiles = true;
  for (const test::PictureBomb& bomb : test::pictureBombs()) {
    const std::string name = "bomb." + bomb.format;
    SCOPED_TRACE(name + " of " + std::to_string(bomb.side) + "²");
    ChatPanelModel& m = startChat();
    // Made right before the picture is added, so that the growth measured is the decoding's and
    // not the chat's start.
    const test::PeakResident peak;
    m.add({PastedFiles::Data{bomb.bytes, name}});
    waitReads(m);
    // Either outcome will do for a given format, but a refusal must leave nothing attached and use
    // the ordinary sentence.
    if (const auto problem = m.attachmentProblem()) {
      EXPECT_EQ(*problem, ChatFileProblem::unreadable(name).message);
      EXPECT_TRUE(m.attachments().empty());
    } else {
      ASSERT_EQ(m.attachments().size(), 1u);
      EXPECT_EQ(m.attachments()[0].kind, Attachment::Kind::image);
      // Loaded from the stored file, so the bound is checked on what was really written and not on
      // what the attachment says.
      const QImage stored(QString::fromStdString(m.attachments()[0].path));
      EXPECT_LE(std::max(stored.width(), stored.height()), ChatFiles::longestSide);
    }
    EXPECT_LE(peak.grownMB(), 100);
    // Taken down before the next round's session replaces the one this panel points at.
    panel.reset();
  }
}

// A file still being read when another chat comes in front goes to the chat it was added
// to, never to the one in front.
TEST_F(ChatPanelModelTest, AFileReadGoesToTheChatItWasAddedTo) {
  ChatPanelModel& m = startChat();
  const std::string first = session->settings().activeSessionID;
  const auto notes = writeFile("private.txt", "my own notes");
  m.add({PastedFiles::File{notes}});
  // No wait in between: the other chat comes to the front while the file may still be on its way.
  twoChats(m);
  const std::string second = session->settings().activeSessionID;
  ASSERT_NE(second, first);
  waitReads(m);
  EXPECT_TRUE(m.attachments().empty()) << "attached to the chat in front";
  // The read is looked up by the chat it belongs to, wherever that chat now stands.
  ASSERT_EQ(session->chat(first).attachments().size(), 1u);
  EXPECT_EQ(session->chat(first).attachments()[0].name, "private.txt");
}

TEST_F(ChatPanelModelTest, PasteAndDropRules) {
  ChatPanelModel& m = startChat();
  const auto a = writeFile("notes.txt", "some notes");
  QMimeData files;
  files.setUrls({QUrl::fromLocalFile(QString::fromStdString(a.string()))});
  QMimeData text;
  text.setText("plain words");
  QMimeData web;
  web.setUrls({QUrl("https://example.com/")});

  // False leaves plain text to the composer's field, which pastes it itself.
  EXPECT_FALSE(m.paste(text));
  // A web link is no file to attach. The drop is still taken, so that the panel can say why
  // nothing was added.
  EXPECT_TRUE(m.drop(web));
  EXPECT_EQ(m.attachmentProblem(), std::string(ChatPanelModel::nothingToAdd));
  EXPECT_TRUE(m.paste(files));
  waitReads(m);
  EXPECT_EQ(m.attachments().size(), 1u);
  // The file that went in also clears the sentence left by the link.
  EXPECT_FALSE(m.attachmentProblem());

  // A shown terminal leaves the paste to the field, and takes no drop for the chat out of sight.
  m.newTerminal();
  EXPECT_FALSE(m.paste(files));
  EXPECT_FALSE(m.acceptsDrops());
  EXPECT_FALSE(m.drop(files));
  // Back to the chat, so that the refusals below come from the missing model and not from the
  // terminal.
  m.showChat();
  // Setup needed: paste left alone and drops refused.
  session->updateSettings([](AppSettings& s) { s.model = ""; });
  spin();
  EXPECT_FALSE(m.paste(files));
  EXPECT_FALSE(m.acceptsDrops());
  EXPECT_FALSE(m.drop(files));
  waitReads(m);
  // Still the one file, after waiting for any read that a refused paste or drop might have
  // started.
  EXPECT_EQ(m.attachments().size(), 1u);
}

TEST_F(ChatPanelModelTest, APrivateDocumentSentAtOnceNeverReachesTheModel) {
  // The check in the background is held at a gate until the message has gone; the send's own
  // check passes.
  struct Gate {
    std::mutex lock;
    std::condition_variable changed;
    int calls = 0;          // guarded by lock
    bool open = false;      // guarded by lock
    bool firstDone = false; // guarded by lock
  };
  // Shared with the check, which runs on other threads and may still hold it when the test is
  // leaving.
  auto gate = std::make_shared<Gate>();
  privateCheck = [gate](const Attachment& attachment) -> std::optional<PrivateDocumentKind> {
    bool first;
    {
      std::unique_lock lock(gate->lock);
      // The first call is the one from the background, because the test sends only after seeing it
      // arrive.
      first = gate->calls++ == 0;
      gate->changed.notify_all();
      if (first) gate->changed.wait(lock, [&] { return gate->open; });
    }
    // Read outside the lock, and after the wait in the first call's case, so that the held check
    // doesn't block the send's.
    const auto bytes = readFile(attachment.path);
    std::optional<PrivateDocumentKind> kind;
    if (bytes && bytes->find("PASSPORT") != std::string::npos) kind = PrivateDocumentKind{"Passport", "a passport"};
    if (first) {
      std::lock_guard lock(gate->lock);
      gate->firstDone = true;
      gate->changed.notify_all();
    }
    return kind;
  };
  ChatPanelModel& m = startChat();
  openAI.script({ChatReply{"Noted."}});
  const auto scan = writeFile("scan.txt", "PASSPORT No. X1234567 Surname DOE");
  m.add({PastedFiles::File{scan}});
  waitReads(m);
  ASSERT_EQ(m.attachments().size(), 1u);
  {
    std::unique_lock lock(gate->lock);
    // Without this wait the send's own check could come first, be held at the gate, and keep the
    // message from going.
    ASSERT_TRUE(gate->changed.wait_for(lock, std::chrono::seconds(20), [&] { return gate->calls == 1; }));
  }
  m.setDraft("here it is");
  // Only noted here and asserted further down: leaving the test now would strand the background
  // check at a gate nobody opens.
  const bool sent = submitAndWait();
  {
    std::unique_lock lock(gate->lock);
    gate->open = true;
    gate->changed.notify_all();
    // Waits for the background check to finish, so that none of its work runs on into the end of
    // the test.
    EXPECT_TRUE(gate->changed.wait_for(lock, std::chrono::seconds(20), [&] { return gate->firstDone; }));
  }
  ASSERT_TRUE(sent);
  ASSERT_EQ(openAI.bodies().size(), 1u);
  EXPECT_EQ(openAI.bodies()[0].find("X1234567"), std::string::npos);
  // In place of the document, the model is told that it was kept private.
  EXPECT_NE(openAI.bodies()[0].find("kept private"), std::string::npos);
}

TEST_F(ChatPanelModelTest, ReturnEmptiesTheBoxWhileASlowPrivateCheckRuns) {
  // Every check waits at the gate; one still held after 20 s gives up and says so.
  struct Gate {
    std::mutex lock;
    std::condition_variable changed;
    bool open = false;    // guarded by lock
    bool gaveUp = false;  // guarded by lock
  };
  auto gate = std::make_shared<Gate>();
  privateCheck = [gate](const Attachment& attachment) -> std::optional<PrivateDocumentKind> {
    {
      std::unique_lock lock(gate->lock);
      // The limit keeps a send that waits for the check from hanging the test: it comes back after
      // 20 seconds with gaveUp set.
      if (!gate->changed.wait_for(lock, std::chrono::seconds(20), [&] { return gate->open; })) gate->gaveUp = true;
    }
    const auto bytes = readFile(attachment.path);
    if (bytes && bytes->find("PASSPORT") != std::string::npos) return PrivateDocumentKind{"Passport", "a passport"};
    return std::nullopt;
  };
  ChatPanelModel& m = startChat();
  openAI.script({ChatReply{"Noted."}});
  m.add({PastedFiles::File{writeFile("scan.txt", "PASSPORT No. X1234567 Surname DOE")}});
  waitReads(m);
  ASSERT_EQ(m.attachments().size(), 1u);
  m.setDraft("here it is");
  m.sendOrStop();
  // The gate is still closed, so the emptied box and the message in the transcript can't depend on
  // the check's answer.
  EXPECT_TRUE(m.draft().empty());
  EXPECT_TRUE(m.attachments().empty());
  ASSERT_FALSE(m.items().empty());
  EXPECT_EQ(m.items().back().text, "here it is");
  // The turn already counts as running, so the user can stop it while the check goes on.
  EXPECT_EQ(m.sendTitle(), "Stop");
  // The loop still answers while the check is held.
  bool ticked = false;
  // A timer of zero fires only when the event loop turns, so the tick proves that the window isn't
  // blocked.
  QTimer::singleShot(0, [&] { ticked = true; });
  ASSERT_TRUE(spinUntil([&] { return ticked; }));
  {
    std::lock_guard lock(gate->lock);
    EXPECT_FALSE(gate->gaveUp) << "the send waited for the check";
    gate->open = true;
    gate->changed.notify_all();
  }
  // The request goes out only after the check has answered, so the test waits for both the request
  // and the end of the turn.
  ASSERT_TRUE(spinUntil([&] { return !openAI.bodies().empty() && !session->front().isRunning(); }));
  ASSERT_EQ(openAI.bodies().size(), 1u);
  EXPECT_EQ(openAI.bodies()[0].find("X1234567"), std::string::npos);
  EXPECT_NE(openAI.bodies()[0].find("kept private"), std::string::npos);
  // The user's own words still go; only the document is held back.
  EXPECT_NE(openAI.bodies()[0].find("here it is"), std::string::npos);
}

TEST_F(ChatPanelModelTest, ActivityStripShowsTheLastFourToolCalls) {
  ChatPanelModel& m = startChat([](AppSettings& s) { s.showToolDetails = true; });
  std::vector<TranscriptItem> rows;
  // Six calls, t1 to t6, of which the strip keeps t3 to t6 in their order. Only the last has a
  // result text.
  for (int i = 1; i <= 6; ++i) {
    rows.emplace_back("t" + std::to_string(i),
                      TranscriptItem::Tool{ToolCall{std::to_string(i), "look_up", JSONValue::object({{"n", i}})},
                                           ToolStatus::succeeded},
                      i == 6 ? "found" : "", false, std::vector<Attachment>{});
  }
  session->front().setItems(rows);
  spin();
  const auto strip = m.activityRows();
  ASSERT_EQ(strip.size(), 4u);
  EXPECT_EQ(strip.front().id, "t3");
  EXPECT_EQ(strip.back().arguments, R"({"n":6})");
  EXPECT_EQ(strip.back().text, "found");
  session->updateSettings([](AppSettings& s) { s.showToolDetails = false; });
  spin();
  // The setting hides the strip at once; the rows themselves are still in the transcript.
  EXPECT_TRUE(m.activityRows().empty());
}

// The strip shows the model's tool name and arguments and the tool's words as every outside
// text is shown: an override cannot turn them round, a terminal control is a visible sign.
TEST_F(ChatPanelModelTest, ActivityStripShowsToolTextsAsTheyHold) {
  ChatPanelModel& m = startChat([](AppSettings& s) { s.showToolDetails = true; });
  // The name carries a right-to-left override, a bell and a line break, and the argument an
  // override that would make the file's ending read differently.
  session->front().setItems({TranscriptItem(
      "t1",
      TranscriptItem::Tool{ToolCall{"1", "look\u202Eup\x07\nforged", JSONValue::object({{"path", "invoice_\u202Efdp.exe"}})},
                           ToolStatus::failed},
      "Saved \x1b[2Jinvoice_\u202Efdp.exe\u202C\r\nok\x7F", false, std::vector<Attachment>{})});
  spin();
  const auto strip = m.activityRows();
  ASSERT_EQ(strip.size(), 1u);
  // The override and the bell turn into their written code points, while the line break becomes a
  // space, so a name can't fake a second row.
  EXPECT_EQ(strip[0].name, "look<U+202E>up<U+0007> forged");
  EXPECT_EQ(strip[0].arguments, R"({"path":"invoice_<U+202E>fdp.exe"})");
  // The result may have several lines, so its carriage return and line feed become one plain line
  // break. The escape that begins a clear-screen sequence is written out, which leaves the rest of
  // it as harmless letters.
  EXPECT_EQ(strip[0].text, "Saved <U+001B>[2Jinvoice_<U+202E>fdp.exe<U+202C>\nok<U+007F>");
}

}  // namespace
}  // namespace tovik::testing

/*
 * Runs a VoiceController against scripted microphone, transcriber and speaker doubles and checks
 * its state, notice, level and what it sends. talkPressed and talkReleased queue steps for the
 * controller's worker, so tests call settle before reading the result; what comes from timers, the
 * speaker or a lost microphone is awaited with eventually. A recording goes from the microphone
 * through the transcriber to the send hook, a reply from replyDelta to the speaker, cut into
 * sentences. Options and hooks are handed over at construction, so a test that changes an option
 * or swaps the speaker has to build the controller again.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>

#include "VoiceCore/VoiceController.h"
#include "VoiceDoubles.h"
#include "support/ProcessThreads.h"

namespace tovik {
namespace {

using namespace std::chrono_literals;
using test::eventually;

class VoiceControllerTest : public ::testing::Test {
 protected:
  std::shared_ptr<test::ScriptedMicrophone> microphone = std::make_shared<test::ScriptedMicrophone>();
  std::shared_ptr<test::HeldSpeaker> speaker = std::make_shared<test::HeldSpeaker>();
  std::shared_ptr<test::ScriptedTranscriber> transcriber = std::make_shared<test::ScriptedTranscriber>();
  std::atomic<int> transcribersMade{0};
  test::CallLog sent;
  // Atomic because the hooks read these from the controller's threads while a test changes them.
  std::atomic<bool> ready{true}, turnRunning{false}, awaitingAnswer{false}, speakReplies{true};
  std::optional<VoiceError> problem;
  // Short enough for the cap, the timeout and a notice's end to happen for real within a test. A
  // test in which one of them would interfere raises it to 60 s.
  VoiceController::Options options = [] {
    VoiceController::Options o;
    o.maxRecording = 300ms;
    o.transcriptionTimeout = 300ms;
    o.noticeLifetime = 300ms;
    return o;
  }();
  std::unique_ptr<VoiceController> controller;
  std::atomic<int> changes{0};

  void SetUp() override { make(); }
  // The controller must go before the other members, as its hooks and onChange use this; changes,
  // heldMutex and held are declared after it and would otherwise be destroyed first. Finishing the
  // speaker beforehand spares the controller a wait for a held sentence.
  void TearDown() override {
    speaker->finishAll();
    controller.reset();
  }

  // Builds a controller from the current options and doubles. The old one lives until the new one
  // is constructed and is destroyed by the assignment.
  void make() {
    VoiceController::Hooks hooks;
    hooks.isReady = [this] { return ready.load(); };
    hooks.isTurnRunning = [this] { return turnRunning.load(); };
    hooks.isAwaitingAnswer = [this] { return awaitingAnswer.load(); };
    hooks.speakReplies = [this] { return speakReplies.load(); };
    hooks.readinessProblem = [this] { return problem; };
    hooks.makeTranscriber = [this] {
      // Counted before anything is transcribed, so zero proves that a recording was rejected
      // without even asking for a transcriber.
      ++transcribersMade;
      return transcriber;
    };
    hooks.send = [this](const std::string& text) { sent.add(text); };
    options.onChange = [this] { ++changes; };
    controller = std::make_unique<VoiceController>(microphone, speaker, hooks, options);
  }

  // Timed notices wait here until `expireNotices` instead of on the timer thread.
  void holdNoticeTimers() {
    options.noticeTimer = [this](std::chrono::steady_clock::duration, std::function<void()> job) {
      // The controller may ask for a timer from its worker while the test thread is in
      // expireNotices.
      std::lock_guard lock(heldMutex);
      held.push_back(std::move(job));
    };
    make();
  }
  // Lets every timed notice's lifetime pass; returns how many there were.
  size_t expireNotices() {
    std::vector<std::function<void()>> due;
    {
      std::lock_guard lock(heldMutex);
      // Taken out under the lock but run outside it: a job that led to a new timed notice would
      // come back through noticeTimer and lock this non-recursive mutex again.
      due.swap(held);
    }
    for (auto& job : due) job();
    return due.size();
  }
  std::mutex heldMutex;
  std::vector<std::function<void()>> held;

  // Press, release, and wait until both steps are done.
  void talk() {
    controller->talkPressed();
    controller->talkReleased();
    controller->settle();
  }
};

// The controller is built at launch, long before the first press: it starts its worker and
// its timer thread when first used, and both then work as ever.
TEST_F(VoiceControllerTest, ABuiltControllerStartsNoThreadUntilFirstUsed) {
  controller.reset();
  const auto before = test::threadIDs();
  make();
  EXPECT_EQ(test::threadsStartedSince(before), "") << "threads started by building the controller";

  // The worker runs the press and the release; the text goes out.
  microphone->samples = test::recording(8000, 0.5f);
  transcriber->answer = std::string("hello there");
  talk();
  EXPECT_TRUE(eventually([&] { return sent.contains("hello there"); }));
  // The timer thread clears a timed notice.
  microphone->samples = {};
  talk();
  EXPECT_EQ(controller->notice(), VoiceNotice::didntCatch());
  EXPECT_TRUE(eventually([&] { return !controller->notice(); })) << "the timed notice never cleared";
}

// One recording and whether it must reach the transcriber. The rows sit on the limits: 6,399
// samples are too few and 6,400 enough, a peak of 0.02 is still too quiet and 0.021 is not.
struct RecordingCase {
  const char* name;
  size_t count;
  float peak;
  bool transcribed;
};

class RecordingLimits : public VoiceControllerTest, public ::testing::WithParamInterface<RecordingCase> {};

TEST_P(RecordingLimits, ShortOrQuietRecordingsAreNotTranscribed) {
  microphone->samples = test::recording(GetParam().count, GetParam().peak);
  transcriber->answer = std::string("hello there");
  talk();
  EXPECT_EQ(controller->state(), VoiceState::idle);
  if (GetParam().transcribed) {
    EXPECT_EQ(sent.entries(), std::vector<std::string>{"hello there"});
    EXPECT_EQ(controller->notice(), std::nullopt);
  } else {
    EXPECT_EQ(transcribersMade.load(), 0);
    EXPECT_EQ(controller->notice(), VoiceNotice::didntCatch());
  }
}

INSTANTIATE_TEST_SUITE_P(Limits, RecordingLimits,
                         ::testing::Values(RecordingCase{"tooShort", 6399, 0.5f, false},
                                           RecordingCase{"tooQuiet", 6400, 0.02f, false},
                                           RecordingCase{"justLoudEnough", 6400, 0.021f, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A transcript and the text that must be sent for it; nullopt means that nothing is sent and the
// didntCatch notice is shown. Text made up only of bracketed or parenthesised parts counts as no
// words, but beside real words such a part stays: "Book it (please)" loses only the whitespace
// around it.
struct TextCase {
  const char* name;
  std::string heard;
  std::optional<std::string> sent;
};

class TranscriptTexts : public VoiceControllerTest, public ::testing::WithParamInterface<TextCase> {};

TEST_P(TranscriptTexts, OnlyWordsAreSent) {
  microphone->samples = test::recording(16000, 0.5f);
  transcriber->answer = GetParam().heard;
  talk();
  if (GetParam().sent) {
    EXPECT_EQ(sent.entries(), std::vector<std::string>{*GetParam().sent});
  } else {
    EXPECT_TRUE(sent.entries().empty());
    EXPECT_EQ(controller->notice(), VoiceNotice::didntCatch());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, TranscriptTexts,
    ::testing::Values(TextCase{"bracketedTag", " [BLANK_AUDIO] ", std::nullopt},
                      TextCase{"parenthesisedTag", "(music) [noise]", std::nullopt},
                      TextCase{"empty", "\n", std::nullopt},
                      TextCase{"wordsWithRemark", "  Book it (please)\n", "Book it (please)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(VoiceControllerTest, TranscriptionThatNeverAnswersTimesOutAndIsCancelled) {
  microphone->samples = test::recording(16000, 0.5f);
  // The transcriber gives no answer, so talk returns only because the 300 ms limit frees the
  // worker.
  transcriber->hang = true;
  talk();
  EXPECT_EQ(controller->state(), VoiceState::idle);
  EXPECT_EQ(controller->notice(), VoiceNotice::failed(VoiceError::transcriptionFailed));
  EXPECT_TRUE(eventually([&] { return transcriber->cancelled->load(); }));
  EXPECT_TRUE(sent.entries().empty());
}

TEST_F(VoiceControllerTest, GoingAwayDoesNotWaitForTheTimeLimit) {
  options.transcriptionTimeout = 60s;
  make();
  microphone->samples = test::recording(16000, 0.5f);
  transcriber->hang = true;
  controller->talkPressed();
  controller->talkReleased();
  // Without this wait the controller could be gone before the transcription starts, and there
  // would be nothing to cancel.
  ASSERT_TRUE(eventually([&] { return controller->state() == VoiceState::transcribing; }));
  const auto start = std::chrono::steady_clock::now();
  controller.reset();
  // Far below the 60 s limit, so finishing in time means that the transcription was abandoned, not
  // timed out.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_TRUE(eventually([&] { return transcriber->cancelled->load(); }));
}

TEST_F(VoiceControllerTest, TranscriberFailuresMapToVoiceErrors) {
  microphone->samples = test::recording(16000, 0.5f);
  // A failure that carries a VoiceError is shown as that error; one with only a message becomes
  // transcriptionFailed. The second talk also shows that a standing failure notice does not block
  // the next recording.
  transcriber->answer = std::unexpected(VoiceFailure::voice(VoiceError::modelLoadFailed));
  talk();
  EXPECT_EQ(controller->notice(), VoiceNotice::failed(VoiceError::modelLoadFailed));
  transcriber->answer = std::unexpected(VoiceFailure::other("engine crashed"));
  talk();
  EXPECT_EQ(controller->notice(), VoiceNotice::failed(VoiceError::transcriptionFailed));
}

TEST_F(VoiceControllerTest, HoldingPastTheCapDropsTheRecording) {
  microphone->samples = test::recording(16000, 0.5f);
  controller->talkPressed();
  controller->settle();
  EXPECT_EQ(controller->state(), VoiceState::listening);
  ASSERT_TRUE(eventually([&] { return controller->notice() == VoiceNotice::recordingTooLong(); }));
  // Not awaited: once the notice can be seen, the state has to be idle already.
  EXPECT_EQ(controller->state(), VoiceState::idle);
  controller->talkReleased();
  controller->settle();
  EXPECT_EQ(transcribersMade.load(), 0);
  EXPECT_EQ(microphone->log.entries(), (std::vector<std::string>{"start", "stop"}));
}

// The input goes away while the key is still held: listening ends at once with the notice,
// and what was heard before is not sent, neither then nor at the release.
TEST_F(VoiceControllerTest, AMicrophoneLostWhileListeningEndsItAndSendsNothing) {
  options.maxRecording = 60s;  // not the cap's notice
  make();
  microphone->samples = test::recording(16000, 0.5f);
  controller->talkPressed();
  controller->settle();
  ASSERT_EQ(controller->state(), VoiceState::listening);
  ASSERT_TRUE(microphone->lost) << "the controller does not watch for a lost microphone";
  microphone->lost();
  ASSERT_TRUE(eventually([&] { return controller->notice() == VoiceNotice::failed(VoiceError::noMicrophone); }));
  EXPECT_EQ(controller->state(), VoiceState::idle);
  controller->talkReleased();
  controller->settle();
  EXPECT_EQ(transcribersMade.load(), 0);
  EXPECT_TRUE(sent.entries().empty());
  EXPECT_EQ(microphone->log.entries(), (std::vector<std::string>{"start", "stop"}));
  // A loss told while not listening changes nothing.
  microphone->lost();
  controller->settle();
  EXPECT_EQ(controller->notice(), VoiceNotice::failed(VoiceError::noMicrophone));
}

// A loss told as one recording ends reaches the controller after the next has begun: that
// next recording is not the one that lost its input, and goes on.
TEST_F(VoiceControllerTest, ALateLossLeavesTheNextRecordingAlone) {
  options.maxRecording = 60s;
  make();
  controller->talkPressed();
  controller->settle();
  ASSERT_EQ(controller->state(), VoiceState::listening);
  // Runs while the first recording is being stopped. The press is queued ahead of the loss, so the
  // second recording is on by the time the loss is handled; the controller can ignore it only by
  // knowing which recording it belongs to.
  microphone->duringStop = [&] {
    controller->talkPressed();
    microphone->lost();
  };
  controller->talkReleased();
  controller->settle();
  EXPECT_EQ(controller->state(), VoiceState::listening) << "the late loss ended the recording after it";
  EXPECT_NE(controller->notice(), VoiceNotice::failed(VoiceError::noMicrophone));
  // A loss told now is this recording's own.
  microphone->lost();
  ASSERT_TRUE(eventually([&] { return controller->notice() == VoiceNotice::failed(VoiceError::noMicrophone); }));
  EXPECT_EQ(controller->state(), VoiceState::idle);
}

TEST_F(VoiceControllerTest, MicrophoneFailuresBecomeNotices) {
  // The VoiceError is kept, while a failure with only a message falls back to noMicrophone, unlike
  // the transcriber's, which falls back to transcriptionFailed.
  microphone->startFailure = VoiceFailure::voice(VoiceError::microphoneDenied);
  talk();
  EXPECT_EQ(controller->notice(), VoiceNotice::failed(VoiceError::microphoneDenied));
  microphone->startFailure = VoiceFailure::other("device busy");
  talk();
  EXPECT_EQ(controller->state(), VoiceState::idle);
  EXPECT_EQ(controller->notice(), VoiceNotice::failed(VoiceError::noMicrophone));
}

TEST_F(VoiceControllerTest, FailedNoticeStaysUntilCleared) {
  holdNoticeTimers();
  // A timed notice first, whose lifetime then ends under the failure.
  turnRunning = true;
  controller->talkPressed();
  controller->settle();
  ASSERT_EQ(controller->notice(), VoiceNotice::stillWorking());
  turnRunning = false;
  problem = VoiceError::modelNotDownloaded;
  controller->talkPressed();
  controller->settle();
  EXPECT_EQ(controller->state(), VoiceState::idle);
  // Exactly one job, the one for stillWorking: the failure must not ask for a timer. Running that
  // job must leave the failure alone, since it is no longer the notice it was set for.
  EXPECT_EQ(expireNotices(), 1u);
  EXPECT_EQ(controller->notice(), VoiceNotice::failed(VoiceError::modelNotDownloaded));
  controller->clearNotice();
  EXPECT_EQ(controller->notice(), std::nullopt);
}

TEST_F(VoiceControllerTest, PressDuringATurnSaysStillWorkingForAWhile) {
  holdNoticeTimers();
  turnRunning = true;
  controller->talkPressed();
  controller->settle();
  EXPECT_EQ(controller->notice(), VoiceNotice::stillWorking());
  EXPECT_EQ(controller->state(), VoiceState::idle);
  EXPECT_EQ(expireNotices(), 1u);
  EXPECT_EQ(controller->notice(), std::nullopt);

  // A newer notice posted meanwhile outlives the old timer.
  controller->talkPressed();
  controller->settle();
  controller->show(VoiceNotice::failed(VoiceError::noMicrophone));
  EXPECT_EQ(expireNotices(), 1u);
  EXPECT_EQ(controller->notice(), VoiceNotice::failed(VoiceError::noMicrophone));

  // turnRunning is still true: a turn that waits for an answer lets the press through, and
  // starting to listen clears even a failure notice.
  awaitingAnswer = true;
  controller->talkPressed();
  controller->settle();
  EXPECT_EQ(controller->state(), VoiceState::listening);
  EXPECT_EQ(controller->notice(), std::nullopt);
}

// The three timed notices go when their lifetime ends; a failure and "cannot speak" stay. The
// voice line is told only when the notice shown is another one.
TEST_F(VoiceControllerTest, EachNoticeStaysOrGoesByItsKind) {
  holdNoticeTimers();
  struct Row {
    VoiceNotice notice;
    bool goes;
  };
  const Row rows[] = {
      {VoiceNotice::didntCatch(), true},
      {VoiceNotice::stillWorking(), true},
      {VoiceNotice::recordingTooLong(), true},
      {VoiceNotice::failed(VoiceError::noMicrophone), false},
      {VoiceNotice::cannotSpeak(), false},
      {VoiceNotice::naturalVoiceDamaged(), false},
  };
  for (const Row& row : rows) {
    controller->clearNotice();
    expireNotices();
    controller->show(row.notice);
    expireNotices();
    EXPECT_EQ(controller->notice(), row.goes ? std::nullopt : std::optional(row.notice))
        << static_cast<int>(row.notice.kind);
  }

  controller->clearNotice();
  // Read after clearing, so that only the calls to show are counted. The counts are compared at
  // once, which needs onChange to run before show returns.
  const int before = changes;
  controller->show(VoiceNotice::failed(VoiceError::noMicrophone));
  controller->show(VoiceNotice::failed(VoiceError::noMicrophone));
  EXPECT_EQ(changes - before, 1) << "the same failure told twice";
  // Same kind, different error: comparing the kinds alone would miss this change.
  controller->show(VoiceNotice::failed(VoiceError::microphoneDenied));
  EXPECT_EQ(changes - before, 2) << "another failure not told";
  EXPECT_EQ(controller->notice(), VoiceNotice::failed(VoiceError::microphoneDenied));
}

// Without held timers, a timed notice goes by itself.
TEST_F(VoiceControllerTest, ATimedNoticeGoesOnItsOwnTimer) {
  turnRunning = true;
  controller->talkPressed();
  controller->settle();
  EXPECT_EQ(controller->notice(), VoiceNotice::stillWorking());
  EXPECT_TRUE(eventually([&] { return controller->notice() == std::nullopt; }));
}

TEST_F(VoiceControllerTest, NotReadyOnlyClearsAndSilences) {
  ready = false;
  // A failure is put up first to show that the press clears it even though it goes no further.
  controller->show(VoiceNotice::failed(VoiceError::noMicrophone));
  controller->talkPressed();
  controller->settle();
  EXPECT_EQ(controller->notice(), std::nullopt);
  EXPECT_EQ(controller->state(), VoiceState::idle);
  EXPECT_TRUE(microphone->log.entries().empty());
}

TEST_F(VoiceControllerTest, ReleaseDuringMicrophoneStartIsRemembered) {
  microphone->samples = test::recording(16000, 0.5f);
  transcriber->answer = std::string("remembered");
  // The release arrives while start is still under way, before the controller can count as
  // listening. It has to be kept and carried out once start returns, or the recording would go on
  // with no key held.
  microphone->beforeStartReturns = [this] { controller->endListening(); };
  controller->beginListening();
  // No settle: beginListening and the remembered release have done all the work, sending included,
  // when the call returns.
  EXPECT_EQ(sent.entries(), std::vector<std::string>{"remembered"});
  EXPECT_EQ(controller->state(), VoiceState::idle);
}

TEST_F(VoiceControllerTest, LevelFollowsTheMicrophoneWhileListening) {
  microphone->samples = test::recording(16000, 0.5f);
  controller->talkPressed();
  controller->settle();
  microphone->level(0.25f);
  EXPECT_FLOAT_EQ(controller->level(), 0.25f);
  controller->talkReleased();
  controller->settle();
  EXPECT_FLOAT_EQ(controller->level(), 0.0f);
  // A level that arrives after the release must be ignored, not shown.
  microphone->level(0.75f);
  EXPECT_FLOAT_EQ(controller->level(), 0.0f);
}

TEST_F(VoiceControllerTest, RepliesAreSpokenSentenceBySentence) {
  controller->beginSpokenReply();
  // The asterisks are removed before speaking. "How" has no sentence end and is held back until "
  // are you" joins it and replyBreak sends it off without a full stop.
  controller->replyDelta("Hello **there**. How");
  ASSERT_TRUE(eventually([&] { return speaker->log.contains("speak Hello there."); }));
  EXPECT_EQ(controller->state(), VoiceState::speaking);
  controller->replyDelta(" are you");
  controller->replyBreak();
  speaker->finish("Hello there.");
  speaker->finish("How are you");
  // The last sentence comes from the feeder thread: the queue may go quiet for a moment after
  // the first one before it arrives.
  ASSERT_TRUE(eventually([&] {
    return speaker->log.contains("spoke How are you") && controller->state() == VoiceState::idle;
  }));
}

// The reply's pieces come from the window's thread: giving one returns at once even while the
// speaker is slow to get a sentence ready, and sentences cut across pieces are said whole and
// in order. A stop drops what was given and not yet said.
TEST_F(VoiceControllerTest, GivingPiecesNeverWaitsForTheSpeaker) {
  speaker->holdPrepare(true);
  controller->beginSpokenReply();
  auto given = std::async(std::launch::async, [&] {
    // The cuts fall inside words: "One. Tw" completes "One.", the next two pieces complete "Two is
    // here.", and "Three" is only ended by replyBreak.
    controller->replyDelta("One. Tw");
    controller->replyDelta("o is h");
    controller->replyDelta("ere. Three");
    controller->replyBreak();
  });
  EXPECT_TRUE(eventually([&] { return given.wait_for(0s) == std::future_status::ready; }))
      << "the pieces waited for the speaker";
  ASSERT_TRUE(eventually([&] { return speaker->log.contains("prepare One."); }));
  speaker->holdPrepare(false);
  // The later sentences may not have been spoken yet, so this has to cover them as well.
  speaker->finishAll();
  ASSERT_TRUE(eventually([&] { return speaker->log.contains("spoke Three"); }));
  const int one = speaker->log.indexOf("speak One."), two = speaker->log.indexOf("speak Two is here."),
            three = speaker->log.indexOf("speak Three");
  EXPECT_TRUE(one >= 0 && one < two && two < three) << one << " " << two << " " << three;

  // The second half needs an empty log and a speaker with nothing finished in advance, so both
  // double and controller are replaced.
  speaker = std::make_shared<test::HeldSpeaker>();
  make();
  speaker->holdPrepare(true);
  controller->beginSpokenReply();
  auto more = std::async(std::launch::async, [&] {
    controller->replyDelta("First. ");
    controller->replyDelta("Second. Third. ");
  });
  ASSERT_TRUE(eventually([&] { return speaker->log.contains("prepare First."); }));
  // The other thread may still be giving its second piece. Before or after the stop, it has to be
  // dropped, as does "Fourth.": a stopped reply stays silent until beginSpokenReply.
  controller->stopSpeaking();
  controller->replyDelta("Fourth. ");
  speaker->holdPrepare(false);
  more.wait();
  speaker->finishAll();
  controller->beginSpokenReply();
  controller->replyDelta("Next reply. ");
  ASSERT_TRUE(eventually([&] { return speaker->log.contains("spoke Next reply."); }));
  // Sentences go to the speaker in order, so with the next reply already spoken a piece that was
  // wrongly kept would be in the log by now.
  for (const char* dropped : {"Second.", "Third.", "Fourth."}) {
    EXPECT_FALSE(speaker->log.contains(std::string("prepare ") + dropped)) << dropped;
  }
}

TEST_F(VoiceControllerTest, PressSilencesTheReplyUntilTheNextOne) {
  microphone->samples = test::recording(16000, 0.5f);
  controller->beginSpokenReply();
  controller->replyDelta("First sentence. ");
  ASSERT_TRUE(eventually([&] { return speaker->log.contains("speak First sentence."); }));
  controller->talkPressed();
  controller->settle();
  EXPECT_TRUE(eventually([&] { return speaker->log.contains("stopped"); }));
  EXPECT_EQ(controller->state(), VoiceState::listening);
  controller->replyDelta("Second sentence. ");
  // say does not belong to the reply, so the press that silenced the reply does not hold it back.
  controller->say("Said anyway.");
  ASSERT_TRUE(eventually([&] { return speaker->log.contains("speak Said anyway."); }));
  EXPECT_EQ(controller->state(), VoiceState::listening);  // speaking never replaces listening
  EXPECT_FALSE(speaker->log.contains("prepare Second sentence."));

  transcriber->answer = std::string("ok");
  controller->talkReleased();
  controller->settle();
  controller->beginSpokenReply();
  controller->replyDelta("Third sentence. ");
  speaker->finishAll();
  EXPECT_TRUE(eventually([&] { return speaker->log.contains("spoke Third sentence."); }));
}

// Nothing can speak (no speech service, no sound output): the voice line says so instead of
// "Speaking…", the rest of the reply is not tried, and a later reply that can be spoken
// clears the notice.
TEST_F(VoiceControllerTest, AReplyNothingCanSpeakIsANoticeNotSpeaking) {
  speaker->becomeUnheard();
  controller->beginSpokenReply();
  controller->replyDelta("First sentence. Second sentence. Third");
  ASSERT_TRUE(eventually([&] { return controller->notice() == VoiceNotice::cannotSpeak(); }));
  EXPECT_TRUE(eventually([&] { return controller->state() == VoiceState::idle; }));
  controller->replyDelta(" sentence. ");
  controller->replyBreak();
  EXPECT_TRUE(eventually([&] { return speaker->log.contains("stopped"); }));
  EXPECT_FALSE(speaker->log.contains("speak Second sentence.")) << "the rest of the reply was tried";
  EXPECT_FALSE(speaker->log.contains("speak Third sentence."));
  EXPECT_EQ(controller->notice(), VoiceNotice::cannotSpeak()) << "the notice went by itself";

  speaker = std::make_shared<test::HeldSpeaker>();
  make();
  // The new controller has no notice, so the old one's is put up by hand to see it cleared.
  controller->show(VoiceNotice::cannotSpeak());
  controller->beginSpokenReply();
  controller->replyDelta("Heard now. ");
  ASSERT_TRUE(eventually([&] { return controller->state() == VoiceState::speaking; }));
  // Not awaited: the notice has to be gone by the time the state says speaking.
  EXPECT_EQ(controller->notice(), std::nullopt);
}

TEST_F(VoiceControllerTest, TurningSpokenRepliesOffSilences) {
  controller->beginSpokenReply();
  controller->speakRepliesChanged();  // still on: nothing happens
  controller->replyDelta("One. ");
  ASSERT_TRUE(eventually([&] { return speaker->log.contains("speak One."); }));
  EXPECT_FALSE(speaker->log.contains("stop"));
  speakReplies = false;
  controller->speakRepliesChanged();
  EXPECT_TRUE(eventually([&] { return speaker->log.contains("stopped"); }));
  // With spoken replies off say is dropped too, unlike after a press, where it still speaks.
  controller->say("Not said.");
  EXPECT_FALSE(speaker->log.contains("prepare Not said."));
  EXPECT_TRUE(eventually([&] { return controller->state() == VoiceState::idle; }));
}

TEST_F(VoiceControllerTest, PressDuringTranscriptionWaitsInTheChain) {
  microphone->samples = test::recording(16000, 0.5f);
  transcriber->answer = std::string("do it");
  // Once the text is sent, the turn it started is running.
  controller.reset();
  // Only three hooks are set; the others keep their defaults, and the controller must still accept
  // a press with them.
  VoiceController::Hooks hooks;
  hooks.isTurnRunning = [this] { return turnRunning.load(); };
  hooks.makeTranscriber = [this] { return transcriber; };
  hooks.send = [this](const std::string& text) {
    sent.add(text);
    // Set inside send, so it holds before the second press is handled. The steps run in order: the
    // first press, its release with transcription and sending, then the second press, which finds
    // a turn running. Judged at the moment of the call, it might have started to listen instead.
    turnRunning = true;
  };
  controller = std::make_unique<VoiceController>(microphone, speaker, hooks, options);
  controller->talkPressed();
  controller->talkReleased();
  controller->talkPressed();
  controller->settle();
  EXPECT_EQ(sent.entries(), std::vector<std::string>{"do it"});
  EXPECT_EQ(controller->notice(), VoiceNotice::stillWorking());
}

}  // namespace
}  // namespace tovik

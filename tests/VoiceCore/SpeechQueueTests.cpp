/*
 * Checks the order in which a SpeechQueue prepares, speaks and silences, mainly with a speaker
 * double that holds each sentence until the test finishes it. Calls to the speaker and changes of
 * the active state go into two logs, and the tests compare entries and their positions. Since
 * speaking happens on other threads, a test waits with eventually for a log entry before it relies
 * on it.
 */
#include <gtest/gtest.h>

#include <future>

#include "VoiceCore/SpeechQueue.h"
#include "VoiceDoubles.h"

namespace tovik {
namespace {

using test::eventually;

class SpeechQueueTest : public ::testing::Test {
 protected:
  std::shared_ptr<test::HeldSpeaker> speaker = std::make_shared<test::HeldSpeaker>();
  test::CallLog activity;
  // The initialiser uses speaker and the callback writes to activity, so both have to be declared
  // above this member.
  std::unique_ptr<SpeechQueue> queue = [this] {
    auto q = std::make_unique<SpeechQueue>(speaker);
    q->setOnActiveChange([this](bool active) { activity.add(active ? "active" : "inactive"); });
    return q;
  }();

  // Sentences are released first; otherwise the queue would go away with a speaker still busy and
  // might wait out its patience.
  void TearDown() override {
    speaker->finishAll();
    queue.reset();
  }
};

TEST_F(SpeechQueueTest, BlankTextIsNeverQueued) {
  queue->enqueue(" \n\t ");
  EXPECT_TRUE(speaker->log.entries().empty());
  EXPECT_TRUE(activity.entries().empty());
  EXPECT_FALSE(queue->isActive());
}

TEST_F(SpeechQueueTest, SpeaksInOrderAndPreparesAhead) {
  queue->enqueue(" A ");
  queue->enqueue("B");
  ASSERT_TRUE(eventually([&] { return speaker->log.contains("speak A"); }));
  EXPECT_TRUE(speaker->log.contains("prepare B"));
  EXPECT_FALSE(speaker->log.contains("speak B"));
  speaker->finish("A");
  // B may not have begun when this runs, so the test needs a finish given early to count.
  speaker->finish("B");
  ASSERT_TRUE(eventually([&] { return !queue->isActive(); }));
  const auto& log = speaker->log;
  EXPECT_LT(log.indexOf("prepare A"), log.indexOf("speak A"));
  EXPECT_LT(log.indexOf("prepare B"), log.indexOf("speak B"));
  EXPECT_LT(log.indexOf("spoke A"), log.indexOf("speak B"));
  EXPECT_LT(log.indexOf("speak B"), log.indexOf("spoke B"));
  EXPECT_EQ(activity.entries(), (std::vector<std::string>{"active", "inactive"}));
}

TEST_F(SpeechQueueTest, StopOnAnIdleQueueTellsNobody) {
  queue->stop();
  EXPECT_TRUE(speaker->log.entries().empty());
  EXPECT_TRUE(activity.entries().empty());
}

TEST_F(SpeechQueueTest, StopDropsWaitingTextAndSilences) {
  queue->enqueue("A");
  queue->enqueue("B");
  ASSERT_TRUE(eventually([&] { return speaker->log.contains("speak A"); }));
  queue->stop();
  EXPECT_EQ(activity.entries(), (std::vector<std::string>{"active", "inactive"}));
  EXPECT_FALSE(queue->isActive());
  ASSERT_TRUE(eventually([&] { return speaker->log.contains("stopped"); }));
  queue->waitUntilQuiet();
  EXPECT_FALSE(speaker->log.contains("speak B"));
  // Silencing the speaker after the stop must not report inactive a second time.
  EXPECT_EQ(activity.entries().size(), 2u);
}

TEST_F(SpeechQueueTest, AFloodOfSentencesIsHeldToTheLimitAndRoomComesBackAsTheyAreSaid) {
  static_assert(SpeechQueue::kWaitingLimit == 64 * 1024);
  const auto numbered = [](int i) { return std::string(1000, 'a') + std::to_string(i); };
  queue->enqueue("first");
  ASSERT_TRUE(eventually([&] { return speaker->log.contains("speak first"); }));
  // While the first is said a flood arrives: 10 sentences of 1,001 bytes and 55 of 1,002 fill
  // the 65,536 bytes but for 416; nothing after them is kept or prepared.
  for (int i = 0; i < 1000; ++i) queue->enqueue(numbered(i));
  EXPECT_TRUE(speaker->log.contains("prepare " + numbered(64)));
  // numbered(0) to numbered(64) are the 65 that fit (10 × 1,001 + 55 × 1,002 = 65,120), so number
  // 65 is the first turned away.
  EXPECT_FALSE(speaker->log.contains("prepare " + numbered(65)));
  EXPECT_FALSE(speaker->log.contains("prepare " + numbered(999)));
  const std::string probe(1000, 'b');
  queue->enqueue(probe);
  EXPECT_FALSE(speaker->log.contains("prepare " + probe));
  // One said makes room for one more.
  speaker->finish("first");
  ASSERT_TRUE(eventually([&] { return speaker->log.contains("speak " + numbered(0)); }));
  // numbered(0) has left the waiting text, so 416 + 1,001 = 1,417 bytes are free and the 1,000 of
  // the probe fit. No wait follows: the preparation must be logged by the time enqueue returns.
  queue->enqueue(probe);
  EXPECT_TRUE(speaker->log.contains("prepare " + probe));
  // A stop empties what waits.
  queue->stop();
  queue->waitUntilQuiet();
  // This text was turned away in the flood, so hearing it proves that it was accepted now.
  queue->enqueue(numbered(999));
  ASSERT_TRUE(eventually([&] { return speaker->log.contains("speak " + numbered(999)); }));
}

TEST_F(SpeechQueueTest, SpeechAfterAStopWaitsForTheSilencing) {
  queue->enqueue("A");
  ASSERT_TRUE(eventually([&] { return speaker->log.contains("speak A"); }));
  // Keeps the stop from completing: "stop" is logged when it begins and "stopped" only once it is
  // let go, which leaves a gap to enqueue C in.
  speaker->holdStop(true);
  queue->stop();
  ASSERT_TRUE(eventually([&] { return speaker->log.contains("stop"); }));
  queue->enqueue("C");
  EXPECT_TRUE(queue->isActive());
  EXPECT_EQ(activity.entries(), (std::vector<std::string>{"active", "inactive", "active"}));
  speaker->holdStop(false);
  ASSERT_TRUE(eventually([&] { return speaker->log.contains("speak C"); }));
  EXPECT_LT(speaker->log.indexOf("stopped"), speaker->log.indexOf("speak C"));
}

// Quitting while a speaker neither finishes nor lets itself be stopped (a speech server that
// stopped answering): the queue goes away after its patience, not when the speaker answers.
TEST_F(SpeechQueueTest, GoingAwayWaitsForAHungSpeakerOnlyAWhile) {
  queue->enqueue("A");
  ASSERT_TRUE(eventually([&] { return speaker->log.contains("speak A"); }));
  speaker->holdStop(true);
  auto gone = std::async(std::launch::async, [&] { queue.reset(); });
  EXPECT_EQ(gone.wait_for(SpeechQueue::kQuitPatience * 5), std::future_status::ready)
      << "the queue waited for the speaker";
  // The speaker answers late: its threads end on their own and call nobody.
  speaker->holdStop(false);
  speaker->finishAll();
  gone.wait();
  // The fixture shares ownership of the speaker, so its log can still be read after the queue is
  // gone.
  ASSERT_TRUE(eventually([&] { return speaker->log.contains("stopped"); }));
  EXPECT_EQ(activity.entries(), (std::vector<std::string>{"active", "inactive"}));
}

TEST(SpeechQueue, SpeakerWithoutPreparationWorks) {
  auto speaker = std::make_shared<test::PlainSpeaker>();
  SpeechQueue queue(speaker);
  queue.enqueue("one");
  queue.enqueue("two");
  ASSERT_TRUE(eventually([&] { return !queue.isActive(); }));
  EXPECT_EQ(speaker->log.entries(), (std::vector<std::string>{"speak one", "speak two"}));
}

}  // namespace
}  // namespace tovik

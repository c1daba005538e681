// Decode bombs of every picture format taken, through each door of the intake: the chat's
// files (the composer) and the memory's files with their words (the capture bar and the
// memory window keep through it). The pictures are decoded by the limited helper, so this
// process grows by little, and each door ends with what the user is shown: a picture within
// its bounds, or the sentence saying the file was refused.

#include <functional>

#include <gtest/gtest.h>

#include "AssistantCore/AtomicFile.h"
#include "Intake/ChatFiles.h"
#include "Intake/MemoryIntake.h"
#include "IntakeFixtures.h"
#include "support/PictureBombs.h"

namespace tovik {
namespace {

constexpr int64_t kMostGrowthMB = 100;

// The picture stored or kept is within the bound every stored picture keeps.
void expectBounded(std::string_view bytes) {
  const QImage stored = testing::decoded(bytes);
  ASSERT_FALSE(stored.isNull());
  EXPECT_LE(std::max(stored.width(), stored.height()), ChatFiles::longestSide);
}

TEST(PictureBombs, EachIntakeDoorDecodesOutsideTheProgramAndSaysWhatCame) {
  const auto& bombs = test::pictureBombs();
  ASSERT_FALSE(bombs.empty());
  testing::ScratchFolder scratch;
  const ChatFiles files{scratch.path() / "chats", nullptr};
  const std::vector<std::pair<std::string, std::function<void(const test::PictureBomb&)>>> doors = {
      {"chat",
       [&](const test::PictureBomb& bomb) {
         const std::string name = "bomb." + bomb.format;
         auto added = files.add(bomb.bytes, name, "4A5B6C7D-0000-4000-8000-000000000001");
         if (!added) {
           EXPECT_EQ(added.error(), ChatFileProblem::unreadable(name));
           return;
         }
         EXPECT_EQ(added->kind, Attachment::Kind::image);
         auto stored = readFile(added->path);
         ASSERT_TRUE(stored.has_value());
         expectBounded(*stored);
       }},
      {"memory",
       [&](const test::PictureBomb& bomb) {
         const std::string name = "bomb." + bomb.format;
         auto kept = MemoryIntake::file(bomb.bytes, name);
         if (!kept) {
           EXPECT_EQ(kept.error(), ChatFileProblem::unreadable(name));
           return;
         }
         EXPECT_EQ(kept->kind, MemoryItem::File::Kind::image);
         expectBounded(kept->data);
       }},
  };
  for (const test::PictureBomb& bomb : bombs) {
    for (const auto& [door, through] : doors) {
      SCOPED_TRACE(bomb.format + " of " + std::to_string(bomb.side) + "² through " + door);
      const test::PeakResident peak;
      through(bomb);
      EXPECT_LE(peak.grownMB(), kMostGrowthMB);
    }
  }
}

}  // namespace
}  // namespace tovik

// The kept files' one door: every kind of damage is kept aside as it was, marked to be told,
// and never written over.

#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AssistantCore/AtomicFile.h"
#include "AssistantCore/KeptRecord.h"
#include "TempFolder.h"

namespace tovik::testing {
namespace {

namespace fs = std::filesystem;

// A simple reader's check: it refuses "{cut" and empty bytes and accepts "{}".
bool isWhole(std::string_view bytes) { return bytes.starts_with("{") && bytes.ends_with("}"); }

// Each row damages the file in its own way, then three records in turn open the same path: one
// meets the damage, one stands for a later start, and one meets a second damage.
TEST(KeptRecord, EveryDamageIsKeptAsideMarkedAndNeverWrittenOver) {
  struct Row {
    const char* name;
    std::function<void(const fs::path&)> damage;
    std::function<bool(const fs::path&)> keptAsItWas;
  };
  // The returned check holds its own copy of the bytes. "(unread)" keeps a copy that cannot be
  // read from passing as the empty one.
  const auto holds = [](const std::string& bytes) {
    return [bytes](const fs::path& copy) { return readFile(copy).value_or("(unread)") == bytes; };
  };
  // The FIFO has no writer, so an ordinary blocking open for reading would hang here; its copy is
  // therefore checked by type, without opening it.
  const std::vector<Row> rows = {
      {"bytes its reader refuses", [](const fs::path& f) { ASSERT_TRUE(writeFileAtomically(f, "{cut")); }, holds("{cut")},
      {"empty", [](const fs::path& f) { ASSERT_TRUE(writeFileAtomically(f, "")); }, holds("")},
      {"over its limit", [](const fs::path& f) { ASSERT_TRUE(writeFileAtomically(f, "{" + std::string(100, ' ') + "}")); },
       holds("{" + std::string(100, ' ') + "}")},
      {"a folder", [](const fs::path& f) { fs::create_directories(f / "inside"); },
       [](const fs::path& copy) { return fs::is_directory(copy / "inside"); }},
      {"a FIFO", [](const fs::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); },
       [](const fs::path& copy) { return fs::is_fifo(fs::symlink_status(copy)); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempFolder folder;
    const fs::path file = folder.path() / "kept.json";
    row.damage(file);
    {
      // The limit is 64, and the oversized row has 102 bytes in valid braces, so its size alone
      // makes it damaged.
      KeptRecord kept(file, 64);
      EXPECT_FALSE(kept.read(isWhole));
      EXPECT_TRUE(kept.damaged());
      const fs::path copy = folder.path() / "kept.json.damaged";
      EXPECT_EQ(kept.keptAside(), copy);
      EXPECT_TRUE(row.keptAsItWas(copy));
      // The mark is asked for by path, not through the record, so it does not depend on this
      // object.
      EXPECT_EQ(KeptRecord::noticeDue(file), copy) << "marked to be told";
      // Written afresh beside the copy.
      ASSERT_TRUE(kept.write("{}"));
      EXPECT_EQ(readFile(file).value_or(""), "{}");
      EXPECT_TRUE(row.keptAsItWas(copy));
    }
    // A later start tells it again until it is seen, and reads the fresh file as whole.
    KeptRecord again(file, 64);
    EXPECT_EQ(again.read(isWhole), "{}");
    EXPECT_FALSE(again.damaged());
    EXPECT_EQ(again.keptAside(), folder.path() / "kept.json.damaged");
    // This clears the mark only; the copy stays, as the last check of the loop shows.
    again.noticeSeen();
    EXPECT_FALSE(KeptRecord::noticeDue(file));
    // A second damage keeps a copy of its own.
    ASSERT_TRUE(writeFileAtomically(file, "{again"));
    KeptRecord third(file, 64);
    EXPECT_FALSE(third.read(isWhole));
    // The first name is taken, so the new copy gets a number and the older one survives.
    EXPECT_EQ(readFile(folder.path() / "kept.json.damaged-2").value_or(""), "{again");
    EXPECT_TRUE(row.keptAsItWas(folder.path() / "kept.json.damaged"));
  }
}

TEST(KeptRecord, AnAbsentFileIsNoDamage) {
  TempFolder folder;
  KeptRecord kept(folder.path() / "kept.json", 64);
  EXPECT_FALSE(kept.read(isWhole));
  EXPECT_FALSE(kept.damaged());
  EXPECT_FALSE(kept.keptAside());
  // Removing a file that is not there counts as success.
  EXPECT_TRUE(kept.remove());
}

}  // namespace
}  // namespace tovik::testing

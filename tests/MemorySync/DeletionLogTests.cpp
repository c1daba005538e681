#include "MemorySync/DeletionLog.h"

#include <fstream>

#include <gtest/gtest.h>

#include "AssistantCore/AtomicFile.h"

using namespace tovik;

TEST(DeletionLog, KeepsASortedArrayAndIgnoresDamage) {
  char tmpl[] = "/tmp/tovik-log-XXXXXX";
  std::filesystem::path dir = mkdtemp(tmpl);
  auto file = dir / "Sync" / "deleted.json";
  {
    DeletionLog log(file);
    EXPECT_TRUE(log.all().empty());
    EXPECT_FALSE(std::filesystem::exists(file));
    log.add({"item-B", "file-A", "item-B"});
    EXPECT_EQ(*readFile(file), R"(["file-A","item-B"])");
    log.add({});
    log.remove("item-X");  // not there: nothing written
    log.remove("item-B");
    EXPECT_EQ(*readFile(file), R"(["file-A"])");
  }
  EXPECT_TRUE(DeletionLog(file).contains("file-A"));
  for (const char* damaged : {"not json", "{\"a\":1}", "[\"ok\", 3]"}) {
    std::ofstream(file, std::ios::trunc) << damaged;
    DeletionLog log(file);
    EXPECT_TRUE(log.all().empty()) << damaged;
    log.add({"item-Z"});
    EXPECT_EQ(*readFile(file), R"(["item-Z"])");
  }
  std::filesystem::remove_all(dir);
}

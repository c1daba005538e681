#include "MemorySync/DeletionLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <memory>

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

// The log is made on the main thread as the sync starts: it opens no file there. A file that
// would block its reader (a FIFO here) is met only at the first use, on the sync's thread.
TEST(DeletionLog, MakingItOpensNoFileAndTheFirstUseReadsIt) {
  char tmpl[] = "/tmp/tovik-log-XXXXXX";
  const std::filesystem::path dir = mkdtemp(tmpl);
  const auto file = dir / "deleted.json";
  ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
  auto made = std::async(std::launch::async, [&] { return std::make_unique<DeletionLog>(file); });
  if (made.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "making the log opened the file";
    // Lets the blocked open through.
    ::close(::open(file.c_str(), O_WRONLY | O_NONBLOCK));
  }
  std::unique_ptr<DeletionLog> log = made.get();
  std::filesystem::remove(file);
  ASSERT_TRUE(writeFileAtomically(file, R"(["item-A"])"));
  EXPECT_TRUE(log->contains("item-A"));
  std::filesystem::remove_all(dir);
}

/*
 * Checks which paths FilePreview::load accepts as text, how it maps a line number to a highlight,
 * and what makes two OpenedLink values the same. The loading tests write real files into a scratch
 * directory that the fixture creates before each test and deletes afterwards. The link and
 * highlight tests work on plain values and need no fixture.
 */
#include "TovikKit/connections/OpenedLink.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace tovik {
namespace {

namespace fs = std::filesystem;

class FilePreviewTest : public testing::Test {
 protected:
  void SetUp() override {
    // Process id plus test name keeps parallel runs apart, since TearDown deletes the whole
    // directory.
    m_dir = fs::temp_directory_path() / ("preview-" + std::to_string(::getpid()) + "-" +
                                         testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(m_dir);
  }
  void TearDown() override { fs::remove_all(m_dir); }

  std::string write(const std::string& name, const std::string& bytes) {
    const fs::path path = m_dir / name;
    // The temporary stream closes at the end of this statement, so the bytes are on file before
    // load runs.
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }

  fs::path m_dir;
};

TEST_F(FilePreviewTest, ReadsTextFilesUpToTheLimit) {
  // The limit is inclusive and counts bytes; one byte more is refused, not truncated.
  EXPECT_EQ(FilePreview::load(write("limit.txt", std::string(1'000'000, 'a')))->size(), 1'000'000u);
  EXPECT_FALSE(FilePreview::load(write("over.txt", std::string(1'000'001, 'a'))));
  EXPECT_EQ(FilePreview::load(write("empty.txt", "")), "");
  EXPECT_EQ(FilePreview::load(write("crlf.txt", "caf\xC3\xA9\r\nline\r\n")), "caf\xC3\xA9\r\nline\r\n");
}

TEST_F(FilePreviewTest, RefusesWhatIsNoTextFile) {
  EXPECT_FALSE(FilePreview::load(write("nul.bin", std::string(1, '\0'))));
  // A lone E9 byte is Latin-1 for é but an incomplete sequence in UTF-8.
  EXPECT_FALSE(FilePreview::load(write("latin1.txt", "caf\xE9")));
  EXPECT_FALSE(FilePreview::load(m_dir.string()));
  EXPECT_FALSE(FilePreview::load((m_dir / "missing.txt").string()));
  // The target is ordinary text, so the refusal below comes from the link itself.
  const std::string target = write("target.txt", "hello");
  fs::create_symlink(target, m_dir / "link.txt");
  EXPECT_FALSE(FilePreview::load((m_dir / "link.txt").string()));
}

TEST_F(FilePreviewTest, APipeNeitherHangsNorIsRead) {
  const fs::path fifo = m_dir / "pipe";
  // With no writer, a plain blocking open for reading would wait forever.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(FilePreview::load(fifo.string()));
}

TEST(OpenedLink, IdentityLeavesTheTextOut) {
  EXPECT_EQ(OpenedLink::ticket("ABC-12").id(), "ticket-ABC-12");
  // A missing line number becomes 0 in the id.
  EXPECT_EQ(OpenedLink::file("/a/b.txt", std::nullopt, "x").id(), "file-/a/b.txt-0");
  EXPECT_EQ(OpenedLink::file("/a/b.txt", 12, "x").id(), "file-/a/b.txt-12");
  const OpenedLink one = OpenedLink::file("/a/b.txt", 3, "old");
  const OpenedLink two = OpenedLink::file("/a/b.txt", 3, "new");
  EXPECT_EQ(one.id(), two.id());
  EXPECT_NE(one, two);
}

TEST(FilePreview, HighlightedLine) {
  EXPECT_EQ(FilePreview::highlighted(1, "one line"), std::set<int>{0});
  EXPECT_EQ(FilePreview::highlighted(2, "one line"), std::set<int>{});
  // Input counts from 1, output from 0; the trailing newline opens an empty second line, so 2
  // gives {1}.
  EXPECT_EQ(FilePreview::highlighted(2, "one line\n"), std::set<int>{1});
  EXPECT_EQ(FilePreview::highlighted(0, "a\nb"), std::set<int>{});
  EXPECT_EQ(FilePreview::highlighted(-3, "a\nb"), std::set<int>{});
  EXPECT_EQ(FilePreview::highlighted(std::nullopt, "a\nb"), std::set<int>{});
}

}  // namespace
}  // namespace tovik

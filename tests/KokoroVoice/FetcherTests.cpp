/*
 * Checks that KokoroFetcher unpacks one member of an archive through libarchive, which it opens on
 * demand, and how it fails when that library is unusable. The fixture builds a real archive with
 * the tar command for every test, and the tests compare the unpacked bytes or the reported
 * failure.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "AssistantCore/AtomicFile.h"
#include "AssistantCore/LazyLibrary.h"
#include "AssistantCore/UUID.h"
#include "KokoroVoice/KokoroFetching.h"
#include "support/LoadedLibraries.h"

namespace tovik {
namespace {

namespace fs = std::filesystem;

// A scratch folder holding "pack.tgz" with one member, "pack/voice.bin".
class KokoroFetcherTest : public ::testing::Test {
 protected:
  // A new name per fixture keeps the re-run child process of the exit test out of its parent's
  // folder.
  fs::path scratch = fs::temp_directory_path() / ("kokoro-fetcher-" + newUUID());

  void SetUp() override {
    fs::create_directories(scratch / "tree" / "pack");
    ASSERT_TRUE(writeFileAtomically(scratch / "tree" / "pack" / "voice.bin", "voice bytes"));
    const std::string command =
        "tar -czf '" + (scratch / "pack.tgz").string() + "' -C '" + (scratch / "tree").string() + "' pack";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }
  void TearDown() override { fs::remove_all(scratch); }

  std::string contents(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
};

TEST_F(KokoroFetcherTest, LibarchiveIsOpenedAtTheFirstUnpackingOnly) {
  // In a fresh process: an earlier test in this one may have opened libarchive already.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The exit code names the step that went wrong: 1 the library was loaded too early, 2 unpacking
  // failed, 3 the bytes differ, 4 the library was not loaded even after unpacking.
  EXPECT_EXIT(
      {
        KokoroFetcher fetcher;
        if (tovik::test::libraryLoaded("libarchive.so")) std::_Exit(1);
        if (!fetcher.extract("pack/voice.bin", scratch / "pack.tgz", scratch / "voice.bin")) std::_Exit(2);
        if (contents(scratch / "voice.bin") != "voice bytes") std::_Exit(3);
        std::_Exit(tovik::test::libraryLoaded("libarchive.so") ? 0 : 4);
      },
      testing::ExitedWithCode(0), "");
}

TEST_F(KokoroFetcherTest, AMissingLibarchiveFailsTheUnpackingWithAReason) {
  struct Case {
    std::string library;
    std::string reason;
  };
  // The second library does load but lacks libarchive's functions, so the failure has to come from
  // the symbol lookup.
  for (const Case& c : {Case{"libarchive-absent.so.13", "libarchive-absent.so.13"},  // no such file
                        Case{"libc.so.6", "missing archive_read_new"}}) {           // not libarchive
    LazyLibrary library({c.library});
    auto r = KokoroFetcher(library).extract("pack/voice.bin", scratch / "pack.tgz", scratch / "voice.bin");
    ASSERT_FALSE(r) << c.library;
    EXPECT_EQ(r.error().voiceError(), VoiceError::modelDownloadFailed);
    EXPECT_THAT(r.error().detail, testing::StartsWith("libarchive could not be loaded"));
    EXPECT_THAT(r.error().detail, testing::HasSubstr(c.reason));
    // A failed unpacking must not leave a target file that could be taken for a voice.
    EXPECT_FALSE(fs::exists(scratch / "voice.bin"));
  }
}

}  // namespace
}  // namespace tovik

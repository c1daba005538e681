/*
 * Exercises a loader that is given a library's possible file names and hands out its functions by
 * name, as typed pointers. Most tests use zlib and need libz.so.1 on the machine; some call what
 * they resolved, to show that the pointer works. Failed lookups give null and leave a reason in
 * failure(). The last test loads nothing and checks only the order of paths for the program's own
 * modules.
 */
#include "AssistantCore/LazyLibrary.h"

#include <filesystem>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace tovik {
namespace {

// zlib is on every machine this builds on; our programs load nothing of it themselves.
using Version = const char*();

TEST(LazyLibrary, OpensOnFirstUseTakingTheFirstNameThatLoads) {
  LazyLibrary lib({"libtovik-no-such-library.so.1", "libz.so.1"});
  Version* version = nullptr;
  ASSERT_TRUE(lib.resolve(version, "zlibVersion"));
  EXPECT_EQ(std::string(version()).substr(0, 2), "1.");
  // The reason for the first name is kept though the second loaded, so text in failure() does not
  // by itself mean the load failed.
  EXPECT_TRUE(lib.failure().find("libtovik-no-such-library") != std::string::npos) << lib.failure();
}

TEST(LazyLibrary, MissingLibraryOrSymbolGivesNullAndSaysWhy) {
  LazyLibrary missing({"libtovik-no-such-library.so.1"});
  // Starting from a junk address shows that resolve itself writes the null.
  Version* version = reinterpret_cast<Version*>(1);
  EXPECT_FALSE(missing.resolve(version, "zlibVersion"));
  EXPECT_EQ(version, nullptr);
  EXPECT_FALSE(missing.load()) << "a failed load is not retried into success";
  EXPECT_FALSE(missing.failure().empty());

  LazyLibrary zlib({"libz.so.1"});
  EXPECT_EQ(zlib.symbol("tovik_no_such_function"), nullptr);
  EXPECT_NE(zlib.failure().find("tovik_no_such_function"), std::string::npos);
  EXPECT_NE(zlib.symbol("zlibVersion"), nullptr) << "one missing symbol spoils no other";
}

TEST(LazyLibrary, ATableIsFilledInOrderUpToTheFirstMissingName) {
  using Checksum = unsigned long(unsigned long, const unsigned char*, unsigned int);
  LazyLibrary zlib({"libz.so.1"});
  Version* version = nullptr;
  Checksum* adler = nullptr;
  Checksum* crc = nullptr;
  ASSERT_TRUE(zlib.resolveAll(version, "zlibVersion", adler, "adler32", crc, "crc32"));
  EXPECT_TRUE(version && adler && crc);
  // The sum shows the name led to the right function; adler32 would give a different one.
  EXPECT_EQ(crc(0, reinterpret_cast<const unsigned char*>("abc"), 3), 0x352441c2u);

  Checksum* missing = reinterpret_cast<Checksum*>(1);
  // crc still holds the function from the first table and must be cleared for the null check below
  // to mean anything.
  crc = nullptr;
  EXPECT_FALSE(zlib.resolveAll(version, "zlibVersion", missing, "tovik_no_such_function", crc, "crc32"));
  EXPECT_EQ(missing, nullptr);
  EXPECT_EQ(crc, nullptr) << "nothing after the missing name is looked up";
  EXPECT_NE(zlib.failure().find("tovik_no_such_function"), std::string::npos);
}

TEST(LazyLibrary, ThreadsResolvingAtOnceGetTheSameFunction) {
  LazyLibrary lib({"libz.so.1"});
  std::vector<void*> found(8);
  {
    // Each thread writes its own element, and the jthreads join at the end of this block, so found
    // is complete before it is read.
    std::vector<std::jthread> threads;
    for (size_t i = 0; i < found.size(); ++i) threads.emplace_back([&, i] { found[i] = lib.symbol("zlibVersion"); });
  }
  for (void* f : found) EXPECT_TRUE(f && f == found[0]);
}

TEST(LazyLibrary, ModulesAreLookedForBesideTheProgramThenInstalledThenInTheBuildTree) {
  // For a program in /opt/t/bin the paths are /opt/t/bin/libtovik-x.so,
  // /opt/t/lib/tovik/libtovik-x.so and then the build path.
  const std::string folder = std::filesystem::read_symlink("/proc/self/exe").parent_path().string();
  EXPECT_EQ(LazyLibrary::moduleFiles("libtovik-x.so", "/build/lib/libtovik-x.so"),
            (std::vector<std::string>{folder + "/libtovik-x.so",
                                      std::filesystem::path(folder).parent_path().string() + "/lib/tovik/libtovik-x.so",
                                      "/build/lib/libtovik-x.so"}));
  // An empty build path adds no entry.
  EXPECT_EQ(LazyLibrary::moduleFiles("libtovik-x.so", "").size(), 2u);
}

}  // namespace
}  // namespace tovik

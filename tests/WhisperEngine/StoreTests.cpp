/*
 * Tests the store that downloads, finds and removes Whisper model folders, using a local HTTP
 * server and a scratch folder. The fixture's file table gives each file's address, digest and
 * size; the downloader fetches by that table, and the store marks the finished folder. Tests
 * change what the server answers through the special handler, then look at the result and at what
 * is on disk. Failed or cancelled downloads must leave no model folder behind. Other tests build
 * folder trees by hand to check searching and removal.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>

#include <sys/mount.h>

#include "AssistantCore/AtomicFile.h"
#include "AssistantCore/Digest.h"
#include "KokoroVoice/KokoroStore.h"
#include "WhisperEngine/WhisperModelStore.h"
#include "WhisperFixtures.h"
#include "support/TestHTTPServer.h"

namespace tovik {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A model server on 127.0.0.1 and a models folder in a scratch folder. The store downloads
// through the real downloader and fetcher; only the file table points at the local server.
class WhisperStoreTest : public ::testing::Test {
 protected:
  test::Scratch scratch{"whisper-store"};
  fs::path root = scratch.path() / "Models";
  std::map<std::string, std::string> bodies{
      {"/encoder", std::string(30'000, 'e')}, {"/decoder", std::string(50'000, 'd')}, {"/tokenizer", "{\"model\": {}}"}};
  // Guards the bodies and the special handler where the server reads them while a test may be
  // changing them.
  std::mutex mutex;
  // When set, serves every request instead of the bodies.
  std::function<void(const test::HTTPRequest&, test::HTTPResponder&)> special;
  // The server is declared after the members its handler uses, so it is destroyed before them. The
  // handler and body are copied under the lock but used after it is released; otherwise a handler
  // that streams until stopped would block every other request.
  test::TestHTTPServer server{[this](const test::HTTPRequest& request, test::HTTPResponder& r) {
    std::function<void(const test::HTTPRequest&, test::HTTPResponder&)> handler;
    std::string body;
    bool found = false;
    {
      std::lock_guard lock(mutex);
      handler = special;
      if (auto it = bodies.find(request.path); it != bodies.end()) {
        body = it->second;
        found = true;
      }
    }
    if (handler) return handler(request, r);
    found ? r.respond(200, body) : r.respond(404, "not here");
  }};
  std::vector<KokoroFile> table;

  void SetUp() override {
    for (auto [name, path] : {std::pair{whisper::kEncoderFile, "/encoder"}, std::pair{whisper::kDecoderFile, "/decoder"},
                              std::pair{whisper::kTokenizerFile, "/tokenizer"}}) {
      // Digest and size are taken from the bodies at this point, so a body changed later no longer
      // matches its entry. The two empty fields say that the file is used as downloaded and isn't
      // a member of an archive.
      table.push_back(KokoroFile{std::string(name), server.url() + path, sha256Hex(bodies[path]),
                                 static_cast<int64_t>(bodies[path].size()), std::nullopt, std::nullopt});
    }
  }

  // Each call builds a new store, so what one call leaves for the next has to be on disk. The
  // table is read when the downloader asks for it, so entries added later are seen, and it is the
  // same for every model. An empty free space stands for a probe that can't tell.
  WhisperModelStore store(std::optional<int64_t> freeSpace = std::nullopt) {
    WhisperModelDownloader::Options options;
    options.files = [this](WhisperModel) { return table; };
    return WhisperModelStore(root, std::make_shared<WhisperModelDownloader>(options),
                             [freeSpace](const fs::path&) { return freeSpace; });
  }

  fs::path variantFolder(WhisperModel model = WhisperModel::baseEn) { return root / whisper::variant(model); }

  // An empty error means the result has to be a cancellation instead of a failure. The last check
  // asks a new store, so it judges the disk and not remembered state.
  void expectGone(const std::expected<void, VoiceFailure>& result, std::optional<VoiceError> error) {
    ASSERT_FALSE(result);
    if (error) {
      EXPECT_EQ(result.error().voiceError(), error) << result.error().detail;
    } else {
      EXPECT_TRUE(result.error().isCancelled()) << result.error().detail;
    }
    EXPECT_FALSE(fs::exists(variantFolder()));
    EXPECT_FALSE(store().isDownloaded(WhisperModel::baseEn));
  }

  // Serves the bodies, but the decoder's in pieces until `stop` is requested.
  void trickleDecoder(std::atomic<bool>& started) {
    special = [this, &started](const test::HTTPRequest& request, test::HTTPResponder& r) {
      if (request.path != "/decoder") return r.respond(200, bodies[request.path]);
      // The full length is announced, so the client keeps waiting for more. At one byte every 20
      // ms the remaining 49,996 bytes would take over 16 minutes, so the download can't finish
      // before a test cancels it.
      r.start(200, {{"Content-Length", std::to_string(bodies["/decoder"].size())}}, false);
      r.write("dddd");
      // Set after the first bytes are written, so a cancel that waits for it arrives in the middle
      // of the file.
      started = true;
      while (!r.stopToken().stop_requested() && r.write("d")) std::this_thread::sleep_for(20ms);
    };
  }
};

TEST_F(WhisperStoreTest, DownloadsVerifiedFilesAndMarksTheFolder) {
  std::vector<double> fractions;
  auto result = store().download(WhisperModel::baseEn, [&](double f) { fractions.push_back(f); });
  ASSERT_TRUE(result) << result.error().detail;
  EXPECT_EQ(store().folder(WhisperModel::baseEn), variantFolder());
  EXPECT_EQ(readFile(variantFolder() / std::string(whisper::kDecoderFile)).value_or(""), bodies["/decoder"]);
  EXPECT_TRUE(fs::exists(variantFolder() / std::string(whisper::kMarker)));
  EXPECT_FALSE(store().isDownloaded(WhisperModel::smallEn));
  ASSERT_FALSE(fractions.empty());
  // Progress may repeat a value but never goes back, and it ends at exactly 1.
  EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));
  EXPECT_DOUBLE_EQ(fractions.back(), 1.0);
}

// The runtime library is one file for the natural voice and every model: a second model's
// download copies the one already there instead of fetching its archive again, and only a
// copy whose digest is the member's is taken.
TEST_F(WhisperStoreTest, TheRuntimeAlreadyPresentIsNotFetchedAgain) {
  const std::string runtime = std::string(4000, 'R') + "runtime";
  fs::create_directories(scratch.path() / "archive" / "package");
  ASSERT_TRUE(writeFileAtomically(scratch.path() / "archive" / "package" / "libruntime.so", runtime));
  // With -C the paths in the archive start at "package", which is how the table entry names the
  // member.
  const std::string command = "tar -czf '" + (scratch.path() / "runtime.tgz").string() + "' -C '" +
                              (scratch.path() / "archive").string() + "' package";
  ASSERT_EQ(std::system(command.c_str()), 0);
  {
    std::lock_guard lock(mutex);
    bodies["/runtime.tgz"] = readFile(scratch.path() / "runtime.tgz").value();
  }
  // This entry has two digests: the first is of the archive as downloaded, the last of the library
  // taken out of it. The last one decides whether an existing copy may be used.
  table.push_back(KokoroFile{std::string(KokoroStore::kRuntime), server.url() + "/runtime.tgz",
                             sha256Hex(bodies["/runtime.tgz"]), static_cast<int64_t>(bodies["/runtime.tgz"].size()),
                             "package/libruntime.so", sha256Hex(runtime)});
  // Counts over the server's whole request log, so the numbers expected below add up through the
  // test: 1, still 1, then 2, and still 2.
  const auto runtimeFetches = [&] {
    const auto requests = server.requests();
    return std::count_if(requests.begin(), requests.end(), [](const auto& r) { return r.path == "/runtime.tgz"; });
  };
  const std::string runtimeName(KokoroStore::kRuntime);

  ASSERT_TRUE(store().download(WhisperModel::baseEn, [](double) {}));
  EXPECT_EQ(runtimeFetches(), 1);
  ASSERT_TRUE(store().download(WhisperModel::smallEn, [](double) {}));
  EXPECT_EQ(runtimeFetches(), 1) << "the runtime's archive was fetched again";
  EXPECT_EQ(readFile(variantFolder(WhisperModel::smallEn) / runtimeName).value_or(""), runtime);

  // A copy with other bytes is no copy: the archive is fetched.
  ASSERT_TRUE(store().remove(WhisperModel::smallEn));
  // The replacement has the same length as the real library, so a size check alone would accept
  // it. The other model was removed first, which leaves this as the only copy to consider.
  ASSERT_TRUE(writeFileAtomically(variantFolder() / runtimeName, std::string(runtime.size(), 'X')));
  ASSERT_TRUE(store().download(WhisperModel::smallEn, [](double) {}));
  EXPECT_EQ(runtimeFetches(), 2);
  EXPECT_EQ(readFile(variantFolder(WhisperModel::smallEn) / runtimeName).value_or(""), runtime);

  // With no model left, the natural voice's copy (a folder outside the models') is taken.
  ASSERT_TRUE(store().remove(WhisperModel::baseEn));
  ASSERT_TRUE(store().remove(WhisperModel::smallEn));
  const fs::path voice = scratch.path() / "natural-voice";
  fs::create_directories(voice);
  ASSERT_TRUE(writeFileAtomically(voice / runtimeName, runtime));
  WhisperModelDownloader::Options options;
  options.files = [this](WhisperModel) { return table; };
  // Names a further folder to look in for the runtime, since with both models removed the models
  // folder has no copy left.
  options.otherCopies = {voice};
  WhisperModelStore fromVoice(root, std::make_shared<WhisperModelDownloader>(options),
                              [](const fs::path&) { return std::optional<int64_t>(); });
  ASSERT_TRUE(fromVoice.download(WhisperModel::baseEn, [](double) {}));
  EXPECT_EQ(runtimeFetches(), 2) << "the natural voice's runtime was fetched again";
  EXPECT_EQ(readFile(variantFolder() / runtimeName).value_or(""), runtime);
}

// Every way a server can hand over wrong bytes ends as a failed download with nothing left.
TEST_F(WhisperStoreTest, BadBytesFailAndLeaveNothing) {
  struct Case {
    const char* name;
    std::function<void(const test::HTTPRequest&, test::HTTPResponder&)> serve;
  };
  const std::vector<Case> cases{
      {"wrong digest", [this](const test::HTTPRequest& q, test::HTTPResponder& r) {
         // The wrong body has the right length, so only the digest can tell it apart.
         r.respond(200, q.path == "/decoder" ? std::string(50'000, 'x') : bodies[q.path]);
       }},
      {"truncated", [this](const test::HTTPRequest& q, test::HTTPResponder& r) {
         if (q.path != "/decoder") return r.respond(200, bodies[q.path]);
         // Announces 50,000 bytes, sends 20,000 and drops the connection.
         r.start(200, {{"Content-Length", "50000"}}, false);
         r.write(std::string(20'000, 'd'));
         r.abort();
       }},
      {"endless", [this](const test::HTTPRequest& q, test::HTTPResponder& r) {
         if (q.path != "/decoder") return r.respond(200, bodies[q.path]);
         // Without a Content-Length the client can't tell in advance that the body is too long; it
         // has to stop by itself. The loop ends when a write fails or the server is stopping.
         r.start(200, {}, false);
         const std::string block(8'192, 'd');
         while (!r.stopToken().stop_requested() && r.write(block)) {}
       }},
      {"not found", [](const test::HTTPRequest&, test::HTTPResponder& r) { r.respond(404, "gone"); }},
  };
  // The cases share one models folder, so each also starts from what the one before it left
  // behind.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard lock(mutex);
      special = c.serve;
    }
    expectGone(store().download(WhisperModel::baseEn, [](double) {}), VoiceError::modelDownloadFailed);
  }
}

// A disk that fills on the way (the free-space check passed, or could not be made) is told
// as a full disk, not as a failed connection, and nothing is left on it.
TEST_F(WhisperStoreTest, ADiskThatFillsOnTheWayIsToldAsFullAndLeavesNothing) {
  // The mount point has to exist first. The file system holds 40,960 bytes: the encoder's 30,000
  // would fit, but the decoder's 50,000 can't, so writing fails partway through the download.
  fs::create_directories(root);
  if (::mount("tmpfs", root.c_str(), "tmpfs", 0, "size=40k") != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  // Unmounts on every way out of the test, before the fixture removes the scratch folder.
  // MNT_DETACH lets that succeed even while a file is still open.
  struct Unmount {
    fs::path at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{root};
  expectGone(store().download(WhisperModel::baseEn, [](double) {}), VoiceError::notEnoughDiskSpace);
  EXPECT_TRUE(fs::is_empty(root));
}

TEST_F(WhisperStoreTest, FreeSpaceIsCheckedAgainstTheModelsNeedsBeforeAnyRequest) {
  // The need comes from the real model's size, not from the small test bodies. One byte less is
  // refused and the exact amount is enough, so the limit is inclusive.
  const int64_t needed = whisper::requiredFreeSpace(WhisperModel::baseEn);
  auto refused = store(needed - 1).download(WhisperModel::baseEn, [](double) {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().voiceError(), VoiceError::notEnoughDiskSpace);
  // The refusal has to come before the network is used at all.
  EXPECT_TRUE(server.requests().empty());
  EXPECT_FALSE(fs::exists(variantFolder()));

  EXPECT_TRUE(store(needed).download(WhisperModel::baseEn, [](double) {}));
  ASSERT_TRUE(store().remove(WhisperModel::baseEn));
  // A probe that can't tell never blocks.
  EXPECT_TRUE(store(std::nullopt).download(WhisperModel::baseEn, [](double) {}));
}

TEST_F(WhisperStoreTest, CancellingLeavesNoFolderAndIsNoFailure) {
  std::atomic<bool> started{false};
  trickleDecoder(started);
  std::stop_source stop;
  // Declared after the flag and the stop source, so the thread is joined before the things it
  // refers to are destroyed.
  std::jthread canceller([&] {
    while (!started) std::this_thread::sleep_for(5ms);
    stop.request_stop();
  });
  expectGone(store().download(WhisperModel::baseEn, [](double) {}, stop.get_token()), std::nullopt);
}

// A re-download that fails takes the earlier copy with it: the store never reports a model
// whose files may be half replaced.
TEST_F(WhisperStoreTest, AFailedRedownloadLeavesTheModelNotDownloaded) {
  ASSERT_TRUE(store().download(WhisperModel::baseEn, [](double) {}));
  ASSERT_TRUE(store().isDownloaded(WhisperModel::baseEn));
  // From here every request fails, including those for files that the first download already
  // fetched.
  special = [](const test::HTTPRequest&, test::HTTPResponder& r) { r.respond(500, "down"); };
  expectGone(store().download(WhisperModel::baseEn, [](double) {}), VoiceError::modelDownloadFailed);
}

// Creates the missing parent folders too, so one call can set up a whole branch of a folder tree.
void touch(const fs::path& file) {
  fs::create_directories(file.parent_path());
  std::ofstream(file).put('\n');
}

TEST_F(WhisperStoreTest, FindsCompleteFoldersAnywhereBelowTheRoot) {
  EXPECT_FALSE(store().folder(WhisperModel::baseEn));  // no root yet
  EXPECT_TRUE(store().folders(WhisperModel::baseEn).empty());

  const fs::path unmarked = root / "a" / whisper::variant(WhisperModel::baseEn);
  const fs::path former = root / "b" / "c" / whisper::variant(WhisperModel::baseEn);
  // A folder with the right name but no marker is listed by folders(), yet doesn't count as
  // downloaded.
  touch(unmarked / "encoder.onnx");
  EXPECT_FALSE(store().isDownloaded(WhisperModel::baseEn));
  // The former marker also makes a folder complete, two levels below the root here.
  touch(former / std::string(whisper::kFormerMarker));
  // A folder of that name inside a found one is not looked at.
  touch(unmarked / whisper::variant(WhisperModel::baseEn) / std::string(whisper::kMarker));
  // The single-folder lookup passes over the unmarked folder and returns the complete one. The
  // list holds both, and the copy nested inside the unmarked one is in neither answer.
  EXPECT_EQ(store().folder(WhisperModel::baseEn), former);
  EXPECT_EQ(store().folders(WhisperModel::baseEn).size(), 2u);
  EXPECT_FALSE(store().isDownloaded(WhisperModel::smallEn));

  // A file of that name is no folder.
  touch(root / "d" / whisper::variant(WhisperModel::smallEn));
  EXPECT_TRUE(store().folders(WhisperModel::smallEn).empty());
}

// Removal covers unmarked folders as well as marked ones, so leftovers without a marker go too.
// Parent folders, the other model and unrelated content stay.
TEST_F(WhisperStoreTest, RemoveTakesEveryFolderOfTheModelAndNothingElse) {
  touch(root / "a" / whisper::variant(WhisperModel::baseEn) / "encoder.onnx");
  touch(root / "b" / whisper::variant(WhisperModel::baseEn) / std::string(whisper::kMarker));
  touch(root / whisper::variant(WhisperModel::smallEn) / std::string(whisper::kMarker));
  touch(root / "Kokoro" / "kokoro.onnx");
  ASSERT_TRUE(store().remove(WhisperModel::baseEn));
  EXPECT_TRUE(store().folders(WhisperModel::baseEn).empty());
  EXPECT_TRUE(fs::exists(root / "a"));
  EXPECT_TRUE(store().isDownloaded(WhisperModel::smallEn));
  EXPECT_TRUE(fs::exists(root / "Kokoro" / "kokoro.onnx"));
  EXPECT_TRUE(store().remove(WhisperModel::baseEn));  // nothing left is no error
}

// A downloader that hands back a folder that is not the model's below the root fails the
// download, and nothing is marked.
TEST_F(WhisperStoreTest, AFolderOutsideTheRootIsNeverMarked) {
  // Reports success for a folder it really creates, so the store can't reject it for being absent.
  struct Elsewhere final : WhisperDownloading {
    fs::path folder;
    std::expected<fs::path, VoiceFailure> download(const std::string&, const fs::path&, const std::function<void(double)>&,
                                                   std::stop_token) override {
      fs::create_directories(folder);
      return folder;
    }
  };
  auto downloader = std::make_shared<Elsewhere>();
  // The last path component is the right name for the model; only the location is wrong.
  downloader->folder = scratch.path() / "elsewhere" / whisper::variant(WhisperModel::baseEn);
  WhisperModelStore odd(root, downloader, [](const fs::path&) { return std::optional<int64_t>(); });
  auto result = odd.download(WhisperModel::baseEn, [](double) {});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().voiceError(), VoiceError::modelDownloadFailed);
  EXPECT_FALSE(fs::exists(downloader->folder / std::string(whisper::kMarker)));
}

TEST(WhisperModels, NamesSizesAndPins) {
  EXPECT_EQ(whisper::id(WhisperModel::baseEn), "base.en");
  EXPECT_EQ(whisper::variant(WhisperModel::smallEn), "openai_whisper-small.en");
  EXPECT_EQ(whisper::fromId("small.en"), WhisperModel::smallEn);
  // Ids have to match exactly: a different case, a shortened name or an empty text gives no model.
  for (auto text : {"Base.en", "", "tiny.en", "base"}) EXPECT_FALSE(whisper::fromId(text)) << text;
  for (auto model : whisper::kAllModels) {
    // The space asked for is the approximate model size plus a fixed 50 MB on top.
    EXPECT_EQ(whisper::requiredFreeSpace(model), whisper::approximateBytes(model) + 50'000'000);
    for (const auto& file : whisper::files(model)) {
      // A SHA-256 digest written in hexadecimal has 64 characters.
      EXPECT_EQ(file.sha256.size(), 64u) << file.name;
      EXPECT_TRUE(file.source.starts_with("https://")) << file.name;
      EXPECT_GT(file.bytes, 0) << file.name;
    }
  }
  // The pinned files: three of the model's and the runtime library's archive.
  EXPECT_EQ(whisper::sizeLabel(WhisperModel::baseEn), "about 165 MB");
  EXPECT_EQ(whisper::sizeLabel(WhisperModel::smallEn), "about 337 MB");
}

}  // namespace
}  // namespace tovik

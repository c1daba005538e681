/*
 * Checks how usage lines, memory markers and picture paths are taken from a reply, and how a kept
 * file becomes a preview copy on disk. ReplyUsed::split and ReplyFiles::parse work on a whole
 * text; Growth and Progress do the same work on a growing one and are held against them at each
 * step. ReplyFiles::attachment asks a KeptFileSource for an item's files and a file's body, writes
 * the body to a folder and returns an Attachment that points there. Most copy tests use an
 * in-memory source that counts reads, and the last one a real vault.
 */
#include "TovikKit/transcript/ReplyFiles.h"
#include "TovikKit/transcript/ReplyUsed.h"
#include "TovikKit/transcript/MemoriesFileSource.h"

#include <sys/stat.h>

#include <map>

#include <gtest/gtest.h>

#include "AssistantCore/Text.h"

#include "TempFolder.h"

namespace tovik {
namespace {

using ReplyFiles::Shown;
using testing_support::TempFolder;

// While a reply streams, a last line that could still grow into a usage line is held back: "US" is
// hidden, but "USA" is shown because it no longer can. Once done, "US" is plain text. A usage line
// is removed even if it names no id. A bad token drops out alone, so [ok] after three bad ones is
// kept, and an id named twice stays at its first place.
TEST(ReplyUsed, SplitsUsageLines) {
  struct Row {
    const char* label;
    const char* text;
    bool done;
    const char* shown;
    std::vector<std::string> ids;
  } rows[] = {
      {"plain", "  Hello there.\n\n", true, "Hello there.", {}},
      {"last line done", "Answer.\nUSED: [abc], [d-e]", true, "Answer.", {"abc", "d-e"}},
      {"last line streaming", "Answer.\nUSED: [abc], [d-e]", false, "Answer.", {}},
      {"partial streaming", "Answer.\nUS", false, "Answer.", {}},
      {"partial done", "Answer.\nUS", true, "Answer.\nUS", {}},
      {"partial lower", "Answer.\n  use", false, "Answer.", {}},
      {"not a prefix", "Answer.\nUSA", false, "Answer.\nUSA", {}},
      {"spaces last", "Answer.\n   ", false, "Answer.", {}},
      {"middle streaming", "One.\nused: a1,b-2\nTwo.", false, "One.\nTwo.", {"a1", "b-2"}},
      {"backticks", "X\nUsed: `a1` `b-2`", true, "X", {"a1", "b-2"}},
      {"bare", "X\nUSED:a1,b-2", true, "X", {"a1", "b-2"}},
      {"empty list", "X\nUSED:\nY\nUSED: [ ], ,", true, "X\nY", {}},
      {"bad tokens",
       "X\nUSED: [caf\xC3\xA9], [a_b], [" "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa" "], [ok]",
       true, "X", {"ok"}},
      {"duplicates", "USED: [a], [b], [a]\nX\nUSED: [b], [c]", true, "X", {"a", "b", "c"}},
      {"leading tab", "X\n\tUSED: [t]", true, "X", {"t"}},
      {"list item", "X\n- USED: [t]", true, "X\n- USED: [t]", {}},
      {"crlf joins lines", "X\r\nUSED: [t]", true, "X\r\nUSED: [t]", {}},
      {"empty", "", false, "", {}},
  };
  for (const auto& row : rows) {
    auto result = ReplyUsed::split(row.text, row.done);
    EXPECT_EQ(result.shown, row.shown) << row.label;
    EXPECT_EQ(result.ids, row.ids) << row.label;
  }
}

TEST(ReplyUsed, LineRoundTrips) {
  EXPECT_EQ(ReplyUsed::line({}), "");
  // The line brings its own leading line break, so it can be appended straight to an answer. With
  // no ids the result is empty, which leaves the answer without a stray line.
  EXPECT_EQ(ReplyUsed::line({"a1", "b-2"}), "\nUSED: [a1], [b-2]");
  auto split = ReplyUsed::split("The answer." + ReplyUsed::line({"a1", "b-2"}), true);
  // The extra parentheses keep the commas inside the braces from being taken as separate macro
  // arguments.
  EXPECT_EQ(split, (ReplyUsed::Split{"The answer.", {"a1", "b-2"}}));
}

// What speech is given while a reply streams must be exactly what the whole text shows,
// worked out piece by piece, whatever the pieces: cut at every byte, in one, and in threes.
TEST(ReplyUsed, GrowthAddsUpToTheShownTextAtEveryStep) {
  const std::vector<std::string> replies = {
      "Hello there. How are you?",
      "  \n\nLeading space goes.\nTwo lines.   ",
      "Hello\nUSED: [a1], [b-2]\nBye.",
      "Hello\nU\nUs\nUsb is a bus.\n  used: [x]\nEnd",
      "First\n\n\nafter blank lines\n\tUSED:",
      "A line\r\nwith a carriage return\r\n",
      "USED: [a] first\nthen words",
      "Caf\u00e9 \u2003 na\u00efve\u00a0\nUSE",
      "",
  };
  for (const std::string& reply : replies) {
    // The third step is longer than the reply, so the reply goes in as a single piece. The steps
    // of 1 and 3 cut inside the word USED and inside multi-byte characters.
    for (const size_t step : {size_t{1}, size_t{3}, reply.size() + 1}) {
      SCOPED_TRACE(testing::Message() << "reply \"" << reply << "\" in pieces of " << step);
      ReplyUsed::Growth growth;
      std::string said;
      for (size_t at = 0; at < reply.size(); at += step) {
        const size_t end = std::min(reply.size(), at + step);
        // add returns only the new text, and what was said cannot be taken back, so a doubtful
        // line must be held until it is decided. In "U\nUs\nUsb", the "Us" of the last line waits,
        // and the "b" lets it out because the line can no longer become a usage line.
        said += growth.add(std::string_view(reply).substr(at, end - at));
        // A piece may end inside a character: compare only where the text is whole.
        const std::string sofar = reply.substr(0, end);
        // After the first of the two bytes of "é" the text so far is not valid UTF-8, and that
        // step is skipped. The next byte makes it comparable again.
        if (text::validUTF8(sofar) == sofar) {
          EXPECT_EQ(said, ReplyUsed::split(sofar, false).shown);
        }
      }
      // For the empty reply the loop above does not run at all, so this is its only check.
      EXPECT_EQ(said, ReplyUsed::split(reply, false).shown);
    }
  }
}

// Markers are cut out of the text, while paths stay in it and are only listed. Files come before
// items whatever their order in the text, and each is listed once. A path must start at a boundary
// and ends at the first known extension, so "/tmp/a b.png.pdf" gives "/tmp/a b.png". The web
// address yields no file, yet its text has extra blank lines and trailing spaces removed; the
// plain "Hello" text comes back unchanged.
TEST(ReplyFiles, ParsesMarkersAndPaths) {
  struct Row {
    const char* label;
    const char* text;
    const char* shownText;
    std::vector<Shown> files;
  } rows[] = {
      {"no marker words", "  Hello \n\n\n\n there ", "  Hello \n\n\n\n there ", {}},
      {"file marker line", "First.\n\nmemory-file:abc/def\n\nSecond.", "First.\n\nSecond.", {Shown::kept("abc", "def")}},
      {"backticks", "See `memory-file:abc/def` here", "See  here", {Shown::kept("abc", "def")}},
      {"twice", "memory-file:a/b\n\nmemory-file:a/b", "", {Shown::kept("a", "b")}},
      {"files before items", "memory-item:I1\n\nmemory-file:a/b", "", {Shown::kept("a", "b"), Shown::item("I1")}},
      {"upper-case word", "MEMORY-ITEM:I1", "MEMORY-ITEM:I1", {}},
      {"paths stay", "Look: /Users/someone/Pictures/cat.PNG and ~/Desktop/scan.pdf",
       "Look: /Users/someone/Pictures/cat.PNG and ~/Desktop/scan.pdf",
       {Shown::onDisk("/Users/someone/Pictures/cat.PNG"), Shown::onDisk("/HOME/Desktop/scan.pdf")}},
      {"linux places", "At /home/u/My Photos/sea.jpeg.", "At /home/u/My Photos/sea.jpeg.",
       {Shown::onDisk("/home/u/My Photos/sea.jpeg")}},
      {"after a letter", "a/Users/x.png", "a/Users/x.png", {}},
      {"other extension", "/tmp/notes.txt", "/tmp/notes.txt", {}},
      {"word after extension", "/tmp/a.pngx", "/tmp/a.pngx", {}},
      {"after a slash", "//tmp/b.png", "//tmp/b.png", {}},
      {"shortest run", "/tmp/a b.png.pdf", "/tmp/a b.png.pdf", {Shown::onDisk("/tmp/a b.png")}},
      {"web address only", "Go to https://example.com/x\n\n\n\nBye  ", "Go to https://example.com/x\n\nBye", {}},
      {"marker words only", "memory-item: nothing", "memory-item: nothing", {}},
  };
  for (const auto& row : rows) {
    auto parsed = ReplyFiles::parse(row.text, "/HOME");
    EXPECT_EQ(parsed.text, row.shownText) << row.label;
    EXPECT_EQ(parsed.files, row.files) << row.label;
  }
}

// An id takes at most 64 characters, and what follows stays in the text: 64 letters and then "bc"
// leave "bc". In the third case the part before the slash has 65. After 64 of them comes "b" where
// a slash is needed, so it is no marker and the text is left whole.
TEST(ReplyFiles, LongIDs) {
  std::string id64(64, 'a');
  auto parsed = ReplyFiles::parse("memory-item:" + id64 + "bc", "/h");
  EXPECT_EQ(parsed.files, std::vector<Shown>{Shown::item(id64)});
  EXPECT_EQ(parsed.text, "bc");

  parsed = ReplyFiles::parse("memory-file:x/" + id64 + "z", "/h");
  EXPECT_EQ(parsed.files, std::vector<Shown>{Shown::kept("x", id64)});
  EXPECT_EQ(parsed.text, "z");

  std::string tooLong = "memory-file:" + id64 + "b/c";
  parsed = ReplyFiles::parse(tooLong, "/h");
  EXPECT_TRUE(parsed.files.empty());
  EXPECT_EQ(parsed.text, tooLong);
}

// A streaming reply is parsed from what it read for good on: at every length it parses as the
// whole text does, a marker or path cut by a chunk is found once it is whole, and once, and
// what is read again is only the last stretch.
TEST(ReplyFiles, AStreamedReplyParsesAsTheWholeTextAtEveryStep) {
  const std::vector<std::string> texts = {
      "Here memory-file:abc/def and `memory-item:I1` then /home/u/My Photos/sea.jpeg, and ~/a.png; \"~/b.pdf\" "
      "*x* /tmp/a b.png.pdf|memory-imemory-file:a/btem:x\n\n\n  \nmemory-item:I2\n\nend ~/a.png, ~/a.png",
      "A\n\nmemory-file:a/b\n\n\n\nB\nmemory-item:c\n\nC  \n\n  memory-file:a/b\n\n",
      "plain text for a while,\n\nmore plain; and \"quoted\"\n\nthen a / slash and /tmp/late.png",
      "   leading spaces, memory-item:" + std::string(70, 'x') + ", /tmp/a.pngx /tmp/b.png2 a/Users/x.png //tmp/c.png",
      "no marker words at all,\n\n\n\n but spaces  ",
      "memory-file:x/y,memory-file:x/y;memory-item:z*memory-item:z|~/p q.jpg>~/p q.jpg<",
  };
  for (const std::string& text : texts) {
    // With chunks of 1 a marker or path is seen at each stage of its growth; with 37 several can
    // arrive at once, or one can start in a chunk and end in the next.
    for (const size_t chunk : {size_t{1}, size_t{3}, size_t{7}, size_t{37}}) {
      ReplyFiles::Progress progress;
      for (size_t end = chunk; end < text.size() + chunk; end += chunk) {
        const std::string shown = text.substr(0, std::min(end, text.size()));
        ASSERT_EQ(ReplyFiles::parse(shown, "/HOME", progress), ReplyFiles::parse(shown, "/HOME")) << shown;
      }
    }
  }
  // A picture's path cut by a chunk is found once it is whole, and once.
  ReplyFiles::Progress progress;
  EXPECT_EQ(ReplyFiles::parse("See /home/u/pic", "/h", progress).files, std::vector<Shown>{});
  EXPECT_EQ(ReplyFiles::parse("See /home/u/picture.pn", "/h", progress).files, std::vector<Shown>{});
  const std::vector<Shown> once{Shown::onDisk("/home/u/picture.png")};
  EXPECT_EQ(ReplyFiles::parse("See /home/u/picture.png", "/h", progress).files, once);
  EXPECT_EQ(ReplyFiles::parse("See /home/u/picture.png, and", "/h", progress).files, once);
  EXPECT_EQ(ReplyFiles::parse("See /home/u/picture.png, and /home/u/picture.png again", "/h", progress).files, once);
  // Another text or home folder is read anew.
  EXPECT_EQ(ReplyFiles::parse("Now ~/other.pdf", "/h", progress).files, std::vector<Shown>{Shown::onDisk("/h/other.pdf")});
  // The text is the same as in the call before and only the home folder differs. Progress must
  // therefore notice the folder too, or it would return the path under /h.
  EXPECT_EQ(ReplyFiles::parse("Now ~/other.pdf", "/g", progress).files, std::vector<Shown>{Shown::onDisk("/g/other.pdf")});
  // Of a long reply, all but its last stretch was read for good.
  std::string reply;
  ReplyFiles::Progress long_;
  for (int i = 0; i < 500; ++i) {
    reply += "*x* ~/a.png, then ";
    (void)ReplyFiles::parse(reply, "/h", long_);
  }
  // Each round adds 18 bytes, so after 500 rounds the reply has 9,000, of which at least 8,980
  // must be read for good. What remains open is little more than one round's addition, however
  // long the reply is.
  EXPECT_GE(long_.read.size() + 20, reply.size());
}

// A memory that holds items in a map and counts the bodies it reads.
class FakeMemory : public KeptFileSource {
 public:
  // An item asked for by an assistant that does not own it gets the same answer as an item that
  // does not exist.
  std::optional<std::vector<KeptFile>> itemFiles(const std::string& item, const std::string& assistant) override {
    auto it = items.find(item);
    if (it == items.end() || it->second.first != assistant) return std::nullopt;
    return it->second.second;
  }
  std::optional<std::string> fileBody(const std::string& fileID) override {
    // Counted before the lookup, so a request for a body that is not there counts as a read too.
    ++reads;
    auto it = bodies.find(fileID);
    if (it == bodies.end()) return std::nullopt;
    return it->second;
  }

  // Item id to the owning assistant and its files. The bodies are kept in a separate map, so a
  // file can be listed in an item and still have no body.
  std::map<std::string, std::pair<std::string, std::vector<KeptFile>>> items;
  std::map<std::string, std::string> bodies;
  int reads = 0;
};

class ReplyFilesCopies : public testing::Test {
 protected:
  void SetUp() override {
    memory.items["ITEM"] = {"ME",
                            {{"F-JPG", "cat.heic", "image/heic", Attachment::Kind::image},
                             {"F-PNG", "dog.png", "image/png", Attachment::Kind::image},
                             {"F-MD", "Notes.MD", "text/markdown", Attachment::Kind::text},
                             {"F-README", "README", "text/plain", Attachment::Kind::text},
                             {"F-PDF", "scan.", "application/pdf", Attachment::Kind::pdf},
                             {"F-LONG", "x.ABCDEFGHIJKLMNOP", "text/plain", Attachment::Kind::text},
                             {"F-ODD", "x.t_x-t", "text/plain", Attachment::Kind::text},
                             {"../F-BAD", "evil.txt", "text/plain", Attachment::Kind::text},
                             {"F-GONE", "gone.txt", "text/plain", Attachment::Kind::text}}};
    // F-GONE is left out on purpose, as the file that is listed but cannot be read. ../F-BAD does
    // get a body, so that its refusal can only come from its id and not from a missing body.
    for (auto id : {"F-JPG", "F-PNG", "F-MD", "F-README", "F-PDF", "F-LONG", "F-ODD", "../F-BAD"})
      memory.bodies[id] = std::string("body of ") + id;
  }
  // The folder is not created here, so the first copy has to make it.
  std::filesystem::path folder() const { return tmp.path() / "previews"; }

  TempFolder tmp;
  FakeMemory memory;
};

TEST_F(ReplyFilesCopies, CopiesNamedByIDWithTheirKindsExtension) {
  // The copy's extension comes from the file's name or kind: the HEIC picture becomes .jpg, and MD
  // is lowered to .md. A name without an extension falls back to its kind, .txt or .pdf. The
  // sixteen letters of F-LONG are cut to ten, and "t_x-t" is not a plain extension, so .txt is
  // used.
  struct Row {
    const char* file;
    const char* copyName;
  } rows[] = {{"F-JPG", "F-JPG.jpg"},       {"F-PNG", "F-PNG.png"}, {"F-MD", "F-MD.md"},
              {"F-README", "F-README.txt"}, {"F-PDF", "F-PDF.pdf"}, {"F-LONG", "F-LONG.abcdefghij"},
              {"F-ODD", "F-ODD.txt"}};
  for (const auto& row : rows) {
    auto attachment = ReplyFiles::attachment("ITEM", row.file, "ME", memory, folder());
    ASSERT_TRUE(attachment) << row.file;
    EXPECT_EQ(attachment->path, (folder() / row.copyName).string());
    EXPECT_EQ(testing_support::TempFolder::readAll(attachment->path), std::string("body of ") + row.file);
    EXPECT_FALSE(attachment->pages.has_value());
  }
  auto md = ReplyFiles::attachment("ITEM", "F-MD", "ME", memory, folder());
  // Only the path speaks of the copy. The name and type remain those of the kept file, so
  // "Notes.MD" keeps its capitals although the copy ends in .md.
  EXPECT_EQ(*md, (Attachment{Attachment::Kind::text, "Notes.MD", "text/markdown", (folder() / "F-MD.md").string(),
                             std::nullopt}));
  struct stat st{};
  ASSERT_EQ(stat(folder().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(stat(md->path.c_str(), &st), 0);
  // Only the bits for group and others are tested, since the copy holds private content. The
  // owner's own bits are left open.
  EXPECT_EQ(st.st_mode & 077, 0u);
}

TEST_F(ReplyFilesCopies, ASecondCallReusesTheCopy) {
  ASSERT_TRUE(ReplyFiles::attachment("ITEM", "F-PNG", "ME", memory, folder()));
  int reads = memory.reads;
  ASSERT_TRUE(ReplyFiles::attachment("ITEM", "F-PNG", "ME", memory, folder()));
  EXPECT_EQ(memory.reads, reads);
}

// The first four calls fail at different points: an unknown item, another assistant's item, a file
// the item does not list, and a listed file with no body. Each gives nullopt, so a caller cannot
// tell them apart.
TEST_F(ReplyFilesCopies, FailuresGiveNothing) {
  EXPECT_EQ(ReplyFiles::attachment("NOPE", "F-PNG", "ME", memory, folder()), std::nullopt);
  EXPECT_EQ(ReplyFiles::attachment("ITEM", "F-PNG", "SOMEONE", memory, folder()), std::nullopt);
  EXPECT_EQ(ReplyFiles::attachment("ITEM", "F-NONE", "ME", memory, folder()), std::nullopt);
  EXPECT_EQ(ReplyFiles::attachment("ITEM", "F-GONE", "ME", memory, folder()), std::nullopt);
  // An id that is not a plain id never becomes part of a path.
  EXPECT_EQ(ReplyFiles::attachment("ITEM", "../F-BAD", "ME", memory, folder()), std::nullopt);
  // Joined to the previews folder, the id would lead one level up and land here, beside the folder
  // and not in it.
  EXPECT_FALSE(std::filesystem::exists(tmp.path() / "F-BAD.txt"));
  // A place that cannot be written.
  tmp.write("blocked", "a file, not a folder");
  // A plain file stands where the folder should be, so creating the folder fails whatever rights
  // the test runs with.
  EXPECT_EQ(ReplyFiles::attachment("ITEM", "F-MD", "ME", memory, tmp.path() / "blocked"), std::nullopt);
}

}  // namespace
}  // namespace tovik

namespace tovik {
namespace {

// The preview copy of a file kept in a real, sealed memory.
TEST(ReplyFilesFromMemory, CopiesAKeptFileOutOfTheVault) {
  // Declared first and so destroyed last, after the vault and the index that live inside it.
  TempFolder tmp;
  auto vault = MemoryVault::open(tmp.path() / "vault", MemoryKey());
  ASSERT_TRUE(vault);
  auto memories = Memories::open(*vault, tmp.path() / "index.sqlite");
  ASSERT_TRUE(memories);
  // The bytes are no real picture. The test needs them only to come out as they went in, so the
  // copy must not depend on decoding them.
  Memories::NewFile picture{"\x89PNG fake bytes", "Holiday.HEIC", "image/heic", MemoryItem::File::Kind::image, "", {}};
  auto item = (*memories)->add("beach", "ME", MemoryItem::Source::typed, {picture}, false, std::nullopt, false,
                               std::nullopt, memoryNow());
  ASSERT_TRUE(item) << static_cast<int>(item.error().code);
  ASSERT_EQ(item->files.size(), 1u);

  MemoriesFileSource source(**memories);
  auto folder = tmp.path() / "previews";
  auto copy = ReplyFiles::attachment(item->id, item->files[0].id, "ME", source, folder);
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->kind, Attachment::Kind::image);
  EXPECT_EQ(copy->name, "Holiday.HEIC");
  // The id is given by the memory when the item is added, so the expected name is built from the
  // item returned. The .HEIC name becomes .jpg here as it does with the in-memory source.
  EXPECT_EQ(copy->path, (folder / (item->files[0].id + ".jpg")).string());
  EXPECT_EQ(TempFolder::readAll(copy->path), picture.data);
  // The copy already lies in the folder at this point. Another assistant still gets nothing, so
  // the owner must be checked before an existing copy is reused.
  EXPECT_EQ(ReplyFiles::attachment(item->id, item->files[0].id, "SOMEONE-ELSE", source, folder), std::nullopt);
}

}  // namespace
}  // namespace tovik

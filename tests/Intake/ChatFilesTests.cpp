/*
 * Checks how ChatFiles takes bytes or a disk file into a chat: what it refuses and with which
 * message, what it stores, and how stored files come back or go. Files land in the chat's own
 * folder and, where a shelf is set, on the shelf too; materialize restores from the shelf, while
 * remove and deleteChat clear both places. The fixture builds ChatFiles without a shelf in plain()
 * and with a real vault behind it in onShelf(), inside one scratch folder per test. MemoryIntake
 * runs alongside where both must agree on names and empty files.
 */
#include "Intake/ChatFiles.h"
#include "Intake/MemoryIntake.h"

#include <fstream>
#include <functional>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "AssistantCore/AtomicFile.h"
#include "AssistantCore/Text.h"
#include "AssistantCore/UUID.h"
#include "IntakeFixtures.h"
#include "MemoryDoor/ChatPlace.h"
#include "MemoryKit/MemoryKey.h"
#include "MemoryKit/MemoryVault.h"

namespace tovik {
namespace {

namespace fs = std::filesystem;
using testing::ScratchFolder;

// An absent file gives "<missing>" and an empty one gives "", so a comparison with "" also proves
// that the file exists.
std::string contents(const fs::path& path) {
  auto bytes = readFile(path);
  return bytes ? *bytes : std::string("<missing>");
}

// Bytes this process has read through system calls so far.
int64_t bytesRead() {
  // Linux lists these counters as lines of a name and a number, such as "rchar: 5120". The name is
  // read with its colon, hence the comparison with "rchar:". The result is -1 if no such line can
  // be read.
  std::ifstream io("/proc/self/io");
  std::string key;
  int64_t value = 0;
  while (io >> key >> value) {
    if (key == "rchar:") return value;
  }
  return -1;
}

// A shelf that refuses every write, for the failure path.
class RefusingShelf : public ChatShelf {
 public:
  // The code notSaved is what add must turn into its own sentence for the user; the detail "full"
  // must not show up there.
  std::expected<void, ChatShelfError> write(std::string_view, std::string_view) override {
    return std::unexpected(ChatShelfError{ChatShelfError::Code::notSaved, "full"});
  }
  std::optional<std::string> read(std::string_view) override { return std::nullopt; }
  void remove(std::string_view) override {}
  std::vector<std::string> names() override { return {}; }
  bool isOpen() override { return true; }
};

class ChatFilesTest : public ::testing::Test {
 protected:
  // The null shelf leaves the folder as the only place files are stored. Each call builds a new
  // object over the same "chats" path, so separate calls within a test see the same files.
  ChatFiles plain() const { return ChatFiles{m_scratch.path() / "chats", nullptr}; }

  // Chat files on the sealed shelf of a real vault.
  ChatFiles onShelf() {
    // The vault is opened on the first call only. Later calls in the same test reuse m_place and
    // so reach the entries already written.
    if (!m_place) {
      auto vault = MemoryVault::open(m_scratch.path() / "vault", MemoryKey());
      EXPECT_TRUE(vault.has_value());
      m_place = ChatPlace::make("linux-test");
      m_place->setVault(*vault);
    }
    return ChatFiles{m_scratch.path() / "readable", m_place->shelf()};
  }

  // Lists the file names in a chat's folder. With the error_code overload a folder that doesn't
  // exist gives an empty list instead of an exception, and sorting is needed because directory
  // order is unspecified.
  std::vector<std::string> folderNames(const ChatFiles& files, std::string_view chat) const {
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(files.folder(chat), ignored)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // Declared before m_place and therefore destroyed after it, so the place lets go of its vault
  // while the scratch folder object still exists.
  ScratchFolder m_scratch;
  std::shared_ptr<ChatPlace> m_place;
};

TEST_F(ChatFilesTest, SizeLimitHoldsForBytesAndFiles) {
  ChatFiles files = plain();
  // The limit itself is allowed: sizeLimit bytes pass and sizeLimit + 1 are refused, for bytes in
  // memory and for a file on disk alike.
  const std::string exact(ChatFiles::sizeLimit, 'a');
  auto accepted = files.add(exact, "limit.txt", "C1");
  ASSERT_TRUE(accepted.has_value());
  EXPECT_EQ(fs::file_size(accepted->path), static_cast<uintmax_t>(ChatFiles::sizeLimit));

  auto refused = files.add(exact + "a", "over.txt", "C2");
  ASSERT_FALSE(refused.has_value());
  // The sentence the user reads names the limit that refused the file.
  EXPECT_EQ(refused.error().message, "\"over.txt\" is too big. Files up to " +
                                         std::to_string(ChatFiles::sizeLimit / 1'000'000) + " MB can be added.");
  // The size is checked before the chat's folder is made, so a refused first file leaves no empty
  // folder behind.
  EXPECT_FALSE(fs::exists(files.folder("C2")));

  // From disk: the same limit on both sides.
  const fs::path atLimit = m_scratch.path() / "at-limit.txt";
  ASSERT_TRUE(writeFileAtomically(atLimit, exact));
  EXPECT_TRUE(files.add(atLimit, "C3").has_value());
  const fs::path overLimit = m_scratch.path() / "over-limit.txt";
  ASSERT_TRUE(writeFileAtomically(overLimit, exact + "a"));
  EXPECT_EQ(files.add(overLimit, "C3").error(), ChatFileProblem::tooBig("over-limit.txt"));
}

TEST_F(ChatFilesTest, FileOverTheLimitIsRefusedBeforeItIsRead) {
  // A sparse file of a terabyte: reading it whole would take the machine down.
  const fs::path huge = m_scratch.path() / "huge.mov";
  { std::ofstream(huge).put('x'); }
  fs::resize_file(huge, 1'000'000'000'000);
  const int64_t before = bytesRead();
  auto result = plain().add(huge, "C");
  const int64_t after = bytesRead();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), ChatFileProblem::tooBig("huge.mov"));
  // The bound isn't zero because reading /proc/self/io adds to the count itself. 100,000 bytes
  // leave room for that and still rule out reading the file's content.
  EXPECT_LT(after - before, 100'000);
}

TEST_F(ChatFilesTest, WhatIsNoFileIsUnreadable) {
  ChatFiles files = plain();
  // Opening a pipe for reading normally blocks until a writer appears. If add opened it like an
  // ordinary file, this test would hang rather than fail, so the file type has to be checked
  // first.
  const fs::path fifo = m_scratch.path() / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(files.add(fifo, "C").error().message, "\"pipe\" can't be read here. Images, PDFs and text files can be added.");
  // A folder and a path that doesn't exist get the same answer as the pipe, each named by its last
  // path component.
  EXPECT_EQ(files.add(m_scratch.path(), "C").error(), ChatFileProblem::unreadable(m_scratch.path().filename().string()));
  EXPECT_EQ(files.add(m_scratch.path() / "missing.txt", "C").error(), ChatFileProblem::unreadable("missing.txt"));
}

TEST_F(ChatFilesTest, BytesThatAreNoPictureNoPDFAndNoTextAreRefused) {
  struct Row {
    const char* what;
    std::string bytes;
  };
  // The lengths are given because a plain literal would end at its zero byte: 10 + 1 + 11 = 22 and
  // 8 + 1 + 7 = 16. E9 opens a three-byte UTF-8 sequence but a space follows; E2 82 is a
  // three-byte sequence that lacks its last byte. The PDF row shows that a matching head alone is
  // not enough.
  const std::vector<Row> rows = {
      {"zero byte", std::string("plain text\0with a zero", 22)},
      {"not UTF-8", "caf\xE9 au lait"},
      {"broken sequence at the end", "ok \xE2\x82"},
      {"PDF head with a zero byte", std::string("%PDF-1.7\0garbage", 16)},
  };
  ChatFiles files = plain();
  for (const Row& row : rows) {
    auto result = files.add(row.bytes, "thing.bin", "C");
    ASSERT_FALSE(result.has_value()) << row.what;
    EXPECT_EQ(result.error(), ChatFileProblem::unreadable("thing.bin")) << row.what;
  }
  // Four refusals in a row into the same chat must not have created its folder.
  EXPECT_FALSE(fs::exists(files.folder("C")));
}

// An empty file is an empty text, in a chat as in the memory, not a file of no known kind.
TEST_F(ChatFilesTest, AnEmptyFileIsText) {
  ChatFiles files = plain();
  auto attachment = files.add(std::string_view(), "empty.txt", "C");
  ASSERT_TRUE(attachment.has_value()) << attachment.error().message;
  EXPECT_EQ(attachment->kind, Attachment::Kind::text);
  EXPECT_EQ(fs::file_size(attachment->path), 0u);
  // The same empty input goes through the memory's door, which must come to the same kind.
  auto kept = MemoryIntake::file(std::string_view(), "empty.txt");
  ASSERT_TRUE(kept.has_value()) << kept.error().message;
  EXPECT_EQ(kept->kind, MemoryItem::File::Kind::text);
  EXPECT_EQ(kept->data, "");
}

TEST_F(ChatFilesTest, TextKeepsItsBytesAndACleanEnding) {
  struct Row {
    const char* name;
    const char* ending;
  };
  // The stored ending is taken after the last dot, put in lower case and cut to ten characters:
  // "abcdefghijklmnop" becomes "abcdefghij" and "tar.GZ" becomes "gz". A name without an ending,
  // or with none of its characters usable as in "éé", gets "txt". Without its accented letter and
  // hyphen, "tëx-t" also reads "txt".
  const std::vector<Row> rows = {
      {"notes", "txt"},
      {"Data.JSON", "json"},
      {"table.abcdefghijklmnop", "abcdefghij"},
      {"r\xC3\xA9sum\xC3\xA9.t\xC3\xABx-t", "txt"},
      {"only.\xC3\xA9\xC3\xA9", "txt"},
      {"archive.tar.GZ", "gz"},
  };
  ChatFiles files = plain();
  const std::string body = "Line one\nZweite Zeile: \xC3\xBC\n";
  for (const Row& row : rows) {
    auto attachment = files.add(body, row.name, "chat-7");
    ASSERT_TRUE(attachment.has_value()) << row.name;
    EXPECT_EQ(attachment->kind, Attachment::Kind::text);
    // The given name survives only in the attachment. On disk the stem is a UUID, so the rows can
    // share one chat folder without their names meeting, and no part of the name but its ending
    // reaches the path.
    EXPECT_EQ(attachment->name, row.name);
    EXPECT_EQ(attachment->mediaType, "text/plain");
    EXPECT_EQ(attachment->pages, std::nullopt);
    const fs::path path(attachment->path);
    EXPECT_EQ(path.parent_path(), files.folder("chat-7"));
    EXPECT_EQ(path.extension().string(), std::string(".") + row.ending) << row.name;
    EXPECT_TRUE(isUUID(path.stem().string()));
    EXPECT_EQ(contents(path), body);
  }
  // "%PDF" at the start of something that is no PDF is tested as text next.
  auto pdfLike = files.add("%PDF is how the form begins", "form.txt", "chat-7");
  ASSERT_TRUE(pdfLike.has_value());
  EXPECT_EQ(pdfLike->kind, Attachment::Kind::text);
}

// Reduces an Attachment or a MemoryItem file to its name and passes an error on unchanged, so
// doors with different result types fit one function signature below.
template <typename File>
std::expected<std::string, ChatFileProblem> nameOf(const std::expected<File, ChatFileProblem>& added) {
  if (!added) return std::unexpected(added.error());
  return added->name;
}

// A file's name is shown, read out and handed to the model as it is held, whichever door the
// file came in by: an override can't make "fdp.exe" look like "exe.pdf".
TEST_F(ChatFilesTest, EveryDoorMakesHiddenCharactersInANameVisible) {
  // U+202E makes the text after it display right to left and U+202C ends that. Both must come out
  // as visible <U+...> text, as in the string on the next line.
  const std::string name = "invoice_\u202E" "fdp.exe\u202C.txt";
  const std::string shown = "invoice_<U+202E>fdp.exe<U+202C>.txt";
  // The zero byte makes this content refusable as neither picture, PDF nor text. The length 4
  // keeps the literal from ending at that byte.
  const std::string blob("\x01\x02\0\x03", 4);
  // Both files must carry the very same name, so they need separate folders.
  const fs::path onDisk = m_scratch.path() / "in" / name;
  const fs::path blobOnDisk = m_scratch.path() / "blob" / name;
  fs::create_directories(onDisk.parent_path());
  fs::create_directories(blobOnDisk.parent_path());
  std::ofstream(onDisk) << "Pay by Friday";
  std::ofstream(blobOnDisk, std::ios::binary) << blob;
  ChatFiles files = plain();
  struct Door {
    const char* what;
    // The flag picks content that is accepted or refused, so the name is checked both in a result
    // and in an error message. The door for a file that is gone ignores the flag, since its path
    // never exists.
    std::function<std::expected<std::string, ChatFileProblem>(bool refused)> add;
  } doors[] = {
      {"chat bytes",
       [&](bool refused) {
         return nameOf(files.add(refused ? blob : std::string("Pay by Friday"), name, "C"));
       }},
      {"chat file",
       [&](bool refused) {
         return nameOf(files.add(refused ? blobOnDisk : onDisk, "C"));
       }},
      {"chat file gone", [&](bool) { return nameOf(files.add(m_scratch.path() / name, "C")); }},
      {"memory",
       [&](bool refused) {
         return nameOf(MemoryIntake::file(refused ? blob : std::string("Pay by Friday"), name));
       }},
  };
  for (const Door& door : doors) {
    for (bool refused : {false, true}) {
      auto added = door.add(refused);
      // The result decides which check runs, not the flag, because the absent file is refused in
      // both rounds.
      if (added) {
        EXPECT_EQ(*added, shown) << door.what;
      } else {
        EXPECT_NE(added.error().message.find("\"" + shown + "\""), std::string::npos) << door.what << ": " << added.error().message;
        EXPECT_EQ(added.error().message.find("\u202E"), std::string::npos) << door.what;
      }
    }
  }
  auto attached = files.add(std::string("Pay by Friday"), name, "C");
  ASSERT_TRUE(attached.has_value());
  EXPECT_EQ(attached->asText(), "<file name=\"" + shown + "\">\nPay by Friday\n</file>");
  // One stored before names were made visible.
  JSONValue stored = attached->toJSON();
  // Puts the raw name back into the JSON, as older stored attachments hold it. fromJSON must make
  // it visible on reading, or such a name would reach the user unchanged.
  stored.set("name", name);
  EXPECT_EQ(Attachment::fromJSON(stored)->name, shown);
}

TEST_F(ChatFilesTest, PicturesAreReencodedByTransparencySizeAndSource) {
  struct Row {
    const char* name;
    std::string bytes;
    const char* mediaType;
    QSize stored;
  };
  // The longer side is bounded at 1568: 3000 by 2000 becomes 1568 by 1045 (2000 * 1568 / 3000 =
  // 1045.3), and 4000 by 500 becomes 1568 by 196. The opaque PNG pair brackets a limit on pixels:
  // 1568 * 1020 = 1,599,360 stays PNG, 1568 * 1021 = 1,600,928 turns into JPEG. The bitmap ends at
  // only 100 * 1568 = 156,800 pixels and still becomes JPEG, so the source format counts too.
  const std::vector<Row> rows = {
      {"shot.png", testing::encoded(testing::noise(300, 200, true), "png"), "image/png", {300, 200}},
      {"opaque-limit.png", testing::encoded(testing::quarters(1568, 1020), "png"), "image/png", {1568, 1020}},
      {"opaque-over.png", testing::encoded(testing::quarters(1568, 1021), "png"), "image/jpeg", {1568, 1021}},
      {"photo.jpg", testing::encoded(testing::quarters(3000, 2000), "jpeg"), "image/jpeg", {1568, 1045}},
      {"wide.png", testing::encoded(testing::noise(4000, 500, true), "png"), "image/png", {1568, 196}},
      {"tall.bmp", testing::encoded(testing::quarters(200, 3136), "bmp"), "image/jpeg", {100, 1568}},
  };
  ChatFiles files = plain();
  for (const Row& row : rows) {
    auto attachment = files.add(row.bytes, row.name, "C");
    ASSERT_TRUE(attachment.has_value()) << row.name;
    EXPECT_EQ(attachment->kind, Attachment::Kind::image) << row.name;
    EXPECT_EQ(attachment->name, row.name);
    EXPECT_EQ(attachment->mediaType, row.mediaType) << row.name;
    // The ending follows the stored format and not the given name: "opaque-over.png" keeps that
    // name but lies on disk as .jpg.
    EXPECT_EQ(fs::path(attachment->path).extension(), std::string(row.mediaType) == "image/png" ? ".png" : ".jpg");
    QImage stored = testing::decoded(contents(attachment->path));
    EXPECT_EQ(stored.size(), row.stored) << row.name;
  }
}

TEST_F(ChatFilesTest, TransparencySurvivesInChatPictures) {
  // At 40 by 40 the picture is far below the size bound and isn't scaled, so pixel (5, 5) can be
  // looked up again at the same place.
  QImage image(40, 40, QImage::Format_ARGB32);
  image.fill(QColor(255, 0, 0, 0));
  image.setPixelColor(5, 5, QColor(0, 0, 255, 255));
  auto picture = ChatFiles::picture(testing::encoded(image, "png"), false);
  ASSERT_TRUE(picture.has_value());
  QImage stored = testing::decoded(picture->data);
  EXPECT_TRUE(stored.hasAlphaChannel());
  EXPECT_EQ(stored.pixelColor(20, 20).alpha(), 0);
  // Exact equality holds only if the picture was stored without loss; the JPEG tests compare with
  // near() instead.
  EXPECT_EQ(stored.pixelColor(5, 5), QColor(0, 0, 255, 255));
}

TEST_F(ChatFilesTest, EveryExifOrientationIsApplied) {
  // Stored 80 by 40: red, green / blue, white. Expected colours at the top left and top
  // right of the picture as it is meant to be seen.
  struct Row {
    int orientation;
    QColor topLeft;
    QColor topRight;
  };
  // The eight pairs of top colours all differ, so two corners are enough to tell the orientations
  // apart. For 6 the stored picture is turned a quarter clockwise: its lower left, blue, comes to
  // the top left and its red to the top right.
  const std::vector<Row> rows = {
      {1, Qt::red, Qt::green},   {2, Qt::green, Qt::red},  {3, Qt::white, Qt::blue}, {4, Qt::blue, Qt::white},
      {5, Qt::red, Qt::blue},    {6, Qt::blue, Qt::red},   {7, Qt::white, Qt::green}, {8, Qt::green, Qt::white},
  };
  ChatFiles files = plain();
  for (const Row& row : rows) {
    auto attachment = files.add(testing::jpegWithOrientation(testing::quarters(80, 40), row.orientation),
                                "photo.jpg", "C");
    ASSERT_TRUE(attachment.has_value()) << row.orientation;
    QImage seen = testing::decoded(contents(attachment->path));
    // Orientations 5 to 8 swap the sides, so 80 by 40 is seen as 40 by 80.
    const bool turned = row.orientation >= 5;
    EXPECT_EQ(seen.size(), turned ? QSize(40, 80) : QSize(80, 40)) << row.orientation;
    const int w = seen.width();
    const int h = seen.height();
    // Samples the middle of the upper quarters, (10, 20) and (30, 20) in a turned picture, well
    // away from the edges where JPEG mixes neighbouring colours.
    EXPECT_TRUE(testing::near(seen.pixelColor(w / 4, h / 4), row.topLeft)) << row.orientation;
    EXPECT_TRUE(testing::near(seen.pixelColor(3 * w / 4, h / 4), row.topRight)) << row.orientation;
  }
  // A large turned photo is bounded on its longer side as it is seen, not squeezed.
  auto large = files.add(testing::jpegWithOrientation(testing::quarters(3000, 2000), 6), "big.jpg", "C");
  ASSERT_TRUE(large.has_value());
  QImage seen = testing::decoded(contents(large->path));
  EXPECT_EQ(seen.size(), QSize(1045, 1568));
  EXPECT_TRUE(testing::near(seen.pixelColor(261, 392), Qt::blue));
  EXPECT_TRUE(testing::near(seen.pixelColor(783, 1176), Qt::green));
}

TEST_F(ChatFilesTest, PDFKeepsItsBytesPagesAndTextBeside) {
  ChatFiles files = plain();
  const std::string pdf = testing::pdfWith({"Quarterly report\nRevenue rose", "Second page words"});
  auto attachment = files.add(pdf, "report.pdf", "C");
  ASSERT_TRUE(attachment.has_value());
  EXPECT_EQ(attachment->kind, Attachment::Kind::pdf);
  EXPECT_EQ(attachment->mediaType, "application/pdf");
  EXPECT_EQ(attachment->pages, 2);
  EXPECT_EQ(fs::path(attachment->path).extension(), ".pdf");
  // Unlike pictures, a PDF is not rewritten; the stored bytes equal the input.
  EXPECT_EQ(contents(attachment->path), pdf);
  const std::string text = contents(attachment->extractedTextPath());
  EXPECT_NE(text.find("Quarterly report"), std::string::npos);
  EXPECT_NE(text.find("Second page words"), std::string::npos);

  // A scan without a text layer still gets its (empty) text file.
  auto scan = files.add(testing::pdfWith({"", ""}), "scan.pdf", "C");
  ASSERT_TRUE(scan.has_value());
  EXPECT_EQ(scan->pages, 2);
  ASSERT_TRUE(fs::exists(scan->extractedTextPath()));
  EXPECT_EQ(contents(scan->extractedTextPath()), "");
}

TEST_F(ChatFilesTest, LockedPDFIsKeptWithoutText) {
  // Encrypted for a user password that the empty one does not match.
  std::string pdf = testing::pdfWith({"Secret words"});
  // 64 hex digits make the 32 bytes that /O and /U each hold in this kind of encryption.
  const std::string hex32(64, 'A');
  // /Root stands in the trailer dictionary, which is where /Encrypt and /ID belong as well. The
  // check that it was found must come before insert, which throws for a position of npos.
  const size_t trailer = pdf.find("/Root 1 0 R");
  ASSERT_NE(trailer, std::string::npos);
  pdf.insert(trailer, "/Encrypt << /Filter /Standard /V 1 /R 2 /O <" + hex32 + "> /U <" + hex32 +
                          "> /P -4 >> /ID [<00112233445566778899AABBCCDDEEFF> <00112233445566778899AABBCCDDEEFF>] ");
  auto attachment = plain().add(pdf, "locked.pdf", "C");
  ASSERT_TRUE(attachment.has_value());
  EXPECT_EQ(attachment->kind, Attachment::Kind::pdf);
  EXPECT_EQ(attachment->pages, 0);  // its page tree is out of reach
  // The text file exists although nothing could be extracted; without it contents would give
  // "<missing>".
  EXPECT_EQ(contents(attachment->extractedTextPath()), "");
}

TEST_F(ChatFilesTest, LongPDFTextIsCutOneCharacterPastWhatAModelReads) {
  // 45 pages of 70 lines with 91 characters each, line break included, make 286,650 characters, so
  // the extracted text has to be cut.
  std::vector<std::string> pages;
  const std::string line(90, 'w');
  for (int p = 0; p < 45; ++p) {
    std::string page;
    for (int l = 0; l < 70; ++l) page += line + "\n";
    pages.push_back(page);
  }
  auto attachment = plain().add(testing::pdfWith(pages), "long.pdf", "C");
  ASSERT_TRUE(attachment.has_value());
  const std::string text = contents(attachment->extractedTextPath());
  EXPECT_EQ(text::characterCount(text), ChatFiles::pdfTextLimit);
  // The text is plain ASCII, so the first 1000 bytes are 1000 whole characters and substr can't
  // split one.
  EXPECT_NE(attachment->asText().find(text.substr(0, 1000)), std::string::npos);
}

TEST_F(ChatFilesTest, StoredFilesGoOntoTheShelfAndComeBack) {
  ChatFiles files = onShelf();
  auto picture = files.add(testing::encoded(testing::quarters(50, 50), "jpeg"), "p.jpg", "C");
  auto pdf = files.add(testing::pdfWith({"Shelf words"}), "d.pdf", "C");
  ASSERT_TRUE(picture.has_value());
  ASSERT_TRUE(pdf.has_value());
  // A shelf has no folders, so the entry name joins the chat's folder and the file name with a
  // dot: "C-files." and then the file. The PDF's text is an entry of its own, with ".txt" added to
  // the PDF's name.
  const std::string pictureName = "C-files." + fs::path(picture->path).filename().string();
  const std::string pdfName = "C-files." + fs::path(pdf->path).filename().string();
  std::vector<std::string> expected = {pictureName, pdfName, pdfName + ".txt"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(files.shelf->names(), expected);

  // A scratch folder that did not survive: everything comes back from the shelf.
  const std::string pictureBytes = contents(picture->path);
  const std::string pdfText = contents(pdf->extractedTextPath());
  fs::remove_all(files.directory);
  files.materialize({*picture, *pdf});
  EXPECT_EQ(contents(picture->path), pictureBytes);
  EXPECT_EQ(contents(pdf->extractedTextPath()), pdfText);

  // A file that is there stays as it is, whatever the shelf holds.
  ASSERT_TRUE(writeFileAtomically(picture->path, "local"));
  files.materialize({*picture});
  EXPECT_EQ(contents(picture->path), "local");

  // Removing the PDF takes its text file and both shelf entries along, while the picture's entry
  // in the same chat stays.
  files.remove(*pdf);
  EXPECT_FALSE(fs::exists(pdf->path));
  EXPECT_FALSE(fs::exists(pdf->extractedTextPath()));
  EXPECT_EQ(files.shelf->names(), std::vector<std::string>{pictureName});
  files.remove(*pdf);  // a second time is no error
}

TEST_F(ChatFilesTest, DeletingAChatTakesOnlyItsOwnEntries) {
  ChatFiles files = onShelf();
  // The id "a1" is also the beginning of "a10". Only a match that includes what follows the id,
  // "a1-files.", keeps the second chat's folder and shelf entry out of the deletion.
  ASSERT_TRUE(files.add("one", "a.txt", "a1").has_value());
  ASSERT_TRUE(files.add("ten", "b.txt", "a10").has_value());
  files.deleteChat("a1");
  EXPECT_FALSE(fs::exists(files.folder("a1")));
  EXPECT_TRUE(fs::exists(files.folder("a10")));
  const auto names = files.shelf->names();
  ASSERT_EQ(names.size(), 1u);
  EXPECT_TRUE(text::startsWith(names[0], "a10-files."));
}

TEST_F(ChatFilesTest, AFailedShelfWriteIsNotSavedAndTheLocalCopyStays) {
  ChatFiles files{m_scratch.path() / "chats", std::make_shared<RefusingShelf>()};
  auto result = files.add("words", "w.txt", "C");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "The file couldn't be saved.");
  // One name in the folder means the local file was written before the shelf refused and was not
  // taken back.
  EXPECT_EQ(folderNames(files, "C").size(), 1u);
}

TEST_F(ChatFilesTest, PathsFromOutsideAreNeverWrittenOrDeleted) {
  ChatFiles files = onShelf();
  // A chat id that would lead out of the folder is refused.
  EXPECT_EQ(files.add("words", "w.txt", "../escape").error(), ChatFileProblem::notSaved());
  EXPECT_FALSE(fs::exists(files.directory.parent_path() / "escape-files"));

  // A saved history naming some other file: removing or materializing it touches nothing.
  const fs::path victim = m_scratch.path() / "keep-me.txt";
  ASSERT_TRUE(writeFileAtomically(victim, "precious"));
  Attachment foreign{Attachment::Kind::text, "keep-me.txt", "text/plain", victim.string(), std::nullopt};
  files.remove(foreign);
  EXPECT_EQ(contents(victim), "precious");
  // This entry name fits the last two parts of the planted path exactly. A lookup by those parts
  // alone would find it and write the file, though its folder isn't inside files.directory.
  ASSERT_TRUE(files.shelf->write("planted", "x-files.keep-me.txt"));
  const fs::path planted = m_scratch.path() / "x-files" / "keep-me.txt";
  files.materialize({Attachment{Attachment::Kind::text, "k", "text/plain", planted.string(), std::nullopt}});
  EXPECT_FALSE(fs::exists(planted));
}

// Paths of the stored form that lie outside the chats' folder, as written, through "..", or
// through a chat folder that is a link to elsewhere: never deleted, never written.
TEST_F(ChatFilesTest, StoredLookingPathsOutsideTheFolderAreNeverTouched) {
  ChatFiles files = onShelf();
  // A name of the form add gives out, a UUID with an ending. The paths below can therefore be told
  // apart from real ones only by where they lead.
  const std::string name = "0B4E28BA-2FA1-4D2B-883F-0016D3CCA427.txt";
  const fs::path outside = m_scratch.path() / "outside";
  ASSERT_TRUE(writeFileAtomically(outside / "x-files" / name, "precious"));
  ASSERT_TRUE(writeFileAtomically(m_scratch.path() / "x-files" / name, "precious"));
  // Besides filling a chat, this write makes sure files.directory exists, without which the link
  // below couldn't be created.
  ASSERT_TRUE(writeFileAtomically(files.folder("mine") / "keep", "mine"));
  std::error_code error;
  fs::create_directory_symlink(outside / "x-files", files.folder("linked"), error);
  ASSERT_FALSE(error);

  // The first and third path reach the same file, once directly and once through the link. The
  // second climbs out of the chats' folder to the other copy.
  const fs::path paths[] = {outside / "x-files" / name, files.directory / ".." / "x-files" / name,
                            files.folder("linked") / name};
  for (const fs::path& path : paths) {
    files.remove(Attachment{Attachment::Kind::text, "n", "text/plain", path.string(), std::nullopt});
    EXPECT_EQ(contents(path), "precious") << path;
  }

  ASSERT_TRUE(files.shelf->write("planted", "y-files." + name));
  ASSERT_TRUE(files.shelf->write("planted", "linked-files." + name));
  // Materialize leaves a file that exists alone. The target of the link must be gone first, or the
  // linked row would show nothing about writing.
  fs::remove(outside / "x-files" / name);
  const fs::path written[] = {outside / "y-files" / name, files.directory / ".." / "y-files" / name,
                              files.folder("linked") / name};
  for (const fs::path& path : written) {
    files.materialize({Attachment{Attachment::Kind::text, "n", "text/plain", path.string(), std::nullopt}});
    EXPECT_FALSE(fs::exists(path)) << path;
  }
}

}  // namespace
}  // namespace tovik

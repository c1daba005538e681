/*
 * Checks how an attached file is turned into text or base64 for a model, and how an attachment is
 * stored as JSON. Most tests write bytes into a temporary folder, build an Attachment that points
 * at them and compare the exact text it gives. Where there is no usable text, a bracketed note is
 * expected instead, and its wording differs for pictures, blank files and missing files.
 */
#include "AssistantCore/Attachment.h"

#include <gtest/gtest.h>

#include "AssistantCore/TempFolder.h"

namespace tovik {
namespace {

using testing::TempFolder;

const std::string kCut = "\n\u2026 (cut short: the file is longer than this)";

class AttachmentTest : public ::testing::Test {
 protected:
  TempFolder folder;
  // The attachment holds a path and not the bytes, so the file has to stay in folder while the
  // test reads it.
  Attachment file(Attachment::Kind kind, const std::string& bytes, std::string name = "notes.txt") {
    auto path = folder.write(name, bytes);
    return Attachment{kind, std::move(name), "text/plain", path.string(), std::nullopt};
  }
};

TEST_F(AttachmentTest, TextFileIsWrappedUntrimmed) {
  auto a = file(Attachment::Kind::text, "  hello\r\n");
  // The line break before the closing tag is added even when the file ends with its own, hence
  // "\r\n\n".
  EXPECT_EQ(a.asText(), "<file name=\"notes.txt\">\n  hello\r\n\n</file>");
}

TEST_F(AttachmentTest, LimitCountsCharactersNotBytes) {
  // "é" as e + combining accent is one character of three bytes; "\r\n" is one character.
  const std::string accented = "e\xCC\x81";
  struct Row {
    const char* name;
    std::string body;
    std::string expected;
  };
  std::string exactly;
  // Each round adds two characters in five bytes, so the body is 500,000 bytes long. Counting
  // bytes or code points would cut it well before its end.
  for (int i = 0; i < 100000; ++i) exactly += accented + "\r\n";  // 200,000 characters
  const Row rows[] = {
      {"exactly the limit passes whole", exactly, exactly},
      {"one more is cut", exactly + "x", exactly + kCut},
      {"cut keeps whole characters", exactly + accented + accented, exactly + kCut},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto a = file(Attachment::Kind::text, row.body);
    EXPECT_EQ(a.asText(), "<file name=\"notes.txt\">\n" + row.expected + "\n</file>");
  }
}

TEST_F(AttachmentTest, NotesForPicturesEmptyAndMissingFiles) {
  const std::string name = "my \"big\" file";
  // The file does not exist, yet the image texts stay the same: they are built from the kind and
  // the name. missingNote says "file" for an image too.
  Attachment image{Attachment::Kind::image, name, "image/png", (folder.path() / "gone.png").string(), std::nullopt};
  EXPECT_EQ(image.asText(), "[The user attached the image \"my \"big\" file\". It cannot be shown to you here.]");
  EXPECT_EQ(image.mention(), "[The user attached the image \"my \"big\" file\".]");
  EXPECT_EQ(image.missingNote(), "[The user attached the file \"my \"big\" file\". It is no longer available.]");

  // No-break space and em space count as blank along with the ASCII ones. A file of nothing but
  // blanks gets the note, while blanks around real text are kept.
  auto blank = file(Attachment::Kind::text, " \n\t\r\n\u00A0\u2003 ");
  EXPECT_EQ(blank.asText(), "[The user attached the file \"notes.txt\". No text could be read from it.]");
  EXPECT_EQ(blank.mention(), "[The user attached the file \"notes.txt\".]");

  // A PDF is read from its extracted text beside the copy, not from the copy itself.
  auto pdf = file(Attachment::Kind::pdf, "%PDF-1.7", "paper.pdf");
  EXPECT_EQ(pdf.extractedTextPath(), pdf.path + ".txt");
  // The copy paper.pdf exists, but without paper.pdf.txt the PDF counts as missing.
  EXPECT_EQ(pdf.asText(), pdf.missingNote());
  folder.write("paper.pdf.txt", "Page one");
  EXPECT_EQ(pdf.asText(), "<file name=\"paper.pdf\">\nPage one\n</file>");
  // The same object now gives another answer, so the text is read again at each call. Extracted
  // text that is blank gives the "no text" note and not the missing one.
  folder.write("paper.pdf.txt", "\n\n");
  EXPECT_EQ(pdf.asText(), "[The user attached the file \"paper.pdf\". No text could be read from it.]");

  // A path that exists but is a folder is treated like a missing file.
  Attachment folderAsFile{Attachment::Kind::text, "dir", "text/plain", folder.path().string(), std::nullopt};
  EXPECT_EQ(folderAsFile.asText(), folderAsFile.missingNote());
  EXPECT_FALSE(folderAsFile.base64());
}

TEST_F(AttachmentTest, InvalidUTF8IsReplacedNotRefused) {
  // 0xFF can't occur in UTF-8, and 0xC3 needs a continuation byte that "(" is not. Each of the two
  // becomes one replacement character, and the "(" survives.
  auto a = file(Attachment::Kind::text, "ok\xFF\xC3(");
  EXPECT_EQ(a.asText(), "<file name=\"notes.txt\">\nok\uFFFD\uFFFD(\n</file>");
}

TEST_F(AttachmentTest, WholePDFRule) {
  struct Row {
    Attachment::Kind kind;
    std::optional<int64_t> pages;
    bool whole;
  };
  // The limit of 100 pages is inclusive, and an unknown page count passes. Other kinds are never a
  // whole PDF, even with one page.
  const Row rows[] = {{Attachment::Kind::pdf, 100, true},  {Attachment::Kind::pdf, std::nullopt, true},
                      {Attachment::Kind::pdf, 101, false}, {Attachment::Kind::image, 1, false},
                      {Attachment::Kind::text, std::nullopt, false}};
  for (const auto& row : rows) {
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ((Attachment{row.kind, "n", "m", "/p", row.pages}.isWholePDF()), row.whole);
  }
}

TEST_F(AttachmentTest, Base64OfTheFile) {
  EXPECT_EQ(file(Attachment::Kind::image, "\x89PNG\r\n\x1a\n\xff").base64(), "iVBORw0KGgr/");
  // An empty file gives an empty string, which differs from the empty optional of a missing file
  // below.
  EXPECT_EQ(file(Attachment::Kind::image, "").base64(), "");
  Attachment gone{Attachment::Kind::image, "x", "image/png", (folder.path() / "none").string(), std::nullopt};
  EXPECT_FALSE(gone.base64());
}

TEST(Base64, RFC4648Vectors) {
  // The last pair uses "+" and "/", the two symbols in which the standard alphabet differs from
  // the URL one.
  const std::pair<std::string, std::string> vectors[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},
                                                         {"foo", "Zm9v"},  {"foob", "Zm9vYg=="},  {"fooba", "Zm9vYmE="},
                                                         {"foobar", "Zm9vYmFy"}, {"\xfb\xff", "+/8="}};
  for (const auto& [plain, encoded] : vectors) {
    EXPECT_EQ(base64Encode(plain), encoded);
    EXPECT_EQ(base64Decode(encoded), plain);
  }
  // Rejected are missing or surplus padding, line breaks and spaces, padding before the end, and
  // the URL alphabet's "-". "Zh==" has the right shape, but the four bits left over after its
  // single byte are 0001 and not zero.
  for (const char* bad : {"Zg=", "Zg", "Z===", "Zm9v\n", "Zh==", "Zg==Zg==", "Zm 9v", "Zm9-"}) {
    EXPECT_FALSE(base64Decode(bad)) << bad;
  }
}

TEST(AttachmentJSON, PagesOnlyWhenKnown) {
  Attachment a{Attachment::Kind::text, "n", "text/plain", "/p", std::nullopt};
  // An unknown page count leaves the key out altogether instead of writing null.
  EXPECT_EQ(a.toJSON().serialized(), R"({"kind":"text","mediaType":"text/plain","name":"n","path":"/p"})");
  EXPECT_EQ(*Attachment::fromJSON(a.toJSON()), a);
  a.kind = Attachment::Kind::pdf;
  a.pages = 12;
  EXPECT_EQ(*a.toJSON().get("pages"), JSONValue(12));
  EXPECT_EQ(*Attachment::fromJSON(a.toJSON()), a);
  EXPECT_EQ(Attachment::kindFromText("image"), Attachment::Kind::image);
  // Kind names are matched with their case, so "Image" gives no kind.
  EXPECT_FALSE(Attachment::kindFromText("Image"));
}

}  // namespace
}  // namespace tovik

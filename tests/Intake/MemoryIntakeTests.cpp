#include "Intake/MemoryIntake.h"

#include <gtest/gtest.h>

#include <QPainter>

#include <fstream>
#include <sstream>

#include "AssistantCore/Text.h"
#include "Intake/ChatFiles.h"
#include "IntakeFixtures.h"
#include "support/LoadedLibraries.h"

namespace tovik {
namespace {

using Kind = MemoryItem::File::Kind;

// A JPEG padded after its end marker to exactly `size` bytes; readers stop at the marker.
std::string jpegOfSize(size_t size) {
  std::string jpeg = testing::encoded(testing::quarters(64, 64), "jpeg");
  jpeg.resize(size, '\0');
  return jpeg;
}

TEST(MemoryIntake, PictureSizeLimitHoldsOnBothSides) {
  auto accepted = MemoryIntake::file(jpegOfSize(ChatFiles::sizeLimit), "big.jpg");
  ASSERT_TRUE(accepted.has_value());
  EXPECT_EQ(accepted->kind, Kind::image);
  EXPECT_LT(accepted->data.size(), 100'000u);
  auto refused = MemoryIntake::file(jpegOfSize(ChatFiles::sizeLimit + 1), "bigger.jpg");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "\"bigger.jpg\" is too big. Files up to 20 MB can be added.");
}

TEST(MemoryIntake, TransparentScreenshotIsFlattenedOntoWhite) {
  // Simple drawing: PNG encodes smaller than JPEG and wins.
  QImage drawing(400, 300, QImage::Format_ARGB32);
  drawing.fill(Qt::transparent);
  for (int x = 50; x < 150; ++x) drawing.setPixelColor(x, 50, Qt::black);
  auto simple = MemoryIntake::file(testing::encoded(drawing, "png"), "drawing.png");
  ASSERT_TRUE(simple.has_value());
  EXPECT_EQ(simple->mediaType, "image/png");
  QImage stored = testing::decoded(simple->data);
  EXPECT_FALSE(stored.hasAlphaChannel());
  EXPECT_EQ(stored.pixelColor(10, 10), QColor(Qt::white));
  EXPECT_EQ(stored.pixelColor(100, 50), QColor(Qt::black));

  // Photo-like noise larger than the bound: JPEG wins, with no alpha, at most 1568 wide.
  auto photo = MemoryIntake::file(testing::encoded(testing::photo(2000, 1000, true), "png"), "shot.png");
  ASSERT_TRUE(photo.has_value());
  EXPECT_EQ(photo->mediaType, "image/jpeg");
  EXPECT_EQ(photo->name, "shot.png");
  EXPECT_EQ(testing::decoded(photo->data).size(), QSize(1568, 784));
  EXPECT_EQ(photo->origin, std::nullopt);
}

TEST(MemoryIntake, KeepingQualityIsLowerThanTheChats) {
  const std::string source = testing::encoded(testing::noise(600, 400, false), "jpeg", 100);
  auto kept = ChatFiles::picture(source, true);
  auto chat = ChatFiles::picture(source, false);
  ASSERT_TRUE(kept && chat);
  EXPECT_EQ(kept->mediaType, "image/jpeg");
  EXPECT_EQ(chat->mediaType, "image/jpeg");
  EXPECT_LT(kept->data.size(), chat->data.size());
}

TEST(MemoryIntake, WordsAreReadFromPictures) {
  QImage page = testing::printed({"INVOICE 4471", "Payment due 15 January 2025", "Thank you"}, 2400);
  auto file = MemoryIntake::file(testing::encoded(page, "png"), "invoice.png");
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(file->kind, Kind::image);
  EXPECT_LE(std::max(testing::decoded(file->data).width(), testing::decoded(file->data).height()), 1568);
  const std::vector<std::string> lines = text::lines(file->text);
  ASSERT_EQ(lines.size(), 3u) << file->text;
  EXPECT_EQ(lines[0], "INVOICE 4471");
  EXPECT_EQ(lines[1], "Payment due 15 January 2025");
  EXPECT_EQ(lines[2], "Thank you");

  // Nothing to read is empty words, not a failure.
  QImage blank(800, 600, QImage::Format_RGB32);
  blank.fill(Qt::white);
  auto empty = MemoryIntake::file(testing::encoded(blank, "png"), "blank.png");
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->text, "");
  EXPECT_EQ(MemoryIntake::wordsInPicture("not a picture"), "");
}

// A picture past the pixel budget is read scaled down: its words still come, and a stop
// ends the reading with none.
TEST(MemoryIntake, WordsAreReadFromAPictureScaledToTheBudget) {
  QImage page(3600, 3000, QImage::Format_RGB32);
  ASSERT_GT(int64_t{page.width()} * page.height(), MemoryIntake::wordsPixels);
  page.fill(Qt::white);
  {
    QPainter painter(&page);
    painter.drawImage(0, 0, testing::printed({"INVOICE 4471", "Thank you"}, 3600));
  }
  const std::string bytes = testing::encoded(page, "png");
  EXPECT_EQ(MemoryIntake::wordsInPicture(bytes), "INVOICE 4471\nThank you");
  std::stop_source stop;
  stop.request_stop();
  EXPECT_EQ(MemoryIntake::wordsInPicture(bytes, stop.get_token()), "");
}

// A colour picture other than a JPEG is decoded whole, at four bytes a pixel: past the decode
// limit it is refused before any of it is unpacked, words and all.
TEST(MemoryIntake, AColourPictureTooLargeToDecodeWholeIsNotRead) {
  QImage page(9000, 9000, QImage::Format_RGB32);
  // Past Qt's 288 MB limit on one decoded image, which the picture helper sets.
  ASSERT_GT(int64_t{page.width()} * page.height() * 4, int64_t{288} << 20);
  page.fill(Qt::white);
  {
    QPainter painter(&page);
    painter.drawImage(0, 0, testing::printed({"INVOICE 4471", "Thank you"}, 9000));
  }
  const std::string bytes = testing::encoded(page, "png");
  page = QImage();
  EXPECT_EQ(MemoryIntake::wordsInPicture(bytes), "");
}

// Words are read by the picture helper: a crafted picture can make the recognizer take any
// memory, so Tesseract never runs in the program.
TEST(MemoryIntake, TesseractNeverRunsInTheProgram) {
  EXPECT_EQ(MemoryIntake::wordsInPicture(testing::encoded(testing::printed({"INVOICE 4471"}), "png")), "INVOICE 4471");
  EXPECT_FALSE(tovik::test::libraryLoaded("libtesseract.so"));
}

TEST(MemoryIntake, PDFKeepsItsBytesAndItsTextOnly) {
  const std::string withText = testing::pdfWith({"Lease agreement\nRent due monthly"});
  auto lease = MemoryIntake::file(withText, "lease.pdf");
  ASSERT_TRUE(lease.has_value());
  EXPECT_EQ(lease->kind, Kind::pdf);
  EXPECT_EQ(lease->mediaType, "application/pdf");
  EXPECT_EQ(lease->data, withText);
  EXPECT_NE(lease->text.find("Lease agreement"), std::string::npos);

  const std::string scan = testing::pdfWith({""});
  auto scanned = MemoryIntake::file(scan, "scan.pdf");
  ASSERT_TRUE(scanned.has_value());
  EXPECT_EQ(scanned->data, scan);
  EXPECT_EQ(scanned->text, "");
}

TEST(MemoryIntake, TextKeepsAllItsBytesAndTheFirstHundredThousandCharacters) {
  // Characters of one, two and three bytes, and "\r\n" as one character.
  std::string body;
  const std::vector<std::string> pieces = {"a", "\xC3\xA9", "e\xCC\x81", "\r\n", "\xE2\x82\xAC"};
  for (size_t i = 0; i < 150'000; ++i) body += pieces[i % pieces.size()];
  auto file = MemoryIntake::file(body, "notes.md");
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(file->kind, Kind::text);
  EXPECT_EQ(file->mediaType, "text/plain");
  EXPECT_EQ(file->data, body);
  EXPECT_EQ(text::characterCount(file->text), MemoryIntake::textLimit);
  EXPECT_EQ(file->text, text::prefix(body, MemoryIntake::textLimit));
}

TEST(MemoryIntake, WhatIsNeitherIsRefusedWithItsName) {
  auto refused = MemoryIntake::file(std::string("\x01\x02\0\x03", 4), "blob.dat");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "\"blob.dat\" can't be read here. Images, PDFs and text files can be added.");
}

}  // namespace
}  // namespace tovik

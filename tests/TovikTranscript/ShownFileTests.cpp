/*
 * Checks which files on disk a reply may show, and how pages of a PDF come out as pixels or are
 * refused. The path tests share a fixture of two real temporary folders, one standing for home and
 * the other holding the single allowed root, so the links and parent steps they try are real ones.
 * The drawing tests build their PDFs as text, write them to a temporary folder and pass the path
 * to PreviewPages.
 */
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "TempFolder.h"
#include "TovikKit/transcript/PathChecks.h"
#include "TovikKit/transcript/PreviewPages.h"
#include "TovikKit/transcript/ReplyContent.h"
#include "support/LoadedLibraries.h"

namespace tovik {
namespace {

using testing_support::TempFolder;

// A PDF of `pages` pages, each filled with red but for a white margin.
std::string redPDF(int pages) {
  // Objects are numbered by position from 1: the catalog is 1, the page tree 2, and page i is 3 +
  // 2i with its content at 4 + 2i, so two pages are objects 3 and 5. The push order below must
  // match these references.
  std::vector<std::string> objects{"<< /Type /Catalog /Pages 2 0 R >>"};
  std::string kids;
  for (int i = 0; i < pages; ++i) kids += std::to_string(3 + 2 * i) + " 0 R ";
  objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>");
  for (int i = 0; i < pages; ++i) {
    // Spans 36 to 576 across and 36 to 756 up, which leaves 36 points of white on each side of the
    // page.
    const std::string content = "1 0 0 rg 36 36 540 720 re f";
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents " + std::to_string(4 + 2 * i) +
                      " 0 R >>");
    objects.push_back("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
  }
  std::string pdf = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    // The xref table needs the byte where the object starts, so it is noted before the object is
    // appended.
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const size_t xref = pdf.size();
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t offset : offsets) {
    char line[32];
    // An xref entry is exactly 20 bytes, counting the space before the newline.
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
    pdf += line;
  }
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

class ShownOnDisk : public ::testing::Test {
 protected:
  ShownOnDisk() {
    context.home = home.path().string();
    // Only the project subfolder is a root; the rest of `outside` stays out of bounds.
    context.roots = {outside.folder("project")};
    context.exists = [](const std::string& path) { return PathChecks().exists(path); };
  }
  TempFolder home;
  TempFolder outside;
  ReplyContent::LinkContext context;
};

TEST_F(ShownOnDisk, OnlyDocumentsInsideHomeOrARootAreShown) {
  const std::string picture = home.write("Pictures/cat.png", "\x89PNG");
  const std::string inRoot = outside.write("project/plan.pdf", "%PDF");
  const std::string stray = outside.write("elsewhere/secret.png", "\x89PNG");
  const std::string script = home.write("run.sh", "#!/bin/sh\n", 0755);
  const std::string escape = home / "escape.png";
  // If the link were not made, its path would be refused for being absent, not for where it leads.
  ASSERT_EQ(symlink(stray.c_str(), escape.c_str()), 0);

  EXPECT_EQ(ReplyContent::shownOnDisk(picture, context), picture);
  EXPECT_EQ(ReplyContent::shownOnDisk(inRoot, context), inRoot);
  // Outside every allowed folder, however it is reached.
  EXPECT_EQ(ReplyContent::shownOnDisk(stray, context), std::nullopt);
  EXPECT_EQ(ReplyContent::shownOnDisk(escape, context), std::nullopt);
  // Climbs out of home to the temporary directory that both folders share, then down to the stray
  // file.
  EXPECT_EQ(ReplyContent::shownOnDisk(home / "Pictures/../../" + outside.path().filename().string() + "/elsewhere/secret.png", context),
            std::nullopt);
  // Not a document, not there, not absolute.
  EXPECT_EQ(ReplyContent::shownOnDisk(script, context), std::nullopt);
  EXPECT_EQ(ReplyContent::shownOnDisk(home / "gone.png", context), std::nullopt);
  EXPECT_EQ(ReplyContent::shownOnDisk("Pictures/cat.png", context), std::nullopt);
}

TEST_F(ShownOnDisk, AHomeOfSlashAdmitsNothing) {
  const std::string picture = home.write("cat.png", "\x89PNG");
  context.home = "/";
  context.roots = {"/"};
  EXPECT_EQ(ReplyContent::shownOnDisk(picture, context), std::nullopt);
}

TEST(PreviewPages, DrawsPagesOfAPDF) {
  TempFolder folder;
  const std::string pdf = folder.write("two.pdf", redPDF(2));
  // Pages count from 0, so this is the second. At 36 dots per inch, 612 by 792 points become 306
  // by 396 pixels.
  auto page = PreviewPages::page(pdf, 1, 36);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->pages, 2);
  const PreviewPages::Picture& picture = page->picture;
  EXPECT_EQ(picture.width, 306);
  EXPECT_EQ(picture.height, 396);
  ASSERT_EQ(picture.pixels.size(), static_cast<size_t>(306 * 396 * 4));
  auto pixel = [&](int x, int y) {
    // Rows follow each other without padding, 4 bytes a pixel; the mask drops the top byte and
    // leaves the colour.
    uint32_t value;
    std::memcpy(&value, picture.pixels.data() + (static_cast<size_t>(y) * 306 + static_cast<size_t>(x)) * 4, 4);
    return value & 0xFFFFFF;
  };
  EXPECT_EQ(pixel(150, 200), 0xFF0000u);  // the red fill
  EXPECT_EQ(pixel(2, 2), 0xFFFFFFu);      // the white margin
}

// `pdf` encrypted for a user password that the empty one does not match.
std::string locked(std::string pdf) {
  const std::string key(64, 'A');
  const std::string id = "<00112233445566778899AABBCCDDEEFF>";
  // The trailer follows the objects and the xref table, so inserting here leaves every recorded
  // offset right.
  pdf.insert(pdf.find("/Root 1 0 R"), "/Encrypt << /Filter /Standard /V 1 /R 2 /O <" + key + "> /U <" + key +
                                           "> /P -4 >> /ID [" + id + " " + id + "] ");
  return pdf;
}

TEST(PreviewPages, RefusesWhatIsNoReadablePage) {
  TempFolder folder;
  const std::string pdf = folder.write("one.pdf", redPDF(1));
  struct Case {
    const char* name;
    std::string file;
    int page;
  };
  const Case cases[] = {
      {"a page past the last", pdf, 1},
      {"a page before the first", pdf, -1},
      {"no PDF", folder.write("not.pdf", "hello"), 0},
      {"no file", folder / "missing.pdf", 0},
      {"a folder", folder.folder("dir.pdf"), 0},
      {"a locked PDF", folder.write("locked.pdf", locked(redPDF(2))), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto page = PreviewPages::page(c.file, c.page, 72);
    ASSERT_FALSE(page.has_value());
    EXPECT_EQ(page.error(), PreviewPages::Refusal::unreadable);
  }
}

// Pages are drawn by the helper: this process never loads Poppler, whatever it shows.
TEST(PreviewPages, DrawingLoadsNoPDFLibraryHere) {
  TempFolder folder;
  const std::string pdf = folder.write("one.pdf", redPDF(1));
  // The page must really be drawn first, or finding no library would prove nothing.
  ASSERT_TRUE(PreviewPages::page(pdf, 0, 36));
  EXPECT_FALSE(tovik::test::libraryLoaded("libpoppler"));
}

}  // namespace
}  // namespace tovik

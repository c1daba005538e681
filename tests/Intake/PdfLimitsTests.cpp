// PDFs that would take the reader's memory or time: read in the reader's own process, they
// are refused with a sentence saying which limit and nothing is kept, while this process
// stays as it was. An ordinary PDF is read as before.
#include <dirent.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Intake/ChatFiles.h"
#include "Intake/MemoryIntake.h"
#include "IntakeFixtures.h"
#include "PdfModule/PdfText.h"

namespace tovik {
namespace {

namespace fs = std::filesystem;

// Under a megabyte that inflates to one 768 MB string of drawn text, past the reader's memory.
const std::string& bomb() {
  static const std::string pdf = testing::pdfBomb(768ull * 1024 * 1024);
  return pdf;
}

// Whether this process has a child running the PDF reader.
bool readerRunning() {
  const std::string self = std::to_string(::getpid());
  std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir("/proc"), ::closedir);
  while (dirent* entry = ::readdir(proc.get())) {
    std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // "pid (comm) state ppid ..."
    const size_t close = line.rfind(')');
    if (close == std::string::npos || line.find("(tovik-pdf-text)") == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    std::string state, parent;
    rest >> state >> parent;
    if (parent == self) return true;
  }
  return false;
}

class PdfLimitsTest : public ::testing::Test {
 protected:
  ChatFiles files() const { return ChatFiles{m_scratch.path() / "chats", nullptr}; }
  bool nothingStored() const { return !fs::exists(m_scratch.path() / "chats" / "C-files"); }

  testing::ScratchFolder m_scratch;
};

TEST_F(PdfLimitsTest, PDFsPastALimitAreRefusedByEveryIntakeSayingWhyAndNothingIsKept) {
  ASSERT_LT(bomb().size(), 1024u * 1024) << "the bomb is small";
  std::vector<std::string> thousands(5001, "p");
  struct Row {
    const char* name;
    std::string pdf;
    // Either sentence may say why: a loaded machine can meet the time limit first.
    std::vector<ChatFileProblem> why;
  };
  const Row rows[] = {
      {"decompression bomb", bomb(),
       {ChatFileProblem::pdfTooLarge("crafted.pdf"), ChatFileProblem::pdfTooSlow("crafted.pdf")}},
      {"more pages than the limit", testing::pdfWith(thousands), {ChatFileProblem::pdfTooManyPages("crafted.pdf")}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto attached = files().add(row.pdf, "crafted.pdf", "C");
    ASSERT_FALSE(attached.has_value());
    EXPECT_THAT(row.why, ::testing::Contains(attached.error())) << attached.error().message;
    EXPECT_TRUE(nothingStored());

    // Keeping a file, the memory tools and a dropped file into memory all take this way.
    auto kept = MemoryIntake::file(row.pdf, "crafted.pdf");
    ASSERT_FALSE(kept.has_value());
    EXPECT_THAT(row.why, ::testing::Contains(kept.error())) << kept.error().message;
  }
  // Each sentence names the file and is not the one for a file of no known kind.
  for (const ChatFileProblem& problem :
       {ChatFileProblem::pdfTooLarge("a.pdf"), ChatFileProblem::pdfTooSlow("a.pdf"), ChatFileProblem::pdfTooManyPages("a.pdf")}) {
    EXPECT_THAT(problem.message, ::testing::StartsWith("\"a.pdf\" can't be added: "));
  }
}

// A stop while a PDF is read ends the read and keeps nothing.
TEST_F(PdfLimitsTest, AStopEndsAnAttachedPDFsRead) {
  std::stop_source stop;
  std::jthread stopper([&stop](std::stop_token mine) {
    while (!mine.stop_requested() && !readerRunning()) std::this_thread::yield();
    stop.request_stop();
  });
  auto attached = files().add(bomb(), "crafted.pdf", "C", stop.get_token());
  ASSERT_FALSE(attached.has_value());
  EXPECT_EQ(attached.error(), ChatFileProblem::unreadable("crafted.pdf"));
  EXPECT_TRUE(nothingStored());
  EXPECT_FALSE(readerRunning());
}

TEST_F(PdfLimitsTest, TheReaderSaysWhichLimitAndAnOrdinaryPDFStillReads) {
  // A long deadline, so that a loaded machine meets the memory limit first.
  auto big = pdf::readText(bomb(), {.memoryBytes = 256ull << 20, .time = std::chrono::minutes(5)});
  ASSERT_FALSE(big.has_value());
  EXPECT_EQ(big.error().code, pdf::TextFailure::Code::tooLarge) << big.error().message;

  auto slow = pdf::readText(bomb(), {.time = std::chrono::milliseconds(300)});
  ASSERT_FALSE(slow.has_value());
  EXPECT_EQ(slow.error().code, pdf::TextFailure::Code::tooSlow) << slow.error().message;

  auto many = pdf::readText(testing::pdfWith(std::vector<std::string>(30, "p")), {.pages = 29});
  ASSERT_FALSE(many.has_value());
  EXPECT_EQ(many.error().code, pdf::TextFailure::Code::tooManyPages);

  auto none = pdf::readText("%PDF-1.4 and then nothing of one");
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().code, pdf::TextFailure::Code::notPDF);

  // At the page limit, and text cut at the output limit on a whole character.
  auto read = pdf::readText(testing::pdfWith({"First page", "Caf\xc3\xa9 second"}), {.pages = 2, .textBytes = 15});
  ASSERT_TRUE(read.has_value()) << read.error().message;
  EXPECT_EQ(read->pages, 2);
  EXPECT_EQ(read->text, "First page\nCaf");

  auto attached = files().add(testing::pdfWith({"Quarterly report"}), "report.pdf", "C");
  ASSERT_TRUE(attached.has_value());
  EXPECT_EQ(attached->kind, Attachment::Kind::pdf);
}

TEST_F(PdfLimitsTest, AStopEndsTheReaderAtOnce) {
  std::stop_source stop;
  std::jthread stopper([&stop](std::stop_token mine) {
    while (!mine.stop_requested() && !readerRunning()) std::this_thread::yield();
    stop.request_stop();
  });
  // A time limit far past any wait: only the stop can end the read this early.
  auto read = pdf::readText(bomb(), {.time = std::chrono::hours(1)}, stop.get_token());
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().code, pdf::TextFailure::Code::stopped);
  EXPECT_FALSE(readerRunning());
}

// Pages of the large preview are drawn by the same helper, under the same kinds of limits.
TEST_F(PdfLimitsTest, PagesAreDrawnInsideTheLimits) {
  const fs::path crafted = m_scratch.path() / "crafted.pdf";
  const fs::path report = m_scratch.path() / "report.pdf";
  std::ofstream(crafted, std::ios::binary) << bomb();
  std::ofstream(report, std::ios::binary) << testing::pdfWith({"Quarterly report", "Second page"});

  auto big = pdf::drawPage(crafted, 0, 110, {.memoryBytes = 256ull << 20, .time = std::chrono::minutes(5)});
  ASSERT_FALSE(big.has_value());
  EXPECT_EQ(big.error().code, pdf::TextFailure::Code::tooLarge) << big.error().message;

  auto slow = pdf::drawPage(crafted, 0, 110, {.time = std::chrono::milliseconds(300)});
  ASSERT_FALSE(slow.has_value());
  EXPECT_EQ(slow.error().code, pdf::TextFailure::Code::tooSlow) << slow.error().message;

  auto file = pdf::drawPage(crafted, 0, 110, {.fileBytes = bomb().size() - 1});
  ASSERT_FALSE(file.has_value());
  EXPECT_EQ(file.error().code, pdf::TextFailure::Code::tooLargeFile);

  auto many = pdf::drawPage(report, 0, 110, {.pages = 1});
  ASSERT_FALSE(many.has_value());
  EXPECT_EQ(many.error().code, pdf::TextFailure::Code::tooManyPages);

  // A US Letter page asked at 600 dpi (33 million pixels) comes at the pixel limit instead.
  auto drawn = pdf::drawPage(report, 1, 600, {.pixels = 1'000'000});
  ASSERT_TRUE(drawn.has_value()) << drawn.error().message;
  EXPECT_EQ(drawn->pages, 2);
  const int64_t pixels = int64_t{drawn->width} * drawn->height;
  EXPECT_LE(pixels, 1'000'000);
  EXPECT_GT(pixels, 950'000);
  EXPECT_EQ(drawn->pixels.size(), static_cast<size_t>(pixels) * 4);
}

TEST_F(PdfLimitsTest, AStopEndsTheDrawingAtOnce) {
  const fs::path crafted = m_scratch.path() / "crafted.pdf";
  std::ofstream(crafted, std::ios::binary) << bomb();
  std::stop_source stop;
  std::jthread stopper([&stop](std::stop_token mine) {
    while (!mine.stop_requested() && !readerRunning()) std::this_thread::yield();
    stop.request_stop();
  });
  auto drawn = pdf::drawPage(crafted, 0, 110, {.time = std::chrono::hours(1)}, stop.get_token());
  ASSERT_FALSE(drawn.has_value());
  EXPECT_EQ(drawn.error().code, pdf::TextFailure::Code::stopped);
  EXPECT_FALSE(readerRunning());
}

}  // namespace
}  // namespace tovik

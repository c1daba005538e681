// The line diff against GNU diff on pairs of real files: source files of this tree changed
// by a seeded mix of deletions, insertions, rewrites and moved blocks, each pair also with
// CR LF line breaks, without a final line break, and with very long lines. Both find a
// shortest script, so they remove and add as many lines, and the diff's script rebuilds the
// new text; on small pairs without ties they change the same lines, hunk by hunk. A
// randomised table also checks that every script is as short as the longest common
// subsequence allows.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "AssistantCore/UUID.h"
#include "TovikKit/projects/ChangeDiff.h"
#include "Platform/Subprocess.h"

namespace tovik {
namespace {

namespace fs = std::filesystem;
using Kind = DiffLine::Kind;

// One hunk: the old and new line ranges [from, to) it replaces.
struct Hunk {
  int oldFrom, oldTo, newFrom, newTo;
  bool operator==(const Hunk&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Hunk& h) {
  return out << "[" << h.oldFrom << "," << h.oldTo << ")->[" << h.newFrom << "," << h.newTo << ")";
}

std::vector<Hunk> hunksOf(const std::vector<DiffLine>& lines) {
  std::vector<Hunk> out;
  int o = 0;
  int n = 0;
  size_t i = 0;
  while (i < lines.size()) {
    if (lines[i].kind == Kind::same) {
      ++o, ++n, ++i;
      continue;
    }
    Hunk h{o, o, n, n};
    while (i < lines.size() && lines[i].kind != Kind::same) {
      if (lines[i].kind == Kind::removed) ++o;
      if (lines[i].kind == Kind::added) ++n;
      ++i;
    }
    h.oldTo = o;
    h.newTo = n;
    out.push_back(h);
  }
  return out;
}

// Reads GNU diff's normal output: "3,5c3,4", "7a8", "10,11d9".
std::vector<Hunk> gnuHunks(const std::string& output) {
  std::vector<Hunk> out;
  std::istringstream in(output);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || !std::isdigit(static_cast<unsigned char>(line[0]))) continue;
    const size_t op = line.find_first_of("acd");
    const auto range = [](const std::string& text) {
      const size_t comma = text.find(',');
      const int a = std::stoi(text.substr(0, comma));
      const int b = comma == std::string::npos ? a : std::stoi(text.substr(comma + 1));
      return std::pair{a, b};
    };
    const auto [l1, l2] = range(line.substr(0, op));
    const auto [r1, r2] = range(line.substr(op + 1));
    switch (line[op]) {
      case 'a': out.push_back({l1, l1, r1 - 1, r2}); break;     // after old line l1
      case 'd': out.push_back({l1 - 1, l2, r1, r1}); break;     // after new line r1
      default: out.push_back({l1 - 1, l2, r1 - 1, r2}); break;  // 1-based, inclusive
    }
  }
  return out;
}

class GNUDiffTest : public ::testing::Test {
 protected:
  GNUDiffTest() { fs::create_directories(m_folder); }
  ~GNUDiffTest() override {
    std::error_code ignored;
    fs::remove_all(m_folder, ignored);
  }

  fs::path write(const std::string& name, const std::string& bytes) {
    const fs::path path = m_folder / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  // GNU diff's hunks for the pair, line breaks CR LF read as LF.
  std::vector<Hunk> gnu(const std::string& a, const std::string& b) {
    const auto result = platform::runProcess(
        "/usr/bin/diff", {"--minimal", "--strip-trailing-cr", write("a", a).string(), write("b", b).string()}, {});
    EXPECT_TRUE(result && result->exitedNormally && (result->status == 0 || result->status == 1));
    return result ? gnuHunks(result->output) : std::vector<Hunk>{};
  }

  // Where equal lines make two shortest scripts equally good, the two programs may place a
  // pure insertion or deletion differently; both sides are compared with every such hunk
  // slid up as far as it goes and touching hunks joined.
  void expectSameAsGNU(const std::string& a, const std::string& b, const std::string& what) {
    const auto oldLines = ChangeDiff::split(a);
    const auto newLines = ChangeDiff::split(b);
    EXPECT_EQ(canonical(hunksOf(ChangeDiff::lines(a, b)), oldLines, newLines), canonical(gnu(a, b), oldLines, newLines))
        << what;
  }

  // Hunk by hunk, each side slid to its canonical place: hunks agree, or where they differ
  // (a stretch of hunks up to the next place where both sides meet again) both sides remove
  // and add as many lines there: a tie between equally short scripts, never a longer one.
  // Our script must also rebuild the new lines from the old. Returns the number of ties.
  int expectHunksAsGNU(const std::string& a, const std::string& b, const std::string& what) {
    const auto oldLines = ChangeDiff::split(a);
    const auto newLines = ChangeDiff::split(b);
    const auto ours = canonical(hunksOf(ChangeDiff::lines(a, b)), oldLines, newLines);
    const auto theirs = canonical(gnu(a, b), oldLines, newLines);
    int ties = 0;
    size_t i = 0;
    size_t j = 0;
    while (i < ours.size() || j < theirs.size()) {
      if (i < ours.size() && j < theirs.size() && ours[i] == theirs[j]) {
        ++i, ++j;
        continue;
      }
      // The stretch that differs: grow it until neither side has a hunk reaching into it.
      int oldEnd = 0;
      int newEnd = 0;
      std::pair<int, int> mine{0, 0};
      std::pair<int, int> gnus{0, 0};
      const auto take = [&](const Hunk& h, std::pair<int, int>& counts) {
        oldEnd = std::max(oldEnd, h.oldTo);
        newEnd = std::max(newEnd, h.newTo);
        counts.first += h.oldTo - h.oldFrom;
        counts.second += h.newTo - h.newFrom;
      };
      std::ostringstream shown;
      if (i < ours.size()) take(ours[i], mine), shown << " ours " << ours[i++];
      if (j < theirs.size()) take(theirs[j], gnus), shown << " gnu " << theirs[j++];
      bool grew = true;
      while (grew) {
        grew = false;
        // A hunk that starts inside the stretch, or ends where the other side's line is not
        // yet paired, belongs to it.
        const auto inside = [&](const Hunk& h) {
          return h.oldFrom < oldEnd || h.newFrom < newEnd || h.oldFrom - oldEnd != h.newFrom - newEnd;
        };
        if (i < ours.size() && inside(ours[i]) && !(j < theirs.size() && ours[i] == theirs[j])) {
          take(ours[i], mine), shown << " ours " << ours[i++];
          grew = true;
        }
        if (j < theirs.size() && inside(theirs[j]) && !(i < ours.size() && ours[i] == theirs[j])) {
          take(theirs[j], gnus), shown << " gnu " << theirs[j++];
          grew = true;
        }
      }
      EXPECT_EQ(mine, gnus) << what << ": a longer script where the hunks differ:" << shown.str();
      ++ties;
    }
    // Our script rebuilds the new lines.
    std::vector<std::string> rebuilt;
    int kept = 0;
    for (const Hunk& h : hunksOf(ChangeDiff::lines(a, b))) {
      EXPECT_EQ(h.oldFrom - kept, h.newFrom - static_cast<int>(rebuilt.size())) << what;
      rebuilt.insert(rebuilt.end(), oldLines.begin() + kept, oldLines.begin() + h.oldFrom);
      rebuilt.insert(rebuilt.end(), newLines.begin() + h.newFrom, newLines.begin() + h.newTo);
      kept = h.oldTo;
    }
    rebuilt.insert(rebuilt.end(), oldLines.begin() + kept, oldLines.end());
    EXPECT_EQ(rebuilt, newLines) << what;
    return ties;
  }

  static std::vector<Hunk> canonical(std::vector<Hunk> hunks, const std::vector<std::string>& a,
                                     const std::vector<std::string>& b) {
    for (size_t i = 0; i < hunks.size(); ++i) {
      Hunk& h = hunks[i];
      const int floorOld = i == 0 ? 0 : hunks[i - 1].oldTo;
      const int floorNew = i == 0 ? 0 : hunks[i - 1].newTo;
      if (h.newFrom == h.newTo) {
        while (h.oldFrom > floorOld && h.newFrom > floorNew && a[h.oldFrom - 1] == a[h.oldTo - 1]) {
          --h.oldFrom, --h.oldTo, --h.newFrom, --h.newTo;
        }
      } else if (h.oldFrom == h.oldTo) {
        while (h.newFrom > floorNew && h.oldFrom > floorOld && b[h.newFrom - 1] == b[h.newTo - 1]) {
          --h.oldFrom, --h.oldTo, --h.newFrom, --h.newTo;
        }
      }
    }
    std::vector<Hunk> joined;
    for (const Hunk& h : hunks) {
      if (!joined.empty() && joined.back().oldTo == h.oldFrom && joined.back().newTo == h.newFrom) {
        joined.back().oldTo = h.oldTo;
        joined.back().newTo = h.newTo;
      } else {
        joined.push_back(h);
      }
    }
    return joined;
  }

 private:
  fs::path m_folder = fs::temp_directory_path() / ("tovik-gnudiff-" + newUUID());
};

std::vector<std::string> readLines(const fs::path& path) {
  std::ifstream in(path);
  std::vector<std::string> out;
  std::string line;
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

std::string joined(const std::vector<std::string>& lines, const std::string& brk, bool finalBreak) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    out += lines[i];
    if (i + 1 < lines.size() || finalBreak) out += brk;
  }
  return out;
}

// A seeded change of a file: lines deleted, inserted, rewritten, and a block moved.
std::vector<std::string> mutated(std::vector<std::string> lines, std::mt19937& random) {
  std::uniform_int_distribution<int> what(0, 9);
  const int edits = 1 + static_cast<int>(lines.size() / 25);
  for (int e = 0; e < edits && !lines.empty(); ++e) {
    std::uniform_int_distribution<size_t> at(0, lines.size() - 1);
    const size_t i = at(random);
    switch (what(random)) {
      case 0: case 1: case 2: lines.erase(lines.begin() + static_cast<long>(i)); break;
      case 3: case 4: case 5: lines.insert(lines.begin() + static_cast<long>(i), "inserted " + std::to_string(e)); break;
      case 6: case 7: lines[i] += " // changed"; break;
      default: {
        const size_t length = std::min<size_t>(4, lines.size() - i);
        std::vector<std::string> block(lines.begin() + static_cast<long>(i), lines.begin() + static_cast<long>(i + length));
        lines.erase(lines.begin() + static_cast<long>(i), lines.begin() + static_cast<long>(i + length));
        const size_t to = std::uniform_int_distribution<size_t>(0, lines.size())(random);
        lines.insert(lines.begin() + static_cast<long>(to), block.begin(), block.end());
      }
    }
  }
  return lines;
}

std::vector<fs::path> corpus() {
  std::vector<fs::path> files;
  for (const char* folder : {"src/TovikKit/session", "src/BuiltinTools", "src/AssistantCore"}) {
    for (const auto& entry : fs::directory_iterator(fs::path(TOVIK_SOURCE_DIR) / folder)) {
      if (entry.path().extension() == ".cpp" || entry.path().extension() == ".h") files.push_back(entry.path());
    }
  }
  std::ranges::sort(files);
  if (files.size() > 24) files.resize(24);
  return files;
}

TEST_F(GNUDiffTest, RealFilesGetGNUDiffsHunksOrAnEquallyShortTie) {
  const auto files = corpus();
  ASSERT_GE(files.size(), 12u);
  std::mt19937 random(20261213);
  int ties = 0;
  int pairs = 0;
  for (const fs::path& file : files) {
    const auto before = readLines(file);
    const auto after = mutated(before, random);
    const std::string name = file.filename().string();
    ties += expectHunksAsGNU(joined(before, "\n", true), joined(after, "\n", true), name);
    ties += expectHunksAsGNU(joined(before, "\r\n", true), joined(after, "\r\n", true), name + " with CR LF");
    // Both without a final break; an unchanged last line keeps GNU diff from reporting a
    // missing break as a change of the last line (see AFinalBreakAloneIsNoChange).
    auto endedBefore = before;
    auto endedAfter = after;
    endedBefore.push_back("// end");
    endedAfter.push_back("// end");
    ties += expectHunksAsGNU(joined(endedBefore, "\n", false), joined(endedAfter, "\n", false),
                             name + " without a final break");
    pairs += 3;
  }
  // Ties are the exception: most pairs agree with GNU diff hunk for hunk.
  EXPECT_LT(ties * 4, pairs) << ties << " ties in " << pairs << " pairs";
}

TEST_F(GNUDiffTest, VeryLongLinesAndMixedBreaks) {
  std::vector<std::string> before;
  for (int i = 0; i < 40; ++i) before.push_back(std::string(60000 + i, static_cast<char>('a' + i % 26)));
  std::vector<std::string> after = before;
  after[5].back() = '!';      // a difference at the very end of a long line
  after[20].insert(0, "x");   // and at its start
  after.erase(after.begin() + 30);
  expectSameAsGNU(joined(before, "\n", true), joined(after, "\n", true), "long lines");
  // Mixed breaks: GNU diff reads CR LF as LF with --strip-trailing-cr, as the diff does.
  expectSameAsGNU("a\r\nb\nc\r\nd\n", "a\nb\r\nX\nd\r\n", "mixed breaks");
}

// A final line break added or taken away is no change here, while GNU diff reports the last
// line as changed; everything before it agrees.
TEST_F(GNUDiffTest, AFinalBreakAloneIsNoChange) {
  EXPECT_TRUE(hunksOf(ChangeDiff::lines("a\nb\nc", "a\nb\nc\n")).empty());
  EXPECT_EQ(gnu("a\nb\nc", "a\nb\nc\n"), (std::vector<Hunk>{{2, 3, 2, 3}}));
}

// The length of a longest common subsequence, by dynamic programming.
int lcs(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  std::vector<std::vector<int>> t(a.size() + 1, std::vector<int>(b.size() + 1, 0));
  for (size_t i = 1; i <= a.size(); ++i) {
    for (size_t j = 1; j <= b.size(); ++j) {
      t[i][j] = a[i - 1] == b[j - 1] ? t[i - 1][j - 1] + 1 : std::max(t[i - 1][j], t[i][j - 1]);
    }
  }
  return t[a.size()][b.size()];
}

TEST(ChangeDiffScripts, EveryScriptIsShortestAndUsesEveryLineOnce) {
  std::mt19937 random(7);
  std::uniform_int_distribution<int> letter(0, 3);
  std::uniform_int_distribution<int> length(0, 14);
  for (int round = 0; round < 400; ++round) {
    std::vector<std::string> a(length(random));
    std::vector<std::string> b(length(random));
    for (auto& line : a) line = std::string(1, static_cast<char>('a' + letter(random)));
    for (auto& line : b) line = std::string(1, static_cast<char>('a' + letter(random)));
    const auto lines = ChangeDiff::lines(joined(a, "\n", true), joined(b, "\n", true));
    std::vector<std::string> oldSide;
    std::vector<std::string> newSide;
    for (const auto& line : lines) {
      if (line.kind != Kind::added) oldSide.push_back(line.text);
      if (line.kind != Kind::removed) newSide.push_back(line.text);
    }
    ASSERT_EQ(oldSide, a) << round;
    ASSERT_EQ(newSide, b) << round;
    const ChangeCounts counts = ChangeDiff::counts(lines);
    ASSERT_EQ(counts.removed + counts.added, static_cast<int>(a.size() + b.size()) - 2 * lcs(a, b)) << round;
  }
}

}  // namespace
}  // namespace tovik

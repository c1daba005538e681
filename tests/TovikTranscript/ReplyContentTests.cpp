/*
 * Feeds texts to build and compares the blocks, runs, links, shown files and used ids that come
 * out. Finished and half-written texts go through a table of cases, where the blocks are flattened
 * to short strings so that a mismatch reads as one line. The streaming tests carry one BuiltBlocks
 * through successive builds of a growing text and take a build without it as the reference. The
 * exists callback in LinkContext counts or records the paths asked about, which measures how much
 * was linked again. Random texts come from fixed seeds, so a failing round can be run again.
 */
#include "TovikKit/transcript/ReplyContent.h"

#include "TovikKit/transcript/ApprovalCard.h"

#include <algorithm>
#include <functional>
#include <random>
#include <set>

#include <gtest/gtest.h>

namespace tovik {
namespace {

using namespace ReplyContent;
using ReplyFiles::Shown;

// A run as text with its marks: *strong*, _emphasis_, `code`, ~struck~, [text]{link target}.
std::string dump(const Runs& runs) {
  // Marks wrap from the inside out in a fixed order: code, emphasis, strong, strikethrough, then
  // the link. A run that is both strong and emphasis therefore dumps as *_f_* whichever mark was
  // opened first in the source, and the expected strings below depend on that order.
  std::string out;
  for (const Run& run : runs) {
    std::string s = run.text;
    if (run.style & code) s = "`" + s + "`";
    if (run.style & emphasis) s = "_" + s + "_";
    if (run.style & strong) s = "*" + s + "*";
    if (run.style & strikethrough) s = "~" + s + "~";
    if (!run.link.empty()) {
      // A link that yields no target prints as "?", so a broken link shows up in the comparison
      // instead of crashing the test. A target without a ticket is read as a file with no further
      // check, so a third sort of target would need its own branch here.
      auto target = ChatLinks::target(run.link);
      std::string to = !target ? "?" : target->ticketValue() ? target->ticketValue()->key : target->fileValue()->path;
      s = "[" + s + "]{" + to + "}";
    }
    out += s;
  }
  return out;
}

// Blocks in one line each: "P:" prose pieces joined by " | ", "C:" code.
std::vector<std::string> dump(const std::vector<Block>& blocks) {
  std::vector<std::string> out;
  for (const Block& block : blocks) {
    std::string line = block.kind == Block::Kind::code ? "C:" : "P:";
    bool first = true;
    for (const Piece& piece : block.pieces) {
      if (!first) line += " | ";
      first = false;
      if (const auto* p = std::get_if<Paragraph>(&piece)) {
        switch (p->kind) {
          case Paragraph::Kind::text: break;
          case Paragraph::Kind::heading: line += "h" + std::to_string(p->level) + " "; break;
          // The level is written as that many dashes, so a bullet nested once, at level 2, reads
          // "-- deep". A numbered paragraph prints its number and leaves its level out, which is
          // why some tests also compare the pieces themselves.
          case Paragraph::Kind::bullet: line += std::string(static_cast<size_t>(p->level), '-') + " "; break;
          case Paragraph::Kind::numbered: line += std::to_string(p->number) + ". "; break;
          case Paragraph::Kind::quote: line += "> "; break;
          case Paragraph::Kind::code: line += "code "; break;
          case Paragraph::Kind::rule: line += "---"; break;
        }
        line += dump(p->runs);
      } else {
        // std::get throws if the piece holds anything but a Table, so a new sort of piece stops
        // the test here instead of being dumped as nothing.
        const auto& table = std::get<Table>(piece);
        line += "T";
        for (const auto& row : table.rows) {
          line += "[";
          // Cells are joined by commas within one pair of brackets per row: a header of A and a
          // strong B gives "[A,*B*]". The first row stands for the header and is not marked as
          // such.
          for (size_t i = 0; i < row.size(); ++i) line += (i ? "," : "") + dump(row[i]);
          line += "]";
        }
      }
    }
    out.push_back(line);
  }
  return out;
}

// One case of the table: text and done go in, and the rest is what must come out, except tickets,
// which switches ticket links on. The last three have defaults, but the rows are filled by
// position, so a case that sets tickets has to write an empty {} for files and used first.
struct Row {
  const char* label;
  std::string text;
  bool done;
  std::vector<std::string> blocks;
  std::vector<Shown> files = {};
  std::vector<std::string> used = {};
  bool tickets = false;
};

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of Row.
// Without it a failing case would be printed as the raw bytes of the struct.
void PrintTo(const Row& row, std::ostream* out) { *out << row.label; }

class ReplyPipeline : public ::testing::TestWithParam<Row> {};

// The whole disk as the table sees it. The paths are absolute, so "src/main.cpp" is found only
// after it is joined to the root, and "~/notes.txt" only after the home folder replaces the tilde.
// The picture /home/u/cat.png is left out: its case expects a shown file but no link.
const std::set<std::string> kOnDisk = {"/home/u/proj/src/main.cpp", "/home/u/notes.txt", "/home/u/proj"};

// Runs one case end to end. The three results are checked with EXPECT, so a case wrong in its
// blocks still reports what became of its files and ids.
TEST_P(ReplyPipeline, TextBecomesBlocksRunsLinksAndFiles) {
  const Row& row = GetParam();
  LinkContext context;
  context.tickets = row.tickets;
  context.roots = {"/home/u/proj"};
  context.home = "/home/u";
  context.exists = [](const std::string& path) { return kOnDisk.contains(path); };
  const Reply reply = build(row.text, row.done, context);
  EXPECT_EQ(dump(reply.blocks), row.blocks);
  EXPECT_EQ(reply.files, row.files);
  EXPECT_EQ(reply.used, row.used);
}

// Some cases come in pairs that differ in one input. "Answer.\nUSE" is shown without its last line
// while streaming, since that line may still become a usage line, and with it once done. "ABC-12"
// links only if tickets is set, and "UTF-8" stays plain even then. In "src/main.cpp:12" the link's
// text keeps the line number while its target is the bare path. A link within bold text cuts it
// into three runs, each still strong.
INSTANTIATE_TEST_SUITE_P(
    Table, ReplyPipeline,
    ::testing::Values(
        Row{"plain prose is trimmed", "  Hello there.  \n", true, {"P:Hello there."}},
        Row{"inline marks", "a **b** *c* `d` ~~e~~ ***f***", true, {"P:a *b* _c_ `d` ~e~ *_f_*"}},
        Row{"single line breaks are kept", "one\ntwo", true, {"P:one\ntwo"}},
        Row{"paragraphs", "one\n\ntwo", true, {"P:one | two"}},
        Row{"link with another label shows its address", "See [the docs](https://x.org/a) now.", true,
            {"P:See the docs (https://x.org/a) now."}},
        Row{"link labelled with its address shows it once", "[https://x.org](https://x.org)", true,
            {"P:https://x.org"}},
        Row{"bare addresses are no links", "Go to https://x.org today", true, {"P:Go to https://x.org today"}},
        Row{"raw HTML stays text", "a <b>bold</b> &amp; &#35;1", true, {"P:a <b>bold</b> & #1"}},
        Row{"heading list and numbers", "# Title\n- one\n- two\n  - deep\n\n3. three\n4. four", true,
            {"P:h1 Title | - one | - two | -- deep | 3. three | 4. four"}},
        Row{"quote and rule", "> said\n\n---\n\nafter", true, {"P:> said | --- | after"}},
        Row{"table", "| A | **B** |\n|---|:-:|\n| 1 | `2` |\n| 3 | 4 |", true, {"P:T[A,*B*][1,`2`][3,4]"}},
        Row{"code block keeps marks as typed", "Run:\n```bash\nmake **all** `x`\n  indented\n```\nDone.", true,
            {"P:Run:", "C:make **all** `x`\n  indented", "P:Done."}},
        Row{"an unclosed fence runs to the end as code", "Start\n```\nint a;\n\n# not a heading", false,
            {"P:Start", "C:int a;\n\n# not a heading"}},
        Row{"indented fence lines toggle too", "x\n   ```py\ny\n\t```\nz", true, {"P:x", "C:y", "P:z"}},
        Row{"blank blocks are dropped", "```\n\n```\n\n", true, {}},
        Row{"a code span at a line's start is no fence", "Here is how:\n```ls -la``` lists the files.\nThen run it.",
            true, {"P:Here is how:\n`ls -la` lists the files.\nThen run it."}},
        Row{"nor does it end a code block", "```\nput\n```a``` b\n```\nafter", true, {"C:put\n```a``` b", "P:after"}},
        Row{"half-written usage line hidden while streaming", "Answer.\nUSE", false, {"P:Answer."}},
        Row{"the same line shown once finished", "Answer.\nUSE", true, {"P:Answer.\nUSE"}},
        Row{"usage line gives ids when done", "Answer.\nUSED: [a1], [b-2]", true, {"P:Answer."}, {}, {"a1", "b-2"}},
        Row{"half-written bold shows as typed", "Some **bol", false, {"P:Some **bol"}},
        Row{"memory markers become shown files", "Here:\n\nmemory-item:I1\n\nmemory-file:a/b", true, {"P:Here:"},
            {Shown::kept("a", "b"), Shown::item("I1")}},
        Row{"a picture path stays and is shown", "Look at /home/u/cat.png please", true,
            {"P:Look at /home/u/cat.png please"}, {Shown::onDisk("/home/u/cat.png")}},
        Row{"existing paths become links", "Open src/main.cpp:12 or ~/notes.txt, not ~/gone.txt", true,
            {"P:Open [src/main.cpp:12]{/home/u/proj/src/main.cpp} or [~/notes.txt]{/home/u/notes.txt}, not ~/gone.txt"}},
        Row{"a link inside marks cuts the runs", "See **the file src/main.cpp here**", true,
            {"P:See *the file *[*src/main.cpp*]{/home/u/proj/src/main.cpp}* here*"}},
        Row{"paths in code blocks are links too", "```\ncat src/main.cpp\n```", true,
            {"C:cat [src/main.cpp]{/home/u/proj/src/main.cpp}"}},
        Row{"ticket keys only when tickets count", "Fixed ABC-12 and UTF-8", true, {"P:Fixed ABC-12 and UTF-8"}},
        Row{"ticket keys link when tickets count", "Fixed ABC-12 and UTF-8", true, {"P:Fixed [ABC-12]{ABC-12} and UTF-8"},
            {}, {}, true},
        Row{"ticket in a table cell", "| key |\n|---|\n| ABC-12 |", true, {"P:T[key][[ABC-12]{ABC-12}]"}, {}, {},
            true},
        Row{"many links across many marked runs", "*a* ~/notes.txt *b* ~/notes.txt *c* ~/notes.txt", true,
            {"P:_a_ [~/notes.txt]{/home/u/notes.txt} _b_ [~/notes.txt]{/home/u/notes.txt} _c_ "
             "[~/notes.txt]{/home/u/notes.txt}"}},
        Row{"tickets beside and inside file links", "ABC-1 ~/notes.txt ABC-2 src/main.cpp:3 ABC-3", true,
            {"P:[ABC-1]{ABC-1} [~/notes.txt]{/home/u/notes.txt} [ABC-2]{ABC-2} "
             "[src/main.cpp:3]{/home/u/proj/src/main.cpp} [ABC-3]{ABC-3}"},
            {}, {}, true},
        Row{"several links with their labels", "[a](https://x.org/1) [b](https://x.org/2) [https://x.org/3](https://x.org/3)",
            true, {"P:a (https://x.org/1) b (https://x.org/2) https://x.org/3"}}),
    [](const ::testing::TestParamInfo<Row>& info) {
      // googletest accepts only letters, digits and underscores in a test name and wants each name
      // once, so two labels must not differ in punctuation alone. "nor does it end a code block"
      // becomes nor_does_it_end_a_code_block. The cast is needed because isalnum is undefined for
      // a negative char.
      std::string name;
      for (const char* c = info.param.label; *c; ++c) name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
      return name;
    });

// Only the id and the kind matter to the streaming test; the other arguments are empty
// placeholders.
TranscriptItem item(std::string id, TranscriptItem::Kind kind) { return TranscriptItem(std::move(id), kind, "", false, {}); }

// Both conditions are needed: the chat must be running and the item must be the last one. Each
// EXPECT_FALSE breaks one of them and keeps the other.
TEST(ReplyPipelineState, StreamingIsTheLastItemOfARunningChat) {
  const auto reply = item("R", TranscriptItem::Assistant{});
  const auto tool = item("T", TranscriptItem::Tool{});
  EXPECT_TRUE(isStreaming(reply, {reply}, true));
  EXPECT_FALSE(isStreaming(reply, {reply}, false));
  // A tool item after the reply means the reply is finished.
  EXPECT_FALSE(isStreaming(reply, {reply, tool}, true));
}

// An id the lookup does not know is skipped and does not use up one of the four places. From a,
// missing, b, c, d, e, f the list takes a, b, c and d, then stops; counting "missing" would have
// ended it at c.
TEST(ReplyPipelineState, FoundListsAtMostFourKnownItemsInOrder) {
  // The return type is spelled out because the two returns differ, a nullopt and a MemoryItem, and
  // a lambda cannot deduce one type from them.
  auto lookup = [](const std::string& id) -> std::optional<MemoryItem> {
    if (id == "missing") return std::nullopt;
    MemoryItem m;
    m.id = id;
    return m;
  };
  std::vector<std::string> names;
  for (const auto& m : found({"a", "missing", "b", "c", "d", "e", "f"}, lookup)) names.push_back(m.id);
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_TRUE(found({"missing"}, lookup).empty());
  EXPECT_EQ(foundKey("R1", "m2"), "R1/m2");
}

// While a reply streams, blocks whose source did not change are taken from the last build;
// a finished reply is built whole.
TEST(ReplyPipelineState, StreamingBuildsOnlyTheChangedBlocks) {
  // Each path that linking asks about is recorded here, so the length of the list tells how many
  // path mentions were linked since it was last cleared.
  std::vector<std::string> asked;
  LinkContext context;
  context.home = "/home/u";
  context.exists = [&](const std::string& p) {
    asked.push_back(p);
    return p == "/home/u/notes.txt";
  };
  BuiltBlocks earlier;
  // Three blocks: prose with one path, code with one path, and the prose "more" with none. The
  // first build therefore asks twice. The next text changes only the third block, by adding a path
  // to it, and so may ask once.
  const std::string start = "See ~/notes.txt\n```\ncode ~/notes.txt\n```\nmore";
  const Reply first = build(start, false, context, earlier);
  EXPECT_EQ(asked.size(), 2u);
  asked.clear();
  const Reply second = build(start + " ~/notes.txt", false, context, earlier);
  EXPECT_EQ(asked.size(), 1u) << "only the last block is linked again";
  EXPECT_EQ(second, build(start + " ~/notes.txt", false, context));
  // The reference build just above used the same context and added its own questions, so they are
  // cleared before the next count.
  asked.clear();
  (void)build(start + " ~/notes.txt", true, context, earlier);
  // The finished build was handed the same earlier blocks and still asks about all three paths in
  // the text, which shows that nothing was taken from them.
  EXPECT_EQ(asked.size(), 3u);
  EXPECT_EQ(dump(first.blocks).size(), 3u);
}

// A long code block streamed in pieces links again only its last line and what the piece
// added, and reads as a fresh build at every step.
TEST(ReplyPipelineState, AGrowingCodeBlockLinksOnlyItsLastLines) {
  size_t asked = 0;
  LinkContext context;
  context.home = "/home/u";
  context.exists = [&](const std::string& p) {
    ++asked;
    return p == "/home/u/notes.txt";
  };
  std::string whole = "Here:\n```\n";
  // Each line holds one path that exists and is at least 47 bytes long, while a piece below is at
  // most 30 bytes. A piece thus touches no more than two lines, which is what makes a small fixed
  // limit on the questions possible.
  for (int i = 0; i < 200; ++i) whole += "cat ~/notes.txt | grep " + std::to_string(i) + " https://example.com/" + std::to_string(i) + "\n";
  whole += "```\nDone ~/notes.txt";
  BuiltBlocks earlier;
  std::mt19937 random(72);
  size_t most = 0;
  for (size_t end = 0; end < whole.size();) {
    end = std::min(whole.size(), end + 1 + random() % 30);
    const std::string shown = whole.substr(0, end);
    // Reset right before the streamed build, because the fresh build used for comparison runs on
    // the same context and counts as well.
    asked = 0;
    const Reply streamed = build(shown, false, context, earlier);
    most = std::max(most, asked);
    // The limit is the same for the first line and the two hundredth. If the block were linked
    // from its start each time, the count would grow with the number of lines and pass 3 early on.
    ASSERT_LE(asked, 3u) << "at byte " << end;
    ASSERT_EQ(dump(streamed.blocks), dump(build(shown, false, context).blocks)) << shown;
  }
  // Guards the limit above against passing for the wrong reason: if exists were not called at all,
  // each count would be 0 and the test would prove nothing.
  EXPECT_GE(most, 1u);
}

// Prose read in its parts reads as it does whole; a streamed chunk links again only the
// part it changed.
TEST(ReplyPipelineState, ProseIsReadInPartsAsItReadsWhole) {
  // Each text sets traps for a cut: lists that go on after a blank line, numbers that skip, lines
  // that lazily continue a paragraph, marks opened in one item and closed in the next, and a table
  // or a quote ending a list. A cut in a wrong place changes how one of the halves reads.
  const std::vector<std::string> texts = {
      "One paragraph.\n\nAnother, *with* `code`.\n\n\n  \nA third ~/notes.txt",
      "- a loose\n\n- list\n\n  continued inside\n\nthen text\n\n1. one\n2. two\n\n3. three\n\nend",
      "> a quote\n\n> another\n\n# Heading\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n---\n\nafter the rule",
      "Text with a [ref] link\n\n[ref]: https://example.com",
      "*emphasis that\n\nnever closes* across parts\n\n1) item\n\n10. ten\n\n+ plus\n\n-not a list",
      "line\nbreaks\nkept\n\n\tindented after a blank\n\nlast",
      "- a\n- b\n  - nested\n- c\nlazy\n* other marker\n+ third\ntext after\n- d\n-\n- e\n* * *\n- f\n\n  inside f\n- g",
      "text\n- interrupts\n1. one\n2. two\n   more\n3. three\n\n4. four\n6. six\n7. seven\n8) eight\n9) nine\n- x\n2. lazy",
      "1. a\n5. b\n6. c\n\n0. zero\n1. one\n\npara\n2. continues the paragraph\n3. still\n10. ten",
      "> - quoted\n> - items\n- out\n- **bold\n- still** open\n- `code\n- spans` too\n1. [a\n2. b](u)",
      "1. a\n> q\n2. b\n3. c\n  > q\n4. d\n\n  > q\n5. e\n# h\n6. f\n7.\n8. g\n10. h\n11. i",
      "| a | b |\n|---|---|\n| 1 | 2 |\n- x\n1) one\n2) two\n   indented\n3) three\n  less\n4) four",
      "1. a\n2. b\n\npara\n3. continues the paragraph\n4. still",
      "0. zero\n* * *\n4) h\n* c\n2. f\nz) **\n1. e\n2. f",
      "3) g\n  indented\n1) i\n2) two\n\n  2. x\n1. one\n2. two",
      "- a\n* c\n| a | b |\n\n\n    four\n---\n- d\n2. f",
  };
  for (const std::string& text : texts) {
    const auto parts = paragraphsApart(text);
    std::string joined;
    std::vector<Piece> pieces;
    for (const auto part : parts) {
      joined += part;
      for (auto& piece : markdown(part)) pieces.push_back(std::move(piece));
    }
    // The parts must lie end to end, blank lines included, with no byte dropped or given twice.
    EXPECT_EQ(joined, text);
    // The dump comes first because its message is readable. The comparison of the pieces after it
    // also covers what the dump leaves out, such as the level of a numbered item.
    EXPECT_EQ(dump({Block{Block::Kind::prose, pieces}}), dump({Block{Block::Kind::prose, markdown(text)}})) << text;
    EXPECT_EQ(pieces, markdown(text)) << text;
  }
  // The line of two spaces counts as blank, so the three paragraphs part there as they do at the
  // empty lines.
  EXPECT_EQ(paragraphsApart(texts[0]).size(), 3u);
  EXPECT_EQ(paragraphsApart(texts[3]).size(), 1u) << "a link reference is read whole";
  EXPECT_EQ(paragraphsApart("- a\n- b\n- c").size(), 3u) << "list items are read apart";
  EXPECT_EQ(paragraphsApart("1. a\n2. b\n3. c").size(), 3u);
  // Within the list the second item counts as number 2, whatever its source says. Read alone, "1.
  // b" would come out as number 1, so the two have to stay in one part. In "1. a\n2. b\n3. c"
  // place and number agree, and each item can stand alone.
  EXPECT_EQ(paragraphsApart("1. a\n1. b").size(), 1u) << "an item numbered unlike its place";

  std::vector<std::string> asked;
  LinkContext context;
  context.home = "/home/u";
  context.exists = [&](const std::string& p) {
    asked.push_back(p);
    return p == "/home/u/notes.txt";
  };
  BuiltBlocks earlier;
  std::string reply;
  // Fifty paragraphs and the growing one make 51 pieces of a single prose block, and 51 paths. The
  // reuse tested here is therefore of parts within a block and not only of whole blocks. After the
  // growth the last paragraph names two paths, hence 2 questions.
  for (int i = 0; i < 50; ++i) reply += "Paragraph " + std::to_string(i) + " names ~/notes.txt.\n\n";
  reply += "The last one grows ~/notes.txt";
  (void)build(reply, false, context, earlier);
  EXPECT_EQ(asked.size(), 51u);
  asked.clear();
  reply += " and grows ~/notes.txt";
  const Reply grown = build(reply, false, context, earlier);
  EXPECT_EQ(asked.size(), 2u) << "only the last paragraph is linked again";
  EXPECT_EQ(grown, build(reply, false, context));
  ASSERT_EQ(grown.blocks.size(), 1u);
  EXPECT_EQ(grown.blocks[0].pieces.size(), 51u);
}

std::string times(std::string_view unit, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += unit;
  return out;
}

// One paragraph that grows is read for good up to its last word wherever nothing later can
// change it; at every length it reads as a fresh build does, whatever comes later closes or
// turns into.
TEST(ReplyPipelineState, AGrowingParagraphReadsOnlyItsNewPartAndAsAFreshBuild) {
  std::vector<std::string> asked;
  LinkContext context;
  context.tickets = true;
  context.home = "/home/u";
  context.exists = [&](const std::string& p) {
    asked.push_back(p);
    return p == "/home/u/notes.txt";
  };
  // The texts keep something undecided for a long time or overturn it late. A mark or bracket may
  // open at the start and close dozens of words on; a line of === makes a heading of the lines
  // above it; |---|---| makes a table header of a line that read as prose. Reading for good too
  // early would leave the old meaning standing.
  const std::vector<std::string> texts = {
      times("*x* ~/notes.txt ", 12) + "and a closer~ strikes from far back, ~~two~~ ~/notes.txt",
      times("words `open ", 6) + "then` closes a code span ~/notes.txt ABC-12 more words",
      "a [label that goes " + times("on and ", 8) + "](https://example.com) after, then [b](u \"a title\") end",
      "snake_case and file_name.txt words _emphasis that opens " + times("far ", 10) + "and closes_ there *x*",
      "*emphasis from the start " + times("goes on ", 10) + "and closes here* ~/notes.txt",
      "line one goes on ~/notes.txt\nline two goes on and on\n===\nafter",
      "first line words ~/notes.txt\n2. not a list here\n- an item later\nlazy words go on",
      "text then a table row a | b " + times("cell ", 4) + "\n|---|---|\n| 1 | 2 |",
      "tabs\tand  double  spaces, a hard break  \nnext line\\\nafter &amp; entities &#42;not* \\*escaped* x",
      "emoji \U0001F44B\U0001F3FD and \u6F22\u5B57 *\u5F37\u8ABF* then ```not a fence``` and ~~~ tilde ~~~ end",
      "<https://example.com/a> autolink and <not a tag " + times("word ", 5) + "> ABC-12:3 ~/notes.txt:12 end",
      "__strong _nested* close__ **b*old** ***both*** ~~struck text~~ goes " + times("on ", 6) + "---",
      "ends with a setext line " + times("word ", 6) + "\n---",
      "a heading comes\n# Heading " + times("word ", 5) + "\n> a quote " + times("word ", 4),
      "ls | grep words " + times("and | more ", 6) + "a | b\n|-" + "--|---|\n| 1 | 2 | ~/notes.txt\nrow | on\n:|-\nend",
      "**s**\n> q more words\nz) ** ---   indented\n* c > end\n1. e f\n# h i",
      "cited [1] and [2] then [a [nested] label](u) and [open " + times("far ", 5) + "](v) \\[x ] [y]  (z) [`]`](w) <a]> [b](<c]>) end",
      times("- **Milk** from the *shop*, see `list.txt` and [the shop](https://example.com) ~/notes.txt\n", 3) +
          "1. one ~/notes.txt\n2. two\n3. three\n-\ntext\n2. lazy\n- last",
  };
  for (const std::string& text : texts) {
    // A single byte stops at every length, even inside a multi-byte character; 5 and 37 make one
    // step jump over several marks at once. Each size starts with fresh earlier blocks, so no run
    // profits from another.
    for (const size_t chunk : {size_t{1}, size_t{5}, size_t{37}}) {
      BuiltBlocks earlier;
      // The bound lets the last step overshoot, and min cuts it back to the text. For 12 bytes in
      // chunks of 5 the ends are 5, 10 and 15, the last shown as 12; for 10 bytes they are 5 and
      // 10, so the whole text is built once and not twice.
      for (size_t end = chunk; end < text.size() + chunk; end += chunk) {
        const std::string shown = text.substr(0, std::min(end, text.size()));
        const Reply streamed = build(shown, false, context, earlier);
        const Reply fresh = build(shown, false, context);
        ASSERT_EQ(dump(streamed.blocks), dump(fresh.blocks)) << shown;
        ASSERT_EQ(streamed, fresh) << shown;
      }
    }
  }

  // The work of a chunk is the chunk's: a paragraph of 2,000 paths asks about the new ones.
  BuiltBlocks earlier;
  std::string reply;
  for (int chunk = 0; chunk < 40; ++chunk) {
    // Fifty new paths a round, 2,000 after forty rounds, all in one paragraph with no blank line
    // to cut at.
    reply += times("*x* ~/notes.txt ", 50);
    asked.clear();
    const Reply streamed = build(reply, false, context, earlier);
    // Fifty questions are for the new paths, and two more are allowed for words at the seam that
    // are read again. Linking the whole paragraph would already ask 100 times in the second round.
    EXPECT_LE(asked.size(), 52u) << "chunk " << chunk;
  }
  EXPECT_EQ(build(reply, false, context, earlier), build(reply, false, context));

  // Brackets that closed open nothing, nor does a bar with no table under it: sources cited by
  // number and commands piped in words still read only the new words.
  earlier = {};
  reply.clear();
  for (int chunk = 0; chunk < 40; ++chunk) {
    reply += times("A fact [1] and [a note] | ~/notes.txt ", 50);
    asked.clear();
    (void)build(reply, false, context, earlier);
    EXPECT_LE(asked.size(), 52u) << "chunk " << chunk;
  }
  EXPECT_EQ(build(reply, false, context, earlier), build(reply, false, context));

  // So is a list's: one of 2,000 items asks about the items of the chunk.
  for (const std::string item : {"- **Milk** from the *shop* ~/notes.txt\n", "1. *x* ~/notes.txt\n"}) {
    earlier = {};
    reply.clear();
    for (int chunk = 0; chunk < 40; ++chunk) {
      for (int i = 0; i < 50; ++i) {
        // Numbered items need their true place, since one numbered otherwise cannot be read apart
        // from its list. The leading 1 is replaced by the running number: chunk 1, i 0 gives "51"
        // followed by ". *x* ~/notes.txt".
        reply += item[0] == '1' ? std::to_string(chunk * 50 + i + 1) + item.substr(1) : item;
      }
      asked.clear();
      (void)build(reply, false, context, earlier);
      EXPECT_LE(asked.size(), 52u) << "chunk " << chunk << " of " << item;
    }
    EXPECT_EQ(build(reply, false, context, earlier), build(reply, false, context));
  }
}

// Paths are still linked in a user's text; only the marks are left alone. The double asterisks in
// the result are the typed ones, as a strong run would dump with single asterisks.
TEST(ReplyPipelineState, UserTextIsNotReadAsMarkdown) {
  LinkContext context;
  context.home = "/home/u";
  context.exists = [](const std::string& p) { return p == "/home/u/notes.txt"; };
  EXPECT_EQ(dump(plainText("**not bold** ~/notes.txt", context)), "**not bold** [~/notes.txt]{/home/u/notes.txt}");
}

// A reply, a message, a card or a tool's words show and are heard as what they hold: a
// bidirectional override cannot make "fdp.exe" read "exe.pdf", and terminal controls are
// visible signs, never raw characters, wherever the text stands in a reply, whole or streamed.
TEST(ReplyPipelineState, OutsideTextShowsAndIsHeardAsItHolds) {
  struct Case {
    const char* name;
    std::string text;
    std::string shown;
  };
  const std::vector<Case> cases{
      {"an override", "invoice_\u202Efdp.exe\u202C", "invoice_<U+202E>fdp.exe<U+202C>"},
      {"isolates and embeddings", "a\u2067b\u2069c\u202Ad\u202Be\u202Cf\u202Dg", "a<U+2067>b<U+2069>c<U+202A>d<U+202B>e<U+202C>f<U+202D>g"},
      {"terminal controls", "run \x1b[31mred\x07 back\b\x01 done", "run <U+001B>[31mred<U+0007> back<U+0008><U+0001> done"},
      {"a carriage return and C1", "safe\rrm -rf ~ \xc2\x9b", "safe<U+000D>rm -rf ~ <U+009B>"},
  };
  // Each function sets the text in another part of a reply: among prose, inside a fence, in a
  // table cell. For the cell to hold it whole, a case's text must contain no line break and no
  // bar.
  const std::vector<std::pair<const char*, std::function<std::string(const std::string&)>>> places{
      {"prose", [](const std::string& t) { return "Here: " + t + " end."; }},
      {"code", [](const std::string& t) { return "```\n" + t + "\n```"; }},
      {"a table", [](const std::string& t) { return "| a |\n|---|\n| " + t + " |"; }},
  };
  // Finds control bytes other than the line break, and three of the multi-byte characters the
  // cases use. The cast to unsigned char is needed where char is signed: a byte such as 0xE2 would
  // be negative there, fall below 0x20 and make ordinary non-English text count as raw.
  const auto holdsRaw = [](const std::string& s) {
    return std::ranges::any_of(s, [](char c) { return (static_cast<unsigned char>(c) < 0x20 && c != '\n') || c == 0x7F; }) ||
           s.find("\u202E") != std::string::npos || s.find("\u2067") != std::string::npos ||
           s.find("\xc2\x9b") != std::string::npos;
  };
  LinkContext context;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(shown(c.text), c.shown);
    EXPECT_EQ(dump(plainText(c.text, context)), c.shown);
    EXPECT_EQ(ApprovalCard::shown(c.text), c.shown);
    for (const auto& [where, place] : places) {
      SCOPED_TRACE(where);
      const std::string reply = place(c.text);
      const Reply whole = build(reply, true, context);
      const std::string all = ::testing::PrintToString(dump(whole.blocks));
      EXPECT_NE(all.find(c.shown), std::string::npos) << all;
      EXPECT_FALSE(holdsRaw(all)) << all;
      // spoken is given the reply's source and not the built blocks, so what is heard has to be
      // checked apart from what is shown.
      const std::string heard = spoken(reply);
      EXPECT_NE(heard.find(c.shown), std::string::npos) << heard;
      EXPECT_FALSE(holdsRaw(heard)) << heard;
      // Streamed a byte at a time, it ends as the whole.
      BuiltBlocks earlier;
      // The loop stops one byte short of the end. The last build below brings that byte together
      // with done, and has to match the whole even though it is handed blocks left over from
      // streaming.
      for (size_t at = 1; at < reply.size(); ++at) (void)build(std::string_view(reply).substr(0, at), false, context, earlier);
      EXPECT_EQ(dump(build(reply, true, context, earlier).blocks), dump(whole.blocks));
    }
  }
}

// Prose of lines drawn at random from a set of tricky ones reads in its parts as it does whole.
TEST(ReplyPipelineState, RandomProseReadsInPartsAsWhole) {
  // Half-open pieces such as "[x](y" and "more] (x)" can meet by chance and form a link across
  // lines. The empty string is listed more than once so that blank lines, where parts are mostly
  // cut, come up more often.
  const std::vector<std::string> lines = {"- a *b", "* c", "+ d`", "1. e", "2. f", "3) g", "4) h", "1) i", "10. j", "11. k",
                                          "text", "more] (x)", "  indented", "   three", "    four", "", "", "> q", "# h",
                                          "---", "-", "2.", "* * *", "| a | b |", "|---|---|", "[x](y", "z) **", "0. zero",
                                          "1. one", "2) two", "\t tab", "- - -", "===", "5. five", "6. six", "  - nested", "  2. x", "> - q", "***", "  text", "1.", "- ", "3. three", "2. two", "  ", "- **a", "b** c", "`x", "y`"};
  std::mt19937 random(7);
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    // Gives 2 to 15 lines, each ended by a line break. Short texts keep a failure readable, and
    // the number of rounds makes up for their size.
    const int count = 2 + static_cast<int>(random() % 14);
    for (int i = 0; i < count; ++i) text += lines[random() % lines.size()] + "\n";
    const auto parts = paragraphsApart(text);
    std::vector<Piece> pieces;
    for (const auto part : parts) {
      for (auto& piece : markdown(part)) pieces.push_back(std::move(piece));
    }
    ASSERT_EQ(dump({Block{Block::Kind::prose, pieces}}), dump({Block{Block::Kind::prose, markdown(text)}})) << text;
    ASSERT_EQ(pieces, markdown(text)) << text;
  }
}

// Prose of tricky lines that grows in pieces of random sizes, read on from where its whole
// lines were read, is cut at every length where the whole of it is.
TEST(ReplyPipelineState, GrowingProseReadOnIsCutAsAWholeReading) {
  // Besides the list and table lines, "[x]: y", "a ]" and ": b" let a link reference appear late.
  // Such a reference makes the text one part, as a case further up shows, so its arrival can undo
  // cuts that were right a moment before.
  const std::vector<std::string> lines = {"- a *b", "* c", "+ d`", "1. e", "2. f", "3) g", "4) h", "1) i", "10. j", "text",
                                          "  indented", "   three", "    four", "", "", "", "> q", "# h", "---", "-", "2.",
                                          "* * *", "| a | b |", "|---|---|", "z) **", "0. zero", "1. one", "2) two",
                                          "\t tab", "5. five", "6. six", "  - nested", "  2. x", "1.", "- ", "3. three",
                                          "  ", "[x]: y", "a ]", ": b"};
  std::mt19937 random(72);
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    const int count = 2 + static_cast<int>(random() % 24);
    // The last line gets no line break, so the final text can end in the middle of a line, as a
    // streamed one does.
    for (int i = 0; i < count; ++i) text += lines[random() % lines.size()] + (i + 1 < count ? "\n" : "");
    // Carries what was read from one call to the next. It belongs to one growing text: each call
    // gets a longer start of the same text, and each round begins with a new one.
    Apart read;
    for (size_t end = 0; end < text.size();) {
      end = std::min(text.size(), end + 1 + random() % 12);
      const std::string_view shown = std::string_view(text).substr(0, end);
      ASSERT_EQ(paragraphsApart(shown, read), paragraphsApart(shown)) << shown;
    }
  }
}

// Text of words and lines drawn at random, streamed in pieces of random sizes, reads at every
// length as a fresh build does.
TEST(ReplyPipelineState, RandomTextStreamedReadsAsFresh) {
  const std::vector<std::string> words = {"- a *b", "* c", "1. e", "2. f", "3) g", "text", "more] (x)", "  indented", "\n", "\n\n",
                                          "> q", "# h", "---", "| a | b |", "|---|---|", "[x](y", "z) **", "[1]", "[a [b] c](d \"t\")",
                                          "`[`", "<a]>", "\\[", "~/notes.txt", "ABC-12", "_u_", "**s**", "ls | grep", "~~d~~", " ", "  "};
  LinkContext context;
  context.tickets = true;
  context.home = "/home/u";
  context.exists = [](const std::string& p) { return p == "/home/u/notes.txt"; };
  std::mt19937 random(7);
  for (int round = 0; round < 150; ++round) {
    std::string text;
    const int count = 2 + static_cast<int>(random() % 30);
    // Two joins in three are spaces and the third is a line break. The same fragment thus lands
    // sometimes at a line's start, where "> q" is a quote, and sometimes within a line, where it
    // is only text.
    for (int i = 0; i < count; ++i) text += words[random() % words.size()] + (random() % 3 ? " " : "\n");
    BuiltBlocks earlier;
    for (size_t end = 0; end < text.size();) {
      end = std::min(text.size(), end + 1 + random() % 9);
      const std::string shown = text.substr(0, end);
      ASSERT_EQ(dump(build(shown, false, context, earlier).blocks), dump(build(shown, false, context).blocks)) << shown;
    }
  }
}

}  // namespace
}  // namespace tovik

/*
 * Checks how a ticket's description text is split into typed blocks and how inline markup is
 * reduced to plain words. Small builders make the expected blocks, which are compared whole with
 * what the parser returns, so a stray value in a field the block's kind does not use fails a test
 * as well.
 */
#include "TovikKit/connections/TicketText.h"

#include <gtest/gtest.h>

namespace tovik {
namespace {

// The builders fill TicketBlock by position: kind, text, list items, table header, table rows.
// Reordering its fields would break them.
TicketBlock paragraph(std::string text) { return {TicketBlock::Kind::paragraph, std::move(text), {}, {}, {}}; }
TicketBlock heading(std::string text) { return {TicketBlock::Kind::heading, std::move(text), {}, {}, {}}; }
TicketBlock code(std::string text) { return {TicketBlock::Kind::code, std::move(text), {}, {}, {}}; }
TicketBlock list(TicketBlock::Kind kind, std::vector<std::string> items) { return {kind, {}, std::move(items), {}, {}}; }
TicketBlock table(std::vector<TicketCell> header, std::vector<std::vector<TicketCell>> rows) {
  return {TicketBlock::Kind::table, {}, {}, std::move(header), std::move(rows)};
}

// Tags go before entities are decoded, and entities are decoded once: an escaped b tag stays as
// text, and &amp;lt; ends as &lt;. A dropped br leaves no space, so a and b join.
TEST(TicketText, CleansInlineMarkup) {
  struct Row {
    const char* in;
    const char* out;
  } rows[] = {
      {"![diagram](https://x.example/a.png) below", "[image: diagram] below"},
      {R"(<custom data-type="status">Done</custom>)", "Done"},
      {"a<br/>b <B>bold</B>", "ab bold"},
      {"&lt;b&gt; &amp;lt; &quot;q&quot; &#39;s&#39;&nbsp;x", "<b> &lt; \"q\" 's' x"},
      {"see [docs](https://x.example/d)", "see docs (https://x.example/d)"},
      {"  a \t\t b   c  ", "a b c"},
      // A control character the card made visible stays seen.
      {"Run <U+202E>gnp.bat<U+202C> <U+001B>]0;t<U+0007> <u>x</u>", "Run <U+202E>gnp.bat<U+202C> <U+001B>]0;t<U+0007> x"},
  };
  for (const Row& row : rows) EXPECT_EQ(TicketText::clean(row.in), row.out) << row.in;
}

TEST(TicketText, ParagraphsHeadingsAndRules) {
  EXPECT_TRUE(TicketText::blocks("").empty());
  EXPECT_EQ(TicketText::blocks("one"), std::vector<TicketBlock>{paragraph("one")});
  EXPECT_EQ(TicketText::blocks("a\nb"), std::vector<TicketBlock>{paragraph("a\nb")});
  EXPECT_EQ(TicketText::blocks("a\n\nb"), (std::vector<TicketBlock>{paragraph("a"), paragraph("b")}));
  // The rule ends the paragraph and leaves no block of its own.
  EXPECT_EQ(TicketText::blocks("a\n---\nb"), (std::vector<TicketBlock>{paragraph("a"), paragraph("b")}));
  // Seven signs are too many for a heading, and one without a space after it is none either.
  EXPECT_EQ(TicketText::blocks("## Title\n####### seven\n#nospace"),
            (std::vector<TicketBlock>{heading("Title"), paragraph("####### seven\n#nospace")}));
  // A line of only a tag leaves an empty line in its paragraph.
  EXPECT_EQ(TicketText::blocks("a\n<br>\nb"), std::vector<TicketBlock>{paragraph("a\n\nb")});
  // Carriage returns stay, so a "blank" CR line does not end a paragraph.
  EXPECT_EQ(TicketText::blocks("a\r\n\r\nb").size(), 1u);
}

TEST(TicketText, Lists) {
  using K = TicketBlock::Kind;
  // A blank line or another marker style keeps the list going; a change between numbers and
  // bullets starts a new one.
  EXPECT_EQ(TicketText::blocks("1. one\n\n2) two\n- three\n* four"),
            (std::vector<TicketBlock>{list(K::numbered, {"one", "two"}), list(K::bullets, {"three", "four"})}));
  EXPECT_EQ(TicketText::blocks("- a\ntext\n- b"),
            (std::vector<TicketBlock>{list(K::bullets, {"a"}), paragraph("text"), list(K::bullets, {"b"})}));
}

TEST(TicketText, Tables) {
  EXPECT_EQ(TicketText::blocks("| A | B |\n|---|:--:|\n| 1 | x\\|y |"),
            std::vector<TicketBlock>{table({{"A"}, {"B"}}, {{{"1"}, {"x|y"}}})});
  // Without a separator row no row is the header, so A and B are plain cells.
  EXPECT_EQ(TicketText::blocks("| A | B |\n| 1 | 2 |"), std::vector<TicketBlock>{table({}, {{{"A"}, {"B"}}, {{"1"}, {"2"}}})});
  EXPECT_EQ(TicketText::blocks("|---|---|"), std::vector<TicketBlock>{table({}, {})});
  // Only the outermost pipes are taken off; splitting the remaining |a||b| gives five cells, three
  // of them empty.
  EXPECT_EQ(TicketText::blocks("||a||b||"), std::vector<TicketBlock>{table({}, {{{""}, {"a"}, {""}, {"b"}, {""}}})});
  // The tag is dropped from the text, but the cell keeps a mark that it was a status.
  const auto status = TicketText::blocks(R"(| <custom data-type="status">Open</custom> |)");
  EXPECT_EQ(status, std::vector<TicketBlock>{table({}, {{{"Open", true}}})});
}

TEST(TicketText, CodeFences) {
  EXPECT_EQ(TicketText::blocks("intro\n```swift\n  let x = 1\n<b>raw</b>\n```\nafter"),
            (std::vector<TicketBlock>{paragraph("intro"), code("  let x = 1\n<b>raw</b>"), paragraph("after")}));
  // A fence left open runs to the end of the text.
  EXPECT_EQ(TicketText::blocks("```\nrest\nof it"), std::vector<TicketBlock>{code("rest\nof it")});
}

}  // namespace
}  // namespace tovik

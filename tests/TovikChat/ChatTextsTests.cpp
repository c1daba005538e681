// The pure rules of the panel: header texts, tabs, look, following the latest message and
// what a paste or drop offers.

#include <QGuiApplication>
#include <QMimeData>
#include <QUrl>

#include <gtest/gtest.h>

#include "TovikKit/chat/AssistantTabs.h"
#include "TovikKit/chat/ChatHeader.h"
#include "TovikKit/chat/ChatLook.h"
#include "TovikKit/chat/ChatScroll.h"
#include "TovikKit/chat/PastedFiles.h"
#include "TovikKit/session/AssistantProfile.h"

namespace tovik {
namespace {

// Checks the chat panel's rule functions by feeding them literal inputs and comparing the results
// with hand-worked expectations, mostly in tables where each row is one case. Two helpers build
// shared input: one a settings object with two assistants and five chats, the other a transcript
// item of a given kind. Tests on drafts and scrolling run a sequence of calls on one object, so
// there each expectation depends on the calls before it. The clipboard test is the one that sets
// up a Qt application object, and it does so itself, so the tests can run in any order.
TEST(ChatHeaderTexts, TokenCounts) {
  // Pairs sit on both sides of each rounding edge. Below 10k one decimal is kept and a trailing .0
  // dropped, so 1'049 gives 1k and 1'050 gives 1.1k. From 10k thousands are whole and halves go
  // up: 10'500 gives 11k. The unit follows the raw count, not the rounded one, which is why
  // 999'500 reads 1000k and not 1M. Plain printf rounding would miss some rows: 1.25 is exact in
  // binary and "%.1f" would typically print 1.2, not 1.3.
  const std::vector<std::pair<int64_t, std::string>> rows = {
      {0, "0 tokens"},           {1, "1 token"},           {2, "2 tokens"},          {999, "999 tokens"},
      {1'000, "1k tokens"},      {1'049, "1k tokens"},     {1'050, "1.1k tokens"},   {1'234, "1.2k tokens"},
      {9'949, "9.9k tokens"},    {9'950, "10k tokens"},    {10'499, "10k tokens"},   {10'500, "11k tokens"},
      {999'499, "999k tokens"},  {999'500, "1000k tokens"}, {999'999, "1000k tokens"}, {1'000'000, "1M tokens"},
      {1'250'000, "1.3M tokens"}, {12'340'000, "12.3M tokens"}, {-5, "-5 tokens"},
  };
  for (const auto& [count, expected] : rows) EXPECT_EQ(ChatHeader::tokens(count), expected) << count;
}

TEST(ChatHeaderTexts, ModelNames) {
  struct Row {
    std::string backend, model;
    bool personal;
    std::string expected;
  };
  // A model name wins once trimmed, and a blank one falls back to a name for the backend. The
  // personal flag changes the result for claudeCode, but an unknown backend stays "Claude" even
  // with the flag set.
  const std::vector<Row> rows = {
      {"openai", "  llama3  ", false, "llama3"},
      {"openai", " \t ", false, "OpenAI-compatible"},
      {"ollama", "", false, "Ollama"},
      {"claudeCode", "", false, "Claude"},
      {"claudeCode", "", true, "Claude Code"},
      {"antigravity", "", true, "Antigravity"},
      {"mystery", "", true, "Claude"},
      {"", "", false, "Claude"},
  };
  for (const Row& row : rows) {
    AppSettings settings;
    settings.backend = row.backend;
    settings.model = row.model;
    EXPECT_EQ(ChatHeader::model(settings, row.personal), row.expected) << row.backend << "/" << row.model;
  }
}

TEST(ChatHeaderTexts, DetailLine) {
  EXPECT_EQ(ChatHeader::detail(std::nullopt, std::nullopt), "New chat");
  // The words "in this chat" appear when the count stands alone; next to an activity text the
  // count is joined by a middle dot without them.
  EXPECT_EQ(ChatHeader::detail(std::nullopt, 3), "3 tokens in this chat");
  EXPECT_EQ(ChatHeader::detail("thinking\u2026", std::nullopt), "thinking\u2026");
  EXPECT_EQ(ChatHeader::detail("thinking\u2026", 12'000), "thinking\u2026 \u00B7 12k tokens");
}

AppSettings scoutAndQuill() {
  AppSettings settings;
  settings.assistants = {AssistantEntry("scout", "Scout", "", {}, "fox", ""), AssistantEntry("quill", "Quill", "", {}, "owl", "")};
  settings.assistants[0].accent = "teal";
  // Each pair is a chat id and the id of its assistant. The last chat names an assistant that is
  // not in the list, so it must produce no tab.
  settings.sessions = {{"scout", "scout"}, {"quill", "quill"}, {"s2", "scout"}, {"s3", "scout"}, {"gone", "nobody"}};
  settings.activeAssistantID = "scout";
  settings.activeSessionID = "s2";
  return settings;
}

TEST(AssistantTabsList, NamesNumbersAndFlags) {
  const auto tabs = AssistantTabs::tabs(scoutAndQuill(), {"s3"}, {"quill", "s3"}, {{"terminal-1", "Terminal"}},
                                        std::nullopt);
  // Four chats with a known assistant plus one terminal make five. ASSERT stops the test here on a
  // wrong size, because the lines below index into the list.
  ASSERT_EQ(tabs.size(), 5u);
  std::vector<std::string> names;
  for (const auto& tab : tabs) names.push_back(tab.name);
  // Numbers count per assistant, not over the whole row: s2 is the third chat but Scout's second,
  // hence "Scout 2". An assistant's first chat has the bare name, and terminals come after the
  // chats.
  EXPECT_EQ(names, (std::vector<std::string>{"Scout", "Quill", "Scout 2", "Scout 3", "Terminal"}));
  EXPECT_FALSE(tabs[0].closable);
  EXPECT_FALSE(tabs[1].closable);
  EXPECT_TRUE(tabs[2].closable && tabs[2].selected && tabs[2].inFront);
  EXPECT_EQ(tabs[0].avatar, "fox");
  EXPECT_EQ(tabs[0].accent, "teal");
  // s3 is in both id sets passed above, and its label still speaks of waiting only.
  EXPECT_EQ(AssistantTabs::label(tabs[3]), "Scout 3, waiting for your answer");
  EXPECT_EQ(AssistantTabs::label(tabs[1]), "Quill, waiting for your answer");
  EXPECT_TRUE(tabs[4].isTerminal && tabs[4].closable && !tabs[4].selected && tabs[4].accent.empty());
  // Both quill and s3 are waiting behind the chat in front; the earlier tab is returned.
  EXPECT_EQ(AssistantTabs::waitingBehind(tabs)->id, "quill");

  // Closing Scout 2 renumbers Scout 3.
  AppSettings closed = scoutAndQuill();
  // Index 2 is s2, so s3 moves up to that index. Its name is worked out anew from its position
  // while its id stays, so code that must remember a chat has to keep the id and not the name.
  closed.sessions.erase(closed.sessions.begin() + 2);
  const auto after = AssistantTabs::tabs(closed, {}, {}, {}, std::nullopt);
  EXPECT_EQ(after[2].name, "Scout 2");
  EXPECT_EQ(after[2].id, "s3");
}

TEST(AssistantTabsList, ShownTerminalTakesTheSelection) {
  const std::vector<TerminalLabel> labels = {{"terminal-1", "Terminal"}, {"terminal-2", "Terminal 2"}};
  const auto shown = AssistantTabs::tabs(scoutAndQuill(), {"s2"}, {"s2"}, labels, "terminal-2");
  // The two flags part here: selected moves to the terminal on show, while inFront stays with the
  // active chat s2. Index 5 is the second terminal, after four chats and one terminal.
  EXPECT_FALSE(shown[2].selected);
  EXPECT_TRUE(shown[2].inFront);
  EXPECT_TRUE(shown[5].selected);
  EXPECT_EQ(AssistantTabs::label(shown[2]), "Scout 2, waiting for your answer");
  // The chat in front is never the one waiting behind, even hidden by a terminal.
  EXPECT_FALSE(AssistantTabs::waitingBehind(shown));

  // No label has the id terminal-9, so it counts as no terminal shown and the active chat keeps
  // the selection.
  const auto stale = AssistantTabs::tabs(scoutAndQuill(), {}, {}, labels, "terminal-9");
  EXPECT_TRUE(stale[2].selected);
  EXPECT_FALSE(stale[4].selected || stale[5].selected);
}

TEST(AssistantTabsList, DraftsSwapPerChat) {
  TabDrafts drafts;
  // The arguments are the chat being left, the chat being entered and the text now in the field.
  // The text is stored under the first, and the draft stored for the second is returned, or an
  // empty one if there is none.
  std::string draft = drafts.swap("a", "b", "half a thought");
  EXPECT_EQ(draft, "");
  draft = drafts.swap("b", "a", "for b");
  EXPECT_EQ(draft, "half a thought");
  EXPECT_EQ(drafts.saved.at("b"), "for b");
  // Returning a draft also removes it from the store, so the text of the open chat is not held
  // twice.
  EXPECT_FALSE(drafts.saved.contains("a"));
  draft = drafts.swap("a", "b", "");
  EXPECT_EQ(draft, "for b");
  // Leaving with an empty field stores an empty entry, so old text cannot come back.
  EXPECT_EQ(drafts.saved.at("a"), "");
  // Swapping a chat with itself must hand the typed text straight back.
  EXPECT_EQ(drafts.swap("b", "b", "same"), "same");
}

TEST(ChatLookRules, BubbleCorners) {
  using C = std::array<double, 4>;
  // The radius is capped at half the shorter side: min(14, 100 / 2, 20 / 2) = 10.
  EXPECT_EQ(BubbleOutline::corners(BubbleShape::rounded, 14, true, 100, 20), (C{10, 10, 10, 10}));
  EXPECT_EQ(BubbleOutline::corners(BubbleShape::squared, 14, true, 100, 20), (C{3, 3, 3, 3}));
  // At height 40 the cap is 20, so 14 stands. One corner shrinks to 3 for the tail, and the flag
  // decides which one.
  EXPECT_EQ(BubbleOutline::corners(BubbleShape::tailed, 14, true, 100, 40), (C{14, 14, 3, 14}));
  EXPECT_EQ(BubbleOutline::corners(BubbleShape::tailed, 14, false, 100, 40), (C{3, 14, 14, 14}));
  // The tail corner is never larger than the others: with radius 2 it is 2, not 3.
  EXPECT_EQ(BubbleOutline::corners(BubbleShape::tailed, 2, false, 100, 40), (C{2, 2, 2, 2}));
}

TEST(ChatLookRules, BackdropGrainAndLines) {
  const auto grain = Backdrop::grain(300, 200);
  // The same specks at every drawing, so the backdrop never shimmers as it is drawn again.
  EXPECT_EQ(grain, Backdrop::grain(300, 200));
  // Spread evenly: each quarter of the area holds about a quarter of them, at the same
  // density whatever the size.
  std::array<int, 4> quarters{};
  for (const auto& speck : grain) {
    ASSERT_TRUE(speck.x >= 0 && speck.x < 300 && speck.y >= 0 && speck.y < 200);
    // The right half adds 1 and the lower half adds 2, so a speck at (200, 50) lands in quarter 1.
    // The check above keeps specks outside the area from being counted in an edge quarter.
    ++quarters[(speck.x < 150 ? 0 : 1) + (speck.y < 100 ? 0 : 2)];
  }
  for (const int quarter : quarters) {
    // Each quarter must hold between a fifth and three tenths of the specks, which leaves room
    // around the ideal 25%.
    EXPECT_GT(quarter, static_cast<int>(grain.size()) / 5);
    EXPECT_LT(quarter, static_cast<int>(grain.size()) * 3 / 10);
  }
  const double density = static_cast<double>(grain.size()) / (300 * 200);
  // The second area is eight times the first, 480,000 against 60,000, and the density may differ
  // by 2% at most.
  EXPECT_NEAR(static_cast<double>(Backdrop::grain(600, 800).size()) / (600 * 800), density, density * 0.02);
  EXPECT_TRUE(Backdrop::grain(5, 5).empty());
  // Lines start at 0 with a step of 3 and stop before the height, so a height of 0 gives none.
  EXPECT_EQ(Backdrop::lines(10), (std::vector<double>{0, 3, 6, 9}));
  EXPECT_TRUE(Backdrop::lines(0).empty());
}

TEST(ChatLookRules, TypingDotsRestWithReducedMotion) {
  for (double t : {0.0, 0.3, 1.7}) {
    for (int i = 0; i < 3; ++i) {
      EXPECT_DOUBLE_EQ(TypingDots::dot(i, t, true).opacity, 0.45);
      EXPECT_DOUBLE_EQ(TypingDots::dot(i, t, true).lift, 0);
    }
  }
  // Dot 0 must be at its top here, as sin(5t) would be: 5 * pi / 10 = pi / 2.
  const auto peak = TypingDots::dot(0, M_PI / 10, false);
  EXPECT_NEAR(peak.opacity, 1.0, 1e-9);
  EXPECT_NEAR(peak.lift, 3.0, 1e-9);
}

// Items differ in their kind alone, so the expectations below rest on kind and position.
TranscriptItem row(TranscriptItem::Kind kind) { return TranscriptItem("i", std::move(kind), "", false, {}); }

TEST(ChatLookRules, FaceHeadsEachRunOfReplies) {
  const auto user = row(TranscriptItem::User{});
  const auto reply = row(TranscriptItem::Assistant{});
  const auto tool = row(TranscriptItem::Tool{});
  const auto notice = row(TranscriptItem::Notice{});
  // The tool row does not break the run, so the reply at index 3 still belongs to the one begun at
  // index 1. A notice, in the next list, does break it.
  const std::vector<TranscriptItem> a = {user, reply, tool, reply};
  EXPECT_EQ((std::vector<bool>{ChatLook::showsFace(0, a), ChatLook::showsFace(1, a), ChatLook::showsFace(2, a),
                               ChatLook::showsFace(3, a)}),
            (std::vector<bool>{false, true, false, false}));
  const std::vector<TranscriptItem> b = {user, reply, notice, reply};
  EXPECT_TRUE(ChatLook::showsFace(3, b));
  const std::vector<TranscriptItem> c = {tool, reply};
  EXPECT_TRUE(ChatLook::showsFace(1, c));
  // Indexes outside the list, here -1 and the size itself, answer false instead of reading an
  // item.
  EXPECT_FALSE(ChatLook::showsFace(-1, c));
  EXPECT_FALSE(ChatLook::showsFace(2, c));
}

TEST(ChatLookRules, StarterSuggestions) {
  const auto role = [](const std::string& id) {
    for (const auto& t : AssistantRoles::templates()) {
      if (t.id == id) return t.text;
    }
    // An id without a template gives the same input as the rows that have no role.
    return std::string();
  };
  struct Row {
    std::string name, role;
    std::vector<std::string> tools, connections, expected;
  };
  // The question around the name has 27 characters, so 34 x's bring it to 61, which is too long.
  // The next connection then takes its place.
  const std::string long61 = std::string(61 - std::string("What is assigned to me in ?").size(), 'x');
  // The order is fixed and does not follow the tool list: reminders_list is passed before
  // calendar_events, yet its question comes last. General questions fill a short list up to three,
  // as in the communicator row with two of its own and one general; the rows with four specific
  // ones get none.
  const std::vector<Row> rows = {
      {"coder and a short connection", role("coder"), {}, {"Jira"},
       {"What changed in my project lately?", "What is assigned to me in Jira?",
        "Explain how this project is laid out", "Find where a feature is implemented"}},
      {"communicator alone", role("communicator"), {}, {},
       {"What needs my attention today?", "Draft a reply for me to check", "What can you help me with?"}},
      {"tools and a connection", "", {"web_search", "reminders_list", "project_search", "calendar_events"}, {"Jira"},
       {"What is on my calendar today?", "What is assigned to me in Jira?", "What changed in my project lately?",
        "What is on my reminders list?"}},
      {"nothing", "", {}, {},
       {"What can you help me with?", "Summarise what I copied", "Help me write a message"}},
      {"a long connection name is skipped", role("personal"), {}, {long61, "Mail"},
       {"What is assigned to me in Mail?", "What can you help me with?", "Summarise what I copied"}},
  };
  for (const Row& r : rows) EXPECT_EQ(ChatLook::suggestions(r.role, r.tools, r.connections), r.expected) << r.name;
}

TEST(ChatScrollRules, FollowingAndUnseen) {
  ChatScroll scroll;
  // Not measured yet: nothing.
  EXPECT_FALSE(scroll.extentChanged({0, 900}, 0));
  // A report with view height 0 must leave every field at its default, so it cannot pass for a
  // scroll later.
  EXPECT_EQ(scroll, ChatScroll{});
  // Following: a steady top with content below scrolls, also after a big chunk.
  EXPECT_TRUE(scroll.extentChanged({0, 500}, 400));
  // The end is now 1600 below the view, far beyond the 60 point limit, but the top has not moved,
  // so this is growth and not the user scrolling.
  EXPECT_TRUE(scroll.extentChanged({0, 2000}, 400));
  EXPECT_TRUE(scroll.itemsChanged());
  // The user scrolls up (the top moves down): no longer following.
  EXPECT_FALSE(scroll.extentChanged({200, 2200}, 400));
  EXPECT_FALSE(scroll.atBottom);
  // While the user reads further up, new items do not scroll the view; they set unseen instead.
  EXPECT_FALSE(scroll.itemsChanged());
  EXPECT_TRUE(scroll.unseen);
  // Back within 60 points of the end: at the bottom, nothing unseen.
  EXPECT_TRUE(scroll.extentChanged({-1600, 450}, 400));
  EXPECT_TRUE(scroll.atBottom);
  EXPECT_FALSE(scroll.unseen);
  // A jump keeps the last top.
  scroll.atBottom = false;
  scroll.unseen = true;
  scroll.jump();
  // The top of -1600 comes from the last report. It has to survive the jump, because the next
  // report is judged by how far the top moved from it.
  EXPECT_EQ(scroll, (ChatScroll{true, false, -1600}));
  // Reports of zero and zero do not overwrite a real extent.
  EXPECT_EQ(ChatExtent::combined({-10, 300}, {0, 0}), (ChatExtent{-10, 300}));
  EXPECT_EQ(ChatExtent::combined({-10, 300}, {-20, 310}), (ChatExtent{-20, 310}));
}

TEST(PastedItems, FilesWinThenTextThenPicture) {
  // Counts how often the picture is fetched, to prove that it is asked for only when there are
  // neither files nor text.
  int asked = 0;
  const auto picture = [&]() -> std::optional<std::string> {
    ++asked;
    return std::string("\x89PNG");
  };
  const std::vector<std::filesystem::path> two = {"/tmp/a.txt", "/tmp/b.pdf"};
  EXPECT_EQ(PastedFiles::items(two, true, picture),
            (std::vector<PastedFiles::Item>{PastedFiles::File{"/tmp/a.txt"}, PastedFiles::File{"/tmp/b.pdf"}}));
  EXPECT_TRUE(PastedFiles::items({}, true, picture).empty());
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(PastedFiles::items({}, false, picture),
            (std::vector<PastedFiles::Item>{PastedFiles::Data{"\x89PNG", "Pasted image"}}));
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(PastedFiles::items({}, false, [] { return std::optional<std::string>(); }).empty());
}

TEST(PastedItems, ClipboardForms) {
  // Qt keeps a reference to argc and uses argv for as long as the application object lives, so
  // these must outlast this function.
  static int argc = 1;
  static char name[] = "t";
  static char* argv[] = {name, nullptr};
  if (!QGuiApplication::instance()) {
    // Must be set before the application is constructed, since that is when the platform plugin is
    // chosen; offscreen needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    new QGuiApplication(argc, argv);
  }
  struct Row {
    std::string name;
    // Fills an object in place, because QMimeData cannot be copied into the table.
    std::function<void(QMimeData&)> fill;
    // Paste and drop have separate expectations because they differ when text comes along with a
    // picture.
    std::vector<PastedFiles::Item> pasted;
    std::vector<PastedFiles::Item> dropped;
  };
  // Paths are compared after percent-decoding. In the GNOME row %C3%A9 is the UTF-8 form of one
  // letter, while a lone %E9 is not valid UTF-8 and must come through as that single byte, or the
  // path would no longer name the file.
  const std::vector<Row> rows = {
      {"file manager copy (uri list and text)",
       [](QMimeData& m) {
         m.setUrls({QUrl::fromLocalFile("/home/u/a b.txt"), QUrl::fromLocalFile("/home/u/c.png")});
         m.setText("/home/u/a b.txt");
       },
       {PastedFiles::File{"/home/u/a b.txt"}, PastedFiles::File{"/home/u/c.png"}},
       {PastedFiles::File{"/home/u/a b.txt"}, PastedFiles::File{"/home/u/c.png"}}},
      {"GNOME cut is only copied",
       [](QMimeData& m) { m.setData("x-special/gnome-copied-files", "cut\nfile:///home/u/r%C3%A9sum%C3%A9.pdf\n"); },
       {PastedFiles::File{"/home/u/r\u00e9sum\u00e9.pdf"}},
       {PastedFiles::File{"/home/u/r\u00e9sum\u00e9.pdf"}}},
      {"a name that is not UTF-8 keeps its bytes",
       [](QMimeData& m) { m.setData("text/uri-list", "file:///home/u/caf%E9.txt\r\n"); },
       {PastedFiles::File{"/home/u/caf\xe9.txt"}},
       {PastedFiles::File{"/home/u/caf\xe9.txt"}}},
      {"picture alone", [](QMimeData& m) { m.setData("image/png", "PNGBYTES"); },
       {PastedFiles::Data{"PNGBYTES", "Pasted image"}}, {PastedFiles::Data{"PNGBYTES", "Pasted image"}}},
      {"TIFF when there is no PNG", [](QMimeData& m) { m.setData("image/tiff", "TIFF"); },
       {PastedFiles::Data{"TIFF", "Pasted image"}}, {PastedFiles::Data{"TIFF", "Pasted image"}}},
      {"text with a picture is text",
       [](QMimeData& m) {
         m.setText("hello");
         // The text keeps a paste from offering this picture, but a drop still takes it.
         m.setData("image/png", "PNGBYTES");
       },
       {}, {PastedFiles::Data{"PNGBYTES", "Pasted image"}}},
      {"a web link pastes as its text, and a drop does not fall back to the picture",
       [](QMimeData& m) {
         // A web address is no local file, so it yields no File item, yet its presence also keeps
         // the picture below from being offered.
         m.setUrls({QUrl("https://example.com/cat.png")});
         m.setData("image/png", "PNGBYTES");
       },
       {}, {}},
  };
  for (const Row& r : rows) {
    QMimeData mime;
    r.fill(mime);
    EXPECT_EQ(PastedFiles::items(mime), r.pasted) << r.name;
    EXPECT_EQ(PastedFiles::dropped(mime), r.dropped) << r.name;
    // This holds for the web link row too, where the drop yields nothing, so a true answer does
    // not promise any items.
    EXPECT_TRUE(PastedFiles::mayDrop(mime)) << r.name;
  }
  QMimeData textOnly;
  textOnly.setText("just words");
  EXPECT_FALSE(PastedFiles::mayDrop(textOnly));
}

}  // namespace
}  // namespace tovik

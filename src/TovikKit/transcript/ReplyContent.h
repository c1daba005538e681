#pragma once
// What an assistant's bubble shows, worked out from the reply's whole text on every change:
// the usage line taken out (a half-written one hidden while the reply streams), the shown
// files taken out, the rest cut at code fences into prose and code blocks, prose read as
// markdown (md4c) into paragraphs, list items, headings, quotes and tables of styled inline
// runs, and the in-app links laid over every run. Also the "Found" items of the usage line.
// Pure functions apart from the existence questions asked through the link context; safe
// from any thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "MemoryKit/MemoryItem.h"
#include "TovikKit/transcript/ChatLinks.h"
#include "TovikKit/transcript/ReplyFiles.h"
#include "TovikKit/transcript/TranscriptItem.h"

namespace tovik {
class LinkSpanCache;
}

namespace tovik::ReplyContent {

// Inline marks of a run; any combination.
enum Style : unsigned {
  plain = 0,
  strong = 1u << 0,
  emphasis = 1u << 1,
  code = 1u << 2,
  strikethrough = 1u << 3,
};

// A stretch of text with one style and at most one in-app link address.
struct Run {
  std::string text;
  unsigned style = plain;
  // A "tovik-link" address; empty when the run is no link.
  std::string link;
  bool operator==(const Run&) const = default;
};
using Runs = std::vector<Run>;

// One line-level piece of prose.
struct Paragraph {
  enum class Kind { text, heading, bullet, numbered, quote, code, rule };
  Kind kind = Kind::text;
  // Heading level 1 to 6; for list items and paragraphs inside lists, the list depth (1 is
  // the outermost); 0 otherwise.
  int level = 0;
  // The number shown before a numbered item.
  int64_t number = 0;
  Runs runs;
  bool operator==(const Paragraph&) const = default;
};

struct Table {
  enum class Align { normal, left, center, right };
  // The first row is the header.
  std::vector<std::vector<Runs>> rows;
  // One per column of the header.
  std::vector<Align> align;
  bool operator==(const Table&) const = default;
};

using Piece = std::variant<Paragraph, Table>;

struct Block {
  enum class Kind { prose, code };
  Kind kind = Kind::prose;
  // Prose: its pieces in order. Code: one text paragraph holding the code exactly as typed
  // (split into runs only by links).
  std::vector<Piece> pieces;
  bool operator==(const Block&) const = default;
};

// What linking needs to know: whether ticket keys count, the project roots and home folder
// paths are resolved against, and the existence test (the shared PathChecks in the app).
struct LinkContext {
  bool tickets = false;
  std::vector<std::string> roots;
  std::string home;
  ChatLinks::ExistsTest exists;
  // Where the links found are kept; none searches every text.
  std::shared_ptr<LinkSpanCache> kept;
};

struct Reply {
  std::vector<Block> blocks;
  std::vector<ReplyFiles::Shown> files;
  // The memory items the usage line names, in order.
  std::vector<std::string> used;
  bool operator==(const Reply&) const = default;
};

// The blocks of a text: lines whose text after spaces and tabs begins with "```" (and holds
// no other backtick after that run) toggle between prose and code and are dropped; prose is trimmed of white space, code kept as
// typed; blank blocks are left out; a fence still open at the end keeps its rest as code.
struct RawBlock {
  Block::Kind kind = Block::Kind::prose;
  std::string text;
  bool operator==(const RawBlock&) const = default;
};
std::vector<RawBlock> fenced(std::string_view text);

// Reads prose as markdown: links show their address (alone when it is the label, else after
// the label in parentheses) and carry no link; raw HTML stays text; single line breaks are
// kept. Text that cannot be read comes back as one plain paragraph.
std::vector<Piece> markdown(std::string_view prose);

// Lays the in-app links found in the runs' joined text over them, cutting runs where a
// link starts or ends.
Runs linked(const Runs& runs, const LinkContext& context);

// Links over every run of the pieces.
void link(std::vector<Piece>& pieces, const LinkContext& context);

// Outside text as the chat shows it and tells screen readers: control characters and
// bidirectional overrides made visible signs (text::visibleControls), so that what is shown,
// heard and copied is what the text holds. Every reply and message passes here through
// build(), plainText() and spoken(); cards and tool rows take their words from it too.
std::string shown(std::string_view text);

// The whole pipeline for a reply's text; `done` is false while the reply streams.
Reply build(std::string_view text, bool done, const LinkContext& context);

// Prose cut where markdown read in parts reads as it does whole (never where the prose
// defines link references): before a line that follows a blank line and can continue nothing
// above it (it is not indented and is no list item), before each bullet item at the margin,
// and before each later item of a numbered list at the margin while its items are numbered as
// they are read (no cut before an item stands where two blank lines in a row follow it before
// a paragraph after a blank line). The parts joined are the prose.
std::vector<std::string_view> paragraphsApart(std::string_view prose);
// Where paragraphsApart stood after the whole lines of a text it read (those a line break
// ends), so that a text growing at its end is read on from there, not from its start.
struct Apart {
  // Where the first line not read for good begins.
  size_t at = 0;
  // Where the parts begin; the first `kept` stay (a paragraph after a blank line ended every
  // list there), the rest go again at two blank lines in a row.
  std::vector<size_t> starts{0};
  size_t kept = 1;
  // Blank lines in a row just read.
  int blanks = 0;
  // The numbered list open at the margin (its delimiter, 0 for none), the number its next
  // item is read as while each was written as it is read, and its items' text indent.
  char list = 0;
  std::optional<int64_t> next;
  size_t inside = 0;
  // Delimiters of items that may have begun a list this count does not follow.
  std::string unsure;
};
// As paragraphsApart(prose), reading only the lines from `read.at` on; then `read` holds
// where this text's whole lines end (a fresh Apart reads the text from its start).
// Requires: `prose` begins with the first `read.at` bytes of the text `read` was read from.
std::vector<std::string_view> paragraphsApart(std::string_view prose, Apart& read);

// The blocks of an earlier build by their source, so that a streaming reply builds again
// only the blocks a chunk changed, and of a changed prose block only the parts it changed.
struct BuiltBlocks {
  struct Part {
    std::string source;
    std::vector<Piece> pieces;
    // A part that grows as one paragraph is read in stretches cut at spaces, each read once:
    // where the stretches read for good end in `source`, how much of `pieces` they make (the
    // spaces after them included: whole pieces, of the last of them whole runs, of the last
    // run bytes), and the marks they leave open that later text could still close.
    size_t settled = 0;
    size_t settledPieces = 0;
    size_t settledRuns = 0;
    size_t settledBytes = 0;
    std::string open;
  };
  std::vector<RawBlock> raw;
  // The blocks; one read in parts holds only its kind (its parts hold its pieces).
  std::vector<Block> blocks;
  // Per block: a prose block's parts (see paragraphsApart); empty for code and for prose read
  // whole.
  std::vector<std::vector<Part>> parts;
  // Per block: how far its lines were read in parts for good (see Apart).
  std::vector<Apart> apart;
  // What the search for shown files read for good.
  ReplyFiles::Progress files;
  // Per block: how many of its first pieces were taken over unchanged from the build before,
  // as that build's same block (what a view showing that build shows already).
  std::vector<size_t> same;
};
// As build(), reusing from `earlier` each block whose source is unchanged while the reply
// streams, and each unchanged part of a prose block (a finished reply is built whole, so
// links reflect the files at its end); a part that only grew reads only what follows its
// last stretch read for good, where nothing before can change. Then `earlier` holds this
// build's blocks.
Reply build(std::string_view text, bool done, const LinkContext& context, BuiltBlocks& earlier);
// As above; with `changedOnly`, each block's pieces leave out the first `earlier.same` of that
// block once built (a streamed piece costs no copy of what stayed).
Reply build(std::string_view text, bool done, const LinkContext& context, BuiltBlocks& earlier, bool changedOnly);
// All the pieces of a block of the last build.
std::vector<Piece> piecesOf(const BuiltBlocks& built, size_t block);

// The real location of a picture or PDF a reply names, when it may be shown and opened:
// something is there (asked through `exists`), and its real location (links resolved) is a
// document inside the real home folder or a real project root. None for anything else.
std::optional<std::string> shownOnDisk(const std::string& path, const LinkContext& context);

// The words of a reply as the screen shows them, for a screen reader: marks and fences gone,
// one line per paragraph, table cells apart. Reads the whole text; bound it first.
std::string spoken(std::string_view text);

// A user's message: the text as typed, with its links.
Runs plainText(std::string_view text, const LinkContext& context);

// True while `item` is the reply that is still arriving: the chat runs and the item is the
// chat's last item (a tool item after it means the reply is finished).
bool isStreaming(const TranscriptItem& item, const std::vector<TranscriptItem>& items, bool running);

// The items of the usage line that the lookup finds (it answers for the active assistant),
// in order, at most kFoundLimit.
inline constexpr size_t kFoundLimit = 4;
std::vector<MemoryItem> found(const std::vector<std::string>& ids,
                              const std::function<std::optional<MemoryItem>(const std::string&)>& lookup);

// The key of a found item opened in place under a reply: "<reply id>/<item id>".
std::string foundKey(std::string_view reply, std::string_view item);

// The runs' text joined.
std::string textOf(const Runs& runs);

}  // namespace tovik::ReplyContent

#pragma once
// A ticket description's markup (markdown headings, lists, pipe tables, fenced code, images
// and links, tags, status lozenges, character entities) turned into display blocks.
// Pure functions; thread-safe.

#include <string>
#include <string_view>
#include <vector>

namespace tovik {

struct TicketCell {
  std::string text;       // cleaned
  bool isStatus = false;  // the raw cell was a status lozenge, drawn as a capsule
  bool operator==(const TicketCell&) const = default;
};

struct TicketBlock {
  enum class Kind { heading, paragraph, bullets, numbered, table, code };
  Kind kind = Kind::paragraph;
  std::string text;                            // heading, paragraph, code
  std::vector<std::string> items;              // bullets, numbered
  std::vector<TicketCell> header;              // table; empty without a header separator
  std::vector<std::vector<TicketCell>> rows;   // table
  bool operator==(const TicketBlock&) const = default;
};

namespace TicketText {

// Cleans the inline markup of one line.
std::string clean(std::string_view text);
// Splits a whole description into blocks.
std::vector<TicketBlock> blocks(std::string_view text);

}  // namespace TicketText

}  // namespace tovik

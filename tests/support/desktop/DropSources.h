#pragma once
// The drag sources every widget that takes other programs' drops through DropOffers is tried
// with: one that hands over its file list (or text, for a text field), one that never
// answers, one that never stops sending, and one whose list (or text) is over the limit.
// Header only; link xcb (HostileX.h).

#include <QImage>

#include <algorithm>
#include <string>
#include <vector>

#include "TovikKit/looks/ClipboardOffers.h"
#include "TovikKit/looks/DropOffers.h"
#include "support/desktop/HostileX.h"

namespace tovik::test {

struct DropSourceCase {
  const char* name;
  DragSource::Answer answer;
  std::string list;  // what the source hands over when it answers at once (text, for a field)
  const char* said;  // the sentence the drop ends with; null when its files are taken
};

// `good` is the "text/uri-list" an answering source hands over.
inline std::vector<DropSourceCase> dropSources(const std::string& good) {
  std::string oversized;
  const std::string line = "file:///nowhere/never-kept.txt\r\n";
  while (oversized.size() <= DropOffers::kListLimit) oversized += line;
  // No row says what the row before it said, so each row's sentence is seen to come.
  return {
      {"answers", DragSource::Answer::bytes, good, nullptr},
      {"never stops sending", DragSource::Answer::endless, {}, DropOffers::kTooLarge},
      {"never answers", DragSource::Answer::never, {}, DropOffers::kNoAnswer},
      {"too large", DragSource::Answer::bytes, oversized, DropOffers::kTooLarge},
  };
}

// The same sources over a text field, which reads a drop's text: `good` is the text an
// answering source hands over; the too large one hands over text just over what a field reads.
inline std::vector<DropSourceCase> fieldDropSources(const std::string& good) {
  std::vector<DropSourceCase> rows = dropSources(good);
  rows.back().list = std::string(ClipboardOffers::kLimit + 1, 'a');
  return rows;
}

// Whether anything was drawn anew within two pixels of column `x` between two grabs of the
// same view: where a drop caret shows while a drag is over a field.
inline bool drawnNearColumn(const QImage& before, const QImage& after, int x) {
  for (int y = 0; y < before.height(); ++y) {
    for (int column = std::max(0, x - 2); column <= x + 2 && column < before.width(); ++column) {
      if (before.pixel(column, y) != after.pixel(column, y)) return true;
    }
  }
  return false;
}

}  // namespace tovik::test

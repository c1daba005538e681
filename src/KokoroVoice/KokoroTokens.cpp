/*
 * Turns phoneme text into lists of integer ids by looking up each character's UTF-8 form in a
 * fixed table. Both public functions start from the same full id list and part ways past the
 * limit: ids drops the rest, pieces goes on cutting until the list is used up. The cuts are made
 * on ids, not on text, so unknown characters take no room in a piece.
 */
#include "KokoroVoice/KokoroTokens.h"

#include <string>
#include <unordered_map>

#include "AssistantCore/Text.h"

namespace tovik::KokoroTokens {

namespace {

// The lead byte carries the length and the top bits, each later byte six more: 0x2014 gives E2 80
// 94.
std::string utf8(char32_t c) {
  std::string out;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
  return out;
}

// The model's symbol table: code point and id.
constexpr std::pair<char32_t, int64_t> kVocabulary[] = {
    {0x3B, 1},    {0x3A, 2},    {0x2C, 3},    {0x2E, 4},    {0x21, 5},    {0x3F, 6},    {0x2014, 9},
    {0x2026, 10}, {0x22, 11},   {0x28, 12},   {0x29, 13},   {0x201C, 14}, {0x201D, 15}, {0x20, 16},
    {0x303, 17},  {0x2A3, 18},  {0x2A5, 19},  {0x2A6, 20},  {0x2A8, 21},  {0x1D5D, 22}, {0xAB67, 23},
    {0x41, 24},   {0x49, 25},   {0x4F, 31},   {0x51, 33},   {0x53, 35},   {0x54, 36},   {0x57, 39},
    {0x59, 41},   {0x1D4A, 42}, {0x61, 43},   {0x62, 44},   {0x63, 45},   {0x64, 46},   {0x65, 47},
    {0x66, 48},   {0x68, 50},   {0x69, 51},   {0x6A, 52},   {0x6B, 53},   {0x6C, 54},   {0x6D, 55},
    {0x6E, 56},   {0x6F, 57},   {0x70, 58},   {0x71, 59},   {0x72, 60},   {0x73, 61},   {0x74, 62},
    {0x75, 63},   {0x76, 64},   {0x77, 65},   {0x78, 66},   {0x79, 67},   {0x7A, 68},   {0x251, 69},
    {0x250, 70},  {0x252, 71},  {0xE6, 72},   {0x3B2, 75},  {0x254, 76},  {0x255, 77},  {0xE7, 78},
    {0x256, 80},  {0xF0, 81},   {0x2A4, 82},  {0x259, 83},  {0x25A, 85},  {0x25B, 86},  {0x25C, 87},
    {0x25F, 90},  {0x261, 92},  {0x265, 99},  {0x268, 101}, {0x26A, 102}, {0x29D, 103}, {0x26F, 110},
    {0x270, 111}, {0x14B, 112}, {0x273, 113}, {0x272, 114}, {0x274, 115}, {0xF8, 116},  {0x278, 118},
    {0x3B8, 119}, {0x153, 120}, {0x279, 123}, {0x27E, 125}, {0x27B, 126}, {0x281, 128}, {0x27D, 129},
    {0x282, 130}, {0x283, 131}, {0x288, 132}, {0x2A7, 133}, {0x28A, 135}, {0x28B, 136}, {0x28C, 138},
    {0x263, 139}, {0x264, 140}, {0x3C7, 142}, {0x28E, 143}, {0x292, 147}, {0x294, 148}, {0x2C8, 156},
    {0x2CC, 157}, {0x2D0, 158}, {0x2B0, 162}, {0x2B2, 164}, {0x2193, 169}, {0x2192, 171}, {0x2197, 172},
    {0x2198, 173}, {0x1D7B, 177},
};
// Stops the build when a row is lost or added by mistake; a wrong id goes unnoticed.
static_assert(std::size(kVocabulary) == 114);

// Built on the first call and never freed, so the reference stays valid even while other statics
// are destroyed at exit.
const std::unordered_map<std::string, int64_t>& table() {
  static const auto* t = [] {
    auto* m = new std::unordered_map<std::string, int64_t>();
    for (auto [c, id] : kVocabulary) m->emplace(utf8(c), id);
    return m;
  }();
  return *t;
}

// Tied to the rows above: 1 to 6 are ; : , . ! ? and 9 and 10 the long dash and the ellipsis.
bool isPause(int64_t id) { return (id >= 1 && id <= 6) || id == 9 || id == 10; }

std::vector<int64_t> allIDs(std::string_view phonemes) {
  const auto& t = table();
  std::vector<int64_t> out;
  for (const auto& c : text::characters(phonemes)) {
    if (auto it = t.find(c); it != t.end()) out.push_back(it->second);
  }
  return out;
}

}  // namespace

std::vector<int64_t> ids(std::string_view phonemes) {
  auto out = allIDs(phonemes);
  if (out.size() >= kLimit + 1) out.resize(kLimit);
  return out;
}

std::vector<std::vector<int64_t>> pieces(std::string_view phonemes) {
  const auto all = allIDs(phonemes);
  const size_t count = all.size();
  std::vector<std::vector<int64_t>> out;
  size_t start = 0;
  while (start < count) {
    size_t end = count;
    if (count - start >= kLimit + 1) {
      end = start + kLimit;
      bool found = false;
      // Searches backward from the last id that fits, for the longest piece that ends in a pause.
      // With 600 ids and that pause at index 400, end is 401: the pause stays in the first piece
      // and 199 ids remain.
      for (size_t p = start + kLimit; p-- > start;) {
        if (isPause(all[p])) {
          end = p + 1;
          found = true;
          break;
        }
      }
      if (!found) {
        for (size_t p = start + kLimit; p-- > start;) {
          if (all[p] == kSpaceID) {
            end = p + 1;
            break;
          }
        }
      }
    }
    std::vector<int64_t> piece(all.begin() + static_cast<std::ptrdiff_t>(start),
                               all.begin() + static_cast<std::ptrdiff_t>(end));
    while (!piece.empty() && piece.back() == kSpaceID) piece.pop_back();
    // A piece of nothing but spaces has been trimmed to empty and is dropped.
    if (!piece.empty()) out.push_back(std::move(piece));
    // Moves on from the untrimmed end, which is past the old start in every case, so the loop
    // finishes.
    start = end;
    while (start < count && all[start] == kSpaceID) ++start;
  }
  return out;
}

}  // namespace tovik::KokoroTokens

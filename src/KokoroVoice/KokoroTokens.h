#pragma once
// Maps a phoneme string to the speech model's token ids and cuts long id lists into pieces
// of at most 509 ids, after the last pause that fits, else the last space, else at the limit.
// Stateless apart from tables built once; thread-safe.

#include <cstdint>
#include <string_view>
#include <vector>

namespace tovik::KokoroTokens {

inline constexpr size_t kLimit = 509;
inline constexpr int64_t kSpaceID = 16;

// The ids of the phoneme string (unknown characters skipped), cut to the first 509.
std::vector<int64_t> ids(std::string_view phonemes);
// The ids of the whole string in pieces of 1 to 509 ids; none for an empty result.
std::vector<std::vector<int64_t>> pieces(std::string_view phonemes);

}  // namespace tovik::KokoroTokens

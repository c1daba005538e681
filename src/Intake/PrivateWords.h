#pragma once
// The short texts the chat window and the memory window show for private files.

#include <optional>
#include <string>
#include <string_view>

namespace tovik::PrivateWords {

inline constexpr std::string_view badge = "Private \u00B7 Tovik won't read it";
inline constexpr std::string_view shownHere = "shown from your memory; Tovik won't read it";

// The note beside a private file waiting to be sent: what it looks like (a kind's phrase,
// when one was found) and whether it goes into memory.
std::string waiting(std::string_view name, const std::optional<std::string>& looksLike, bool remembered);

}  // namespace tovik::PrivateWords

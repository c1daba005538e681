#pragma once
// DuckDuckGo: knows the search engine's plain HTML results page. Builds the page's address
// for a query and reads a page into SearchResult records (titles and snippets as plain
// text, addresses freed from the engine's redirect links). No network access; pure and
// thread-safe.

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "BuiltinTools/EverydayInterfaces.h"

namespace tovik::DuckDuckGo {

// The engine's results page and its own domain.
inline constexpr std::string_view kResultsPage = "https://html.duckduckgo.com/html/";
inline constexpr std::string_view kDomain = "duckduckgo.com";

struct Outcome {
  enum class Kind { results, noResults, unrecognized };
  Kind kind = Kind::unrecognized;
  std::vector<SearchResult> results;  // one or more for `results`, in page order
  bool operator==(const Outcome&) const = default;
};

// The results page address: `page` with "?q=" and the query percent-encoded (letters,
// digits and "-._~" as they are; a space becomes %20).
std::string searchURL(std::string_view query, std::string_view page = kResultsPage);

// Reads a results page. Never fails.
Outcome parse(std::string_view html);

}  // namespace tovik::DuckDuckGo

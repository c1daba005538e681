#pragma once
// The two text steps before the natural voice speaks a sentence: the user's respellings put
// in, and the sentence cut at its pauses into pieces synthesized one after another. Pure
// functions; thread-safe.

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tovik::SpokenWords {

// The text with every whole-word, case-insensitive occurrence of a table word replaced by
// its respelling, inserted exactly as stored. Longer words go first; a word matches only
// where no letter or digit stands right before or after it. Empty words are skipped.
std::string respelled(std::string_view text, const std::map<std::string, std::string>& pronunciations);

// The text cut into pieces: a text under 61 characters is its own only piece (the empty
// text gives one empty piece); a longer one is cut after a comma, semicolon, colon, em or
// en dash that a plain space follows, when the piece so far and the rest each hold at least
// 24 characters. Pieces are trimmed of spaces and tabs; empty ones are dropped.
std::vector<std::string> pieces(std::string_view text);

}  // namespace tovik::SpokenWords

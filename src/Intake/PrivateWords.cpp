/*
 * Joins the quoted file name, a sentence on what it looks like or that it is private, and an
 * ending chosen by `remembered`.
 */
#include "Intake/PrivateWords.h"

namespace tovik::PrivateWords {

std::string waiting(std::string_view name, const std::optional<std::string>& looksLike, bool remembered) {
  std::string note = "\"" + std::string(name) + "\"";
  note += looksLike ? " looks like " + *looksLike + "." : std::string(" is kept private.");
  note += remembered ? " It goes into your memory, and Tovik won't read it." : " Tovik won't read it.";
  return note;
}

}  // namespace tovik::PrivateWords

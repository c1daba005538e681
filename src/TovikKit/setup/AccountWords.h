#pragma once
// AccountWords: the account pane's storage line, "<used> of <allowed>", each amount counted
// 1,024 bytes to the kilobyte: bytes, then KB without decimals, MB with one, GB and up with
// two, trailing zeros dropped; nothing at all reads "Zero KB". Pure; safe from any thread.

#include <cstdint>
#include <string>

namespace tovik::AccountWords {

std::string amount(int64_t bytes);
std::string storage(int64_t used, int64_t allowed);

}  // namespace tovik::AccountWords

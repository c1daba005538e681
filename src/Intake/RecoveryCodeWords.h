#pragma once
// The fixed texts of the sheet that shows the user the memory's recovery code (the memory
// key written out), in the order the sheet shows them: title, afterMoving (only right after
// the memory was moved), promise, when, keep, warning, notABackup, and confirm as the label
// of the switch the user turns on.

#include <string_view>

namespace tovik::RecoveryCodeWords {

inline constexpr std::string_view title = "Your memory key";
inline constexpr std::string_view promise =
    "Your memory is locked with a key. This is that key, written out. Unless you let Tovik keep it, Tovik does "
    "not have it.";
inline constexpr std::string_view when =
    "You need it to open your memory on a new device, or from a folder you keep it in yourself.";
inline constexpr std::string_view keep =
    "Keep it somewhere safe, such as a password manager, or printed and put away.";
inline constexpr std::string_view warning =
    "Whoever has this key and your memory's files can read all of it. Do not share it or send it to anyone.";
inline constexpr std::string_view notABackup =
    "The key opens your memory. It does not bring back a memory that was deleted: backups do that.";
inline constexpr std::string_view confirm = "I have saved my memory key";
inline constexpr std::string_view afterMoving =
    "Your memory is now in a folder your other devices can reach. Each of them will ask for this key once.";
// Seconds after which the sheet covers the shown code again.
inline constexpr double coveredAfter = 60.0;

}  // namespace tovik::RecoveryCodeWords

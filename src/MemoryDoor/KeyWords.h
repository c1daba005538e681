/*
 * Holds fixed English sentences and short labels as compile-time string views, followed by small
 * functions that check the typed end of a code and format progress figures. Nothing here decides
 * which text is shown or carries out what a text promises, so a change in how the key is kept or
 * deleted needs the matching wording changed by hand. Long texts are built from adjacent literals,
 * which the compiler joins with nothing between them, so each piece but the last must end in a
 * space.
 */
#pragma once
// KeyWords: the user-facing texts of the memory key's flows, in one place, and the small
// helpers around them. Constants and pure functions; thread-safe.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace tovik::KeyWords {

inline constexpr std::string_view title = "Your recovery code";
inline constexpr std::string_view promise =
    "This code opens your memory. Tovik does not keep it, so we cannot open your memory, and we cannot get it back "
    "for you.";
// Speaks of a copy that is still to be deleted, where promise says there is none; using one in
// place of the other would tell the user something untrue.
inline constexpr std::string_view promiseForgetting =
    "This code opens your memory. Once Tovik's copy is deleted, Tovik cannot open your memory, and cannot get the "
    "code back for you.";
inline constexpr std::string_view keep =
    "Keep it in a password manager or on paper. You need it only to open your memory on a new device.";
inline constexpr std::string_view beforeSync =
    "Your memory is ready to go to your account. First, save its recovery code: Tovik does not keep it, so Tovik "
    "cannot open your memory.";
// The "four" here is the 4 that lastFour cuts to, so the two change together. Case and "-" need no
// mention, as matchesLastFour ignores both in what is typed.
inline constexpr std::string_view checkPrompt = "To go on, type the last four characters of the code.";
inline constexpr std::string_view letTovikKeep = "Let Tovik keep it instead";
inline constexpr std::string_view consentTitle = "Let Tovik keep your key?";
inline constexpr std::string_view consentIntro =
    "Tovik keeps a copy of your key, so your memory is never lost: if you lose your devices or your recovery code, "
    "signing in brings it all back. A new device needs only a sign-in. What this means:";
// The size is written out: a fourth point needs it raised, while a comma lost between two points
// would join them and leave the last entry empty without a compile error.
inline constexpr std::array<std::string_view, 3> consentPoints = {
    "Your key is stored on Tovik's servers, so Tovik is able to open your memory. We would do so only to run the "
    "service, to help you when you ask, or when the law requires it.",
    "If Tovik's servers were ever broken into, your memory could be read.",
    "Anyone who can sign in to your Tovik account will see everything in it.",
};
inline constexpr std::string_view consentInReturn =
    "You can take this back at any time in Settings, and Tovik's copy is then deleted.";
inline constexpr std::string_view keepItMyself = "Keep it myself";
inline constexpr std::string_view letTovikKeepConfirm = "Let Tovik keep it";
inline constexpr std::string_view forgetTitle = "Delete Tovik's copy of your key?";
inline constexpr std::string_view forgetAsk =
    "You will need your recovery code to open your memory on a new device. Make sure you have it before you go on.";
inline constexpr std::string_view mayHaveBeenCopied =
    "A key we kept could have been copied while we had it. Changing your key is coming.";
inline constexpr std::string_view typeCode =
    "Type your recovery code to open it here. It was shown when the memory first went to your account, and any "
    "device that has the memory can show it again.";
// Reads right for both cases that MemoryAccess reports as Kind::wrongCode: text that is no
// recovery code, and a proper code that belongs to another memory.
inline constexpr std::string_view wrongCode = "That code does not open this memory. Check it and try again.";
inline constexpr std::string_view offline = "Tovik could not be reached. Try again when you are online.";
inline constexpr std::string_view welcomeBack = "Welcome back";
inline constexpr std::string_view holdsMemory =
    "Your account already holds a memory. Bring it to this device, or start fresh.";
inline constexpr std::string_view recover = "Recover my memory";
inline constexpr std::string_view recoverDetail =
    "Type your recovery code, and your notes, files and Toviks come back here.";
inline constexpr std::string_view startFresh = "Start fresh";
inline constexpr std::string_view startFreshDetail =
    "The memory in your account is replaced. What is on this device stays, and becomes your memory there.";
// Says in stronger words what startFreshDetail says mildly; both state that what is on this device
// stays, so they have to agree.
inline constexpr std::string_view startFreshWarning =
    "This deletes the memory in your account for good, and nobody can bring it back. What is on this device stays.";
inline constexpr std::string_view startFreshConfirm = "Delete it and start fresh";
// The escape is one ellipsis character, which takes three bytes in UTF-8: size() counts bytes, not
// the characters on screen.
inline constexpr std::string_view bringingBack = "Bringing back your memory\u2026";
inline constexpr std::string_view bringingDetail =
    "Your notes, files and Toviks are coming from your account. Keep Tovik open until it is done.";
// While a join adds this computer's notes to the account's memory, and while the sync sends them.
inline constexpr std::string_view joiningDetail =
    "Your notes on this computer are being added to the memory from your account. Keep Tovik open until it is done.";
inline constexpr std::string_view sendingDetail =
    "Your notes from this computer are going to your account. Keep Tovik open until it is done.";
inline constexpr std::string_view newMemoryTitle = "Your new memory";
inline constexpr std::string_view recoverOrStartNew = "Recover or start a new memory\u2026";
inline constexpr std::string_view waitsInSettings = "Your memory is waiting: recover it, or start a new one.";
inline constexpr std::string_view notNow = "Not now";
inline constexpr std::string_view settingTitle = "Let Tovik keep my key";
// settingOn and settingOff describe the two states of one choice, each naming its price, so an
// edit to one usually calls for the other.
inline constexpr std::string_view settingOn =
    "Tovik keeps your key: a new device needs only a sign-in, and Tovik is able to open your memory.";
inline constexpr std::string_view settingOff =
    "Tovik does not keep your key, so it cannot open your memory. A new device asks for your recovery code.";

// The code's last four characters once its "-" are removed (all of it when shorter).
std::string lastFour(std::string_view code);
// Whether the typed text, upper-cased and without white space and "-", is exactly lastFour.
bool matchesLastFour(std::string_view typed, std::string_view code);
// "1 thing so far", "N things so far".
std::string arrived(int64_t count);
// The floor of the fraction × 100, then "%".
std::string percent(double fraction);

}  // namespace tovik::KeyWords

#pragma once
// The user-facing words of voice input: one sentence, and where the user can act on it one
// link, for every notice of the voice controller; and the names of the two speech
// recognizers the settings offer. Pure functions; thread-safe.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "VoiceCore/VoiceTypes.h"

namespace tovik {

// The recognizers as the settings store them ("apple" is the built-in one).
enum class SpeechRecognizerKind { apple, whisper };

namespace VoiceMessages {

// The sentence and link for a notice. Never fails.
VoiceMessage message(const VoiceNotice& notice);
// What the chat and the voice pane say when the natural voice's files are damaged.
std::string naturalVoiceDamaged();

// The command line that opens the link's settings, or none where there is nothing to open:
// `appSettings` (the chat window opens its own settings window) and `speechPrivacy`. The
// microphone's link opens the sound settings of GNOME's control centre; the caller runs it
// only when that program is installed (`settingsCommandAvailable`).
std::optional<std::vector<std::string>> settingsCommand(VoiceLink link);
// Whether the program of a settings command can be found on the search path.
bool settingsCommandAvailable(std::span<const std::string> command);

}  // namespace VoiceMessages

namespace SpeechRecognizers {

// Every kind, in the order the settings list them.
std::span<const SpeechRecognizerKind> allCases();
// The stored text ("apple", "whisper"); also the kind's id.
std::string_view rawValue(SpeechRecognizerKind kind);
// "Built-in" or "Whisper".
std::string_view displayName(SpeechRecognizerKind kind);
// The kind stored as exactly this text, or none.
std::optional<SpeechRecognizerKind> fromRawValue(std::string_view raw);

}  // namespace SpeechRecognizers

}  // namespace tovik

#pragma once
// Voice permissions on Linux: the desktop asks no permission for the microphone or for
// speech recognition (which runs on the device), so there is nothing to request. What a
// person can meet instead is a microphone that is missing or cannot be opened; the notices
// for that (`noMicrophone`, `microphoneDenied`) send them to the desktop's sound settings.
//
// | need                | on Linux                    | when it fails                                   |
// |---------------------|-----------------------------|-------------------------------------------------|
// | microphone          | no permission; an input     | `LiveMicrophone::start` gives `noMicrophone`;   |
// |                     | device must exist and open  | the notice links to the sound settings          |
// | speech recognition  | none (PocketSphinx, local)  | only a missing model: `onDeviceRecognition-     |
// |                     |                             | Unavailable`, with a link to the app's settings |
//
// Thread-safe.

namespace tovik::VoicePermissions {

// At launch and from the first-run journey's button: there is nothing to ask on Linux, so
// this returns at once and shows nothing. Never fails.
void requestAtLaunch(bool includeSpeechRecognition);

enum class MicrophoneAccess { available, noInputDevice };

// Whether the desktop has an input device at all (opens the sound module at its first call).
// Requires: a QCoreApplication exists.
MicrophoneAccess microphoneAccess();

}  // namespace tovik::VoicePermissions

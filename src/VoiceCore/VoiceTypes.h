#pragma once
// The shared vocabulary of voice input and spoken replies: the controller's state, the
// notices it shows and their words, the failures of voice input, and the failure value the
// voice contracts and downloads return. Plain values, safe to copy between threads.

#include <optional>
#include <string>

namespace tovik {

// Where a notice's button leads.
enum class VoiceLink {
  appSettings,        // the app's own settings window
  microphonePrivacy,  // the desktop's settings for the microphone (sound input)
  speechPrivacy,      // speech recognition's privacy settings: the desktop has none
};

// A notice as the user reads it: one sentence, and where the user can act on it one link.
struct VoiceMessage {
  std::string text;
  std::optional<VoiceLink> link;
  friend bool operator==(const VoiceMessage&, const VoiceMessage&) = default;
};

// What the voice controller is doing.
enum class VoiceState { idle, listening, transcribing, speaking };

// Every failure of voice input and of the voice downloads.
enum class VoiceError {
  microphoneDenied,
  speechRecognitionDenied,
  noMicrophone,
  onDeviceRecognitionUnavailable,
  modelNotDownloaded,
  modelDownloadFailed,
  notEnoughDiskSpace,
  modelLoadFailed,
  transcriptionFailed,
};

// What the controller wants the user to see. `failed` carries its error; `cannotSpeak` (a
// reply could not be read aloud: no speech service or sound output answered) stays until
// speech starts again or the user talks; `naturalVoiceDamaged` (the natural voice's files
// are damaged, so a system voice reads instead) stays until the user talks; the other
// three are the timed notices, which clear themselves.
struct VoiceNotice {
  enum class Kind { failed, didntCatch, stillWorking, recordingTooLong, cannotSpeak, naturalVoiceDamaged };
  Kind kind = Kind::didntCatch;
  VoiceError error = VoiceError::noMicrophone;  // meaningful for `failed` only

  static VoiceNotice failed(VoiceError e) { return {Kind::failed, e}; }
  static VoiceNotice didntCatch() { return {Kind::didntCatch}; }
  static VoiceNotice stillWorking() { return {Kind::stillWorking}; }
  static VoiceNotice recordingTooLong() { return {Kind::recordingTooLong}; }
  static VoiceNotice cannotSpeak() { return {Kind::cannotSpeak}; }
  static VoiceNotice naturalVoiceDamaged() { return {Kind::naturalVoiceDamaged}; }

  bool isTimed() const { return kind != Kind::failed && kind != Kind::cannotSpeak && kind != Kind::naturalVoiceDamaged; }
  friend bool operator==(const VoiceNotice& a, const VoiceNotice& b) {
    return a.kind == b.kind && (a.kind != Kind::failed || a.error == b.error);
  }
};

// The failure an engine, a transcriber or a download reports: a `VoiceError`, a
// cancellation, or any other failure (told apart because the controller maps the last kind
// to its own case). `detail` is for the log only.
struct VoiceFailure {
  enum class Kind { voice, cancelled, other };
  Kind kind = Kind::other;
  VoiceError error = VoiceError::transcriptionFailed;  // meaningful for `voice` only
  std::string detail;

  static VoiceFailure voice(VoiceError e, std::string detail = {}) { return {Kind::voice, e, std::move(detail)}; }
  static VoiceFailure cancelled() { return {Kind::cancelled, VoiceError::transcriptionFailed, "cancelled"}; }
  static VoiceFailure other(std::string detail) { return {Kind::other, VoiceError::transcriptionFailed, std::move(detail)}; }

  // The error when this is a `VoiceError`, else none.
  std::optional<VoiceError> voiceError() const {
    return kind == Kind::voice ? std::optional<VoiceError>(error) : std::nullopt;
  }
  bool isCancelled() const { return kind == Kind::cancelled; }
};

}  // namespace tovik

#pragma once
// SystemSpeaker speaks text with the desktop's own voices through speech-dispatcher (espeak-ng
// on a plain Debian desktop). It is the natural speaker's fallback: one piece of text at a
// time, returning when it has been spoken, stopped or superseded. Which voice speaks is
// asked afresh for every text, so a change of the chosen voice applies from the next one.
//
// Thread-safe: `stop` comes from another thread while `speak` waits. speech-dispatcher is
// started on demand by its client library, from one place: a connection made while another
// is starting it waits for that start, and a server still starting is tried again for a few
// seconds. When it cannot be reached, nothing is spoken and `speak` says so. The client
// library is opened at the first listing or spoken text, not linked; when it cannot be
// opened, the same holds.

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "TovikKit/voice/VoiceCatalog.h"
#include "VoiceCore/VoiceContracts.h"

namespace tovik {

class LazyLibrary;

class SystemSpeaker final : public Speaker {
 public:
  // The id of the voice to speak with, or none for the US English voice.
  using VoiceIdentifier = std::function<std::optional<std::string>()>;
  // The speech-dispatcher client functions the speaker calls.
  struct Library;
  // Gives the library's functions, or null when they cannot be had.
  using LibraryOpener = std::function<std::shared_ptr<const Library>()>;

  // The system's speech-dispatcher client, opened at the first call; null when it cannot be.
  static std::shared_ptr<const Library> systemLibrary();
  // The functions out of `speechd`; null when it or one of its functions is missing.
  static std::shared_ptr<const Library> openLibrary(LazyLibrary& speechd);

  // Every base voice speech-dispatcher offers (its voice variants left out), in its order;
  // empty when it cannot be reached. `language` is a tag such as "en-US"; every voice has
  // the default quality, 1. This is the lister of the app's `VoiceCatalog`. It asks
  // speech-dispatcher afresh each time, which takes it seconds and blocks as long as the
  // server does: never call it on the main thread.
  static std::vector<VoiceOption> installedVoices();

  // Whether the last attempt to reach speech-dispatcher (a listing or a text to speak) got
  // an answer; none before the first attempt.
  static std::optional<bool> serviceAnswered();

  // The voices known to be installed (the catalog's; its first listing may be waited for
  // until the stop, which a `stop` or a later `speak` requests).
  using VoiceLister = std::function<std::vector<VoiceOption>(std::stop_token)>;

  // `voices` tells which of the chosen voice and the US English voices exist; while it lists
  // none (or is null), US English is asked for by language.
  explicit SystemSpeaker(VoiceIdentifier voiceIdentifier, LibraryOpener library = &systemLibrary,
                         VoiceLister voices = nullptr);
  ~SystemSpeaker() override;
  SystemSpeaker(const SystemSpeaker&) = delete;
  SystemSpeaker& operator=(const SystemSpeaker&) = delete;

  // Speaks the text with the chosen voice, or the US English voice when the choice names
  // no installed voice; returns once it has been spoken, stopped, or superseded by the next
  // `speak` (which lets the earlier text finish playing). False when speech-dispatcher could
  // not be reached or did not answer the voice's choice or the text within two seconds (it
  // has stopped), or when it began the text and did not end it within a generous bound of
  // its playing time (the sound output hangs); the text is then cancelled.
  bool speak(const std::string& text) override;
  // Silences everything this speaker said and makes a waiting `speak` return.
  void stop() override;

  struct State;

 private:
  bool connect(std::stop_token stop);
  // False when the server did not answer the choice in time (or at all).
  bool chooseVoice(std::stop_token stop);

  const VoiceIdentifier m_voiceIdentifier;
  const LibraryOpener m_library;
  const VoiceLister m_voices;
  const std::shared_ptr<State> m_state;
};

}  // namespace tovik

#pragma once
// Which installed system voices the settings offer and in which order, which one speaks for
// a saved choice, whether a better one is installed and whether any good one is: pure
// functions over a list handed in. The list itself comes from the system voices
// (speech-dispatcher) through the lister given to `VoiceCatalog`, which keeps the last one
// that answered. Listing can block for seconds or, with a server that stops answering, for
// ever, so it only ever runs on a thread of its own and nobody waits for it.
// Thread-safe.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace tovik {

// One system voice as the catalog sees it.
struct VoiceOption {
  std::string id;        // the system's voice identifier
  std::string name;      // its display name
  std::string language;  // its language code, such as en-US
  int quality = 1;       // 1 default, 2 enhanced, 3 premium

  // "Name (Premium, en-US)", "Name (Enhanced, en-US)" or "Name (en-US)".
  std::string label() const;
  friend bool operator==(const VoiceOption&, const VoiceOption&) = default;
};

class VoiceCatalog {
 public:
  // Lists the system's voices, in its own order; empty when the system cannot be reached.
  // May block; called on a thread of the catalog's own.
  using Lister = std::function<std::vector<VoiceOption>()>;

  struct Options {
    // A listing that has not answered by then is given up: its answer, should it ever come,
    // is dropped, and the next `refresh` lists afresh.
    std::chrono::milliseconds deadline{8000};
    // Listings given up and still blocked are not multiplied past this.
    int maxAbandoned = 3;
  };

  // `installed` lists the system's voices; null lists none. Nothing is listed until `refresh`.
  explicit VoiceCatalog(Lister installed, Options options);
  explicit VoiceCatalog(Lister installed) : VoiceCatalog(std::move(installed), Options{}) {}
  // Never waits for a listing under way.
  ~VoiceCatalog();
  VoiceCatalog(const VoiceCatalog&) = delete;
  VoiceCatalog& operator=(const VoiceCatalog&) = delete;

  // The voices of the last listing that answered, in the system's order; empty until one
  // has. Never waits.
  std::vector<VoiceOption> installed() const;
  // Lists the voices again on a thread of its own, unless a listing younger than the
  // deadline is under way. Returns at once.
  void refresh();
  // The voices, listed first when no listing has answered yet (nothing lists them at launch):
  // waits for that first answer until the deadline or `stop`. Blocks: never on the main thread.
  std::vector<VoiceOption> awaitInstalled(std::stop_token stop);
  // Called, on the listing's thread, whenever a listing changed the voices.
  void setOnChange(std::function<void()> onChange);

  struct Shared;

  // The English voices that may be offered, best first: higher quality, then en-US, then by
  // name in plain character order; ties keep their order.
  static std::vector<VoiceOption> selectable(const std::vector<VoiceOption>& voices);
  // The identifier to speak with: the saved one when it is selectable, else the best
  // selectable voice when it is at least enhanced, else none (the system's default voice).
  static std::optional<std::string> resolve(std::string_view saved, const std::vector<VoiceOption>& voices);
  // The best selectable voice when it is better than the selectable voice `id`; none when
  // `id` is not selectable or nothing is better.
  static std::optional<VoiceOption> better(std::string_view id, const std::vector<VoiceOption>& voices);
  // Whether an enhanced or premium voice can be offered.
  static bool hasNaturalVoice(const std::vector<VoiceOption>& voices);

 private:
  const std::shared_ptr<Shared> m_shared;
};

}  // namespace tovik

#pragma once
// Which installed system voices the settings offer and in which order, which one speaks for
// a saved choice, whether a better one is installed and whether any good one is. Pure
// functions over a list handed in; the list itself comes from the system voices
// (speech-dispatcher) through the function given to `VoiceCatalog`. Thread-safe.

#include <functional>
#include <optional>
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
  using Lister = std::function<std::vector<VoiceOption>()>;

  // `installed` lists the system's voices in its own order; null lists none.
  explicit VoiceCatalog(Lister installed) : m_installed(std::move(installed)) {}

  // Every installed voice, in the system's order.
  std::vector<VoiceOption> installed() const { return m_installed ? m_installed() : std::vector<VoiceOption>{}; }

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
  Lister m_installed;
};

}  // namespace tovik

/*
 * Keeps the last known list of system voices and answers questions about which of them to use.
 * `refresh` runs the lister on a detached thread that shares its state with the catalog, and a
 * generation number decides whether that thread's answer still counts. `awaitInstalled` starts the
 * first listing if needed and waits for an answer. The static functions hold no state: they filter
 * and sort a list through `selectable` and read the best voice off its front.
 */
#include "TovikKit/voice/VoiceCatalog.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace tovik {

namespace {

// Families of voices that are never offered, by identifier prefix.
constexpr std::array<std::string_view, 2> kExcludedPrefixes{"com.apple.speech.synthesis.voice.", "com.apple.eloquence."};

// The language test is a case-sensitive prefix: en-US and en-GB pass, fr-FR does not.
bool offered(const VoiceOption& voice) {
  if (!voice.language.starts_with("en")) return false;
  return std::none_of(kExcludedPrefixes.begin(), kExcludedPrefixes.end(),
                      [&](std::string_view prefix) { return voice.id.starts_with(prefix); });
}

}  // namespace

// What the catalog and its listing threads share; a thread outlives the catalog when its
// listing blocks.
struct VoiceCatalog::Shared {
  const Lister lister;
  const Options options;
  std::mutex mutex;
  // Guarded by mutex:
  std::vector<VoiceOption> voices;
  std::function<void()> onChange;
  uint64_t generation = 0;  // the listing whose answer counts
  std::optional<std::chrono::steady_clock::time_point> running;  // when that one began
  int abandoned = 0;        // listings given up and not yet returned
  bool answered = false;    // a listing that counted has answered, even with nothing
  std::condition_variable_any answers;
};

VoiceCatalog::VoiceCatalog(Lister installed, Options options)
    : m_shared(std::make_shared<Shared>(std::move(installed), options)) {}

// The listing thread holds its own reference to the shared state, so nothing here has to wait for
// it.
VoiceCatalog::~VoiceCatalog() {
  std::lock_guard lock(m_shared->mutex);
  m_shared->onChange = nullptr;
  ++m_shared->generation;  // an answer still to come changes nothing
}

std::vector<VoiceOption> VoiceCatalog::installed() const {
  std::lock_guard lock(m_shared->mutex);
  return m_shared->voices;
}

void VoiceCatalog::setOnChange(std::function<void()> onChange) {
  std::lock_guard lock(m_shared->mutex);
  m_shared->onChange = std::move(onChange);
}

// With the default options, a call 5 seconds into a listing returns, while one at 9 seconds counts
// that listing as abandoned and starts another. If every listing blocks, this ends at three
// abandoned threads and one current one, until one of them returns.
void VoiceCatalog::refresh() {
  if (!m_shared->lister) return;
  uint64_t mine;
  {
    std::lock_guard lock(m_shared->mutex);
    const auto now = std::chrono::steady_clock::now();
    if (m_shared->running) {
      if (now - *m_shared->running < m_shared->options.deadline) return;
      // Past its deadline: it no longer counts, and another may start.
      if (m_shared->abandoned >= m_shared->options.maxAbandoned) return;
      ++m_shared->abandoned;
    }
    m_shared->running = now;
    // Raising the number is what disowns the earlier listing: its thread compares its own `mine`
    // with this one when it returns.
    mine = ++m_shared->generation;
  }
  std::thread([shared = m_shared, mine] {
    std::vector<VoiceOption> voices = shared->lister();
    std::function<void()> notify;
    {
      std::lock_guard lock(shared->mutex);
      if (shared->generation != mine) {
        // The destructor also raises the generation without counting anything as abandoned, so the
        // count may already be zero here.
        if (shared->abandoned > 0) --shared->abandoned;
        return;
      }
      shared->running.reset();
      shared->answered = true;
      // Done before the check for an empty list, so that waiters wake even when the answer holds
      // no voices.
      shared->answers.notify_all();
      // An empty answer is a server out of reach: the voices known stay.
      if (voices.empty() || voices == shared->voices) return;
      shared->voices = std::move(voices);
      notify = shared->onChange;
    }
    // Called after the lock is released, so the callback may call `installed` or `refresh` without
    // deadlocking.
    if (notify) notify();
  }).detach();
}

// `refresh` locks the same mutex, hence the first lock's own scope. If a listing is already under
// way, `refresh` starts none and this waits for that one.
std::vector<VoiceOption> VoiceCatalog::awaitInstalled(std::stop_token stop) {
  {
    std::lock_guard lock(m_shared->mutex);
    if (m_shared->answered || !m_shared->lister) return m_shared->voices;
  }
  refresh();
  std::unique_lock lock(m_shared->mutex);
  // The condition is checked under the lock before sleeping, so an answer that came right after
  // `refresh` is not missed. On timeout or stop the list is returned as it stands.
  m_shared->answers.wait_until(lock, stop, std::chrono::steady_clock::now() + m_shared->options.deadline,
                               [&] { return m_shared->answered; });
  return m_shared->voices;
}

std::string VoiceOption::label() const {
  const char* grade = quality >= 3 ? " (Premium, " : quality == 2 ? " (Enhanced, " : " (";
  return name + grade + language + ")";
}

std::vector<VoiceOption> VoiceCatalog::selectable(const std::vector<VoiceOption>& voices) {
  std::vector<VoiceOption> kept;
  std::copy_if(voices.begin(), voices.end(), std::back_inserter(kept), offered);
  // Quality outweighs region: an en-GB voice of quality 3 comes before an en-US voice of quality
  // 2, which comes before an en-GB one of quality 2.
  std::stable_sort(kept.begin(), kept.end(), [](const VoiceOption& a, const VoiceOption& b) {
    if (a.quality != b.quality) return a.quality > b.quality;
    const bool aUS = a.language == "en-US";
    const bool bUS = b.language == "en-US";
    if (aUS != bUS) return aUS;
    return a.name < b.name;
  });
  return kept;
}

std::optional<std::string> VoiceCatalog::resolve(std::string_view saved, const std::vector<VoiceOption>& voices) {
  const auto kept = selectable(voices);
  if (!saved.empty() && std::any_of(kept.begin(), kept.end(), [&](const VoiceOption& v) { return v.id == saved; })) {
    return std::string(saved);
  }
  // The front has the highest quality, so if it is below 2 no other voice can qualify either.
  if (!kept.empty() && kept.front().quality >= 2) return kept.front().id;
  return std::nullopt;
}

std::optional<VoiceOption> VoiceCatalog::better(std::string_view id, const std::vector<VoiceOption>& voices) {
  const auto kept = selectable(voices);
  auto it = std::find_if(kept.begin(), kept.end(), [&](const VoiceOption& v) { return v.id == id; });
  // The first test also covers an empty list, for which `front` must not be called. Only quality
  // counts: an en-US voice is not better than an en-GB one of equal quality.
  if (it == kept.end() || it->quality >= kept.front().quality) return std::nullopt;
  return kept.front();
}

// Looks at the filtered list, so a premium voice in another language does not count.
bool VoiceCatalog::hasNaturalVoice(const std::vector<VoiceOption>& voices) {
  const auto kept = selectable(voices);
  return std::any_of(kept.begin(), kept.end(), [](const VoiceOption& v) { return v.quality >= 2; });
}

}  // namespace tovik

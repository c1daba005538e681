#pragma once
// ResetKeys: the keyring items a factory reset removes, and the small mark that keeps their
// removal due until one lands. The reset writes the mark before it asks the keyring, and the
// keyring gets its own limit (DefaultKeyring::kReachLimit), not the bus's 25 s per call; what
// it did not take is named. The next start reads the mark before anything reads a key: its
// removal runs on a worker, asking again while the keyring does not answer, and every store
// made through `awaited` waits for it (at most until the readers' deadline) and never hands
// out a key of the reset's while it is due. So a memory key the reset could not remove cannot
// make the new, empty data home look like a memory moved away.
//
// The mark is read with a size bound; a damaged one is taken for the reset of the data home
// the start opens (the fallback the caller gives). Due copies share one removal. Safe from any
// thread.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <system_error>
#include <vector>

#include "Storage/SecretStore.h"

namespace tovik {

class ResetKeys {
 public:
  using Clock = std::chrono::steady_clock;

  // The items of `service` whose names end in `endingIn`; every item of it when empty.
  struct Batch {
    std::string service;
    std::string endingIn;
    bool covers(std::string_view service, std::string_view name) const;
    friend bool operator==(const Batch&, const Batch&) = default;
  };

  // The mark's largest file, the most batches it keeps and the longest text of one.
  static constexpr uintmax_t kLargestMark = 4096;
  static constexpr size_t kMostBatches = 8;
  static constexpr size_t kLongestText = 200;

  // Writes the mark atomically.
  static std::expected<void, std::error_code> mark(const std::filesystem::path& file, const std::vector<Batch>& batches);
  // The batches the mark keeps; none when there is no mark. One that cannot be read, is too
  // big or is not one the app wrote answers `fallback`.
  static std::optional<std::vector<Batch>> marked(const std::filesystem::path& file,
                                                  const std::vector<Batch>& fallback);
  // Removes the mark; true when it is gone.
  static bool unmark(const std::filesystem::path& file);

  // How a removal ended.
  struct Outcome {
    bool removed = false;
    // Why not, when not removed.
    std::optional<KeychainError> error;
    // The names left, by service, as a listing after the removal showed them; empty when
    // none could be made.
    std::vector<std::pair<std::string, std::string>> left;
  };

  // The keyring, as the removal uses it.
  struct Keyring {
    std::function<std::expected<std::vector<std::string>, KeychainError>(const std::string& service)> list;
    std::function<std::expected<void, KeychainError>(const std::string& service, const std::string& name)> remove;
  };
  // The desktop's keyring (KeychainSecretStore).
  static Keyring desktop();

  // Lists, removes what the batches cover and lists again; blocks on the keyring.
  static Outcome removeNow(const Keyring& keyring, const std::vector<Batch>& batches);
  // removeNow on a thread of its own, waiting for it at most `limit` or until `stop`. Past
  // that the answer is "did not answer" and the removal goes on by itself; when it lands
  // later, `landedLate` is called on its thread.
  static Outcome removeWithin(Keyring keyring, std::vector<Batch> batches, std::chrono::milliseconds limit,
                              std::stop_token stop, std::function<void()> landedLate = {});

  // The next start's side: the removal a mark keeps due.
  using Run = std::function<void(std::function<void(std::stop_token)>)>;
  struct Due {
    std::filesystem::path mark;
    std::vector<Batch> fallback;
    Keyring keyring;
    // How long the readers wait for the removal, and how often it asks again.
    Clock::time_point readersDeadline;
    std::chrono::milliseconds every{std::chrono::seconds(5)};
    // Called on the worker when the removal lands after a reader was refused.
    std::function<void()> landed;
  };
  // Reads the mark; with one, starts its removal through `run`. Requires: once, before any
  // reader. Reads a small file: fine at launch.
  void start(Due due, const Run& run);
  // Whether a removal is still due.
  bool isDue() const;
  // Waits until nothing is due or the readers' deadline has passed; true when nothing is due.
  bool awaitForReader() const;
  // Asks again at once (the keyring became usable).
  void nudge();
  // `store` of `service` behind the removal: a call for a name it covers waits as
  // awaitForReader does (on the main thread, not at all), and is refused ("did not answer")
  // while the removal is still due.
  std::shared_ptr<SecretStore> awaited(std::string service, std::shared_ptr<SecretStore> store) const;

  struct State {
    std::mutex mutex;
    std::condition_variable_any changed;
    // Guarded by mutex:
    std::vector<Batch> due;
    Clock::time_point deadline;
    int nudges = 0;
    bool readersWentOn = false;
  };

 private:
  std::shared_ptr<State> m_state = std::make_shared<State>();
};

}  // namespace tovik

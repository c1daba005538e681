#pragma once
// VoiceHelper is the app's client of the voice helper program (TovikVoice): it starts the
// program on demand with the voice folder, keeps it between requests and turns a text into
// samples by one request frame and one reply frame over its standard input and output.
//
// Thread-safe. Requests are served one at a time, in order, on the client's own thread,
// which starts with the first request or warm-up.
// Every request has a time limit, helper start-up included, and a helper that does nothing
// for a few seconds while serving it counts as hung: a helper that does not answer in time is
// killed and the request fails with `timedOut`, so the next request gets a fresh
// helper instead of waiting behind a hung one. `shutDown` is bounded the same way.
// A helper that refuses the voice's files (at its start, or at a text they make no sound for:
// it says why on its standard error and exits with status 1 without a reply) is not started again: every request fails with `damaged` and its
// reason until `shutDown`, which the app calls when the files change. The helper's standard
// error is kept as a bounded tail and logged when a helper ends without a reply.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

#include "TovikKit/voice/VoiceSynthesizing.h"

namespace tovik {

class VoiceHelper final : public VoiceSynthesizing {
 public:
  struct Options {
    // The longest one request may take, from the moment it is served, helper start and the
    // one retry included.
    std::chrono::milliseconds requestLimit{30'000};
    // The longest a helper serving a request may go without doing anything (no processor time
    // used, no reply byte sent: stopped or stuck) before it is taken for hung and killed.
    std::chrono::milliseconds stallLimit{3'000};
    // How long `shutDown` lets the request being served finish before the helper is killed.
    std::chrono::milliseconds shutdownGrace{2'000};
    // The helper's own idle limit in seconds, handed to it on its command line.
    int idleSeconds = 90;
    // Called on the client's thread when a helper refused the voice's files, with its reason.
    std::function<void(const std::string& reason)> damaged;
  };

  // The most of the helper's standard error kept.
  static constexpr size_t kErrorTail = 2048;

  // The file "TovikVoice" in the folder of the running program, when it is an executable
  // file; else none.
  static std::optional<std::filesystem::path> bundled();
  // The file "TovikVoice" in `folder`, when it is an executable file; else none.
  static std::optional<std::filesystem::path> bundled(const std::filesystem::path& folder);

  // Starts nothing, no thread either. `executable` none makes every request fail with
  // `missing`.
  VoiceHelper(std::optional<std::filesystem::path> executable, std::filesystem::path folder);
  VoiceHelper(std::optional<std::filesystem::path> executable, std::filesystem::path folder, Options options);
  // Shuts down (bounded) and reaps the helpers it started.
  ~VoiceHelper() override;
  VoiceHelper(const VoiceHelper&) = delete;
  VoiceHelper& operator=(const VoiceHelper&) = delete;

  // Queues one request. The future gets the helper's samples, or `failed` with the helper's
  // failure text (not retried), `missing`, `timedOut`, `closed` or `broken`. A helper that
  // went away (broken pipe, end of output mid-reply, malformed reply) is replaced and the
  // text sent once more.
  std::future<SynthesisResult> samples(std::string text) override;
  // Queues a start of the helper; errors are dropped.
  void warmUp() override;
  // Fails the requests not yet served with `closed`, lets the one being served finish
  // within `shutdownGrace`, then stops the helper. Returns when that is done; at once when
  // nothing was ever asked. The next request starts a new helper.
  void shutDown();
  // The same with its own grace; quitting gives a short one, as nobody waits to hear more.
  void shutDown(std::chrono::milliseconds grace);
  // The reason the helper gave when it refused the voice's files, until the next `shutDown`.
  std::optional<std::string> damage() const;

 private:
  struct Job {
    enum class Kind { ask, warm, close } kind = Kind::ask;
    std::string text;
    std::promise<SynthesisResult> done;
  };
  using Clock = std::chrono::steady_clock;

  void run();
  // Queues `job`, starting the worker with the first one. Requires: m_mutex held.
  void queue(Job job);
  SynthesisResult ask(const std::string& text);
  SynthesisResult exchange(const std::string& text, Clock::time_point deadline);
  std::expected<void, HelperError> startIfNeeded();
  bool running();
  // Reads what the helper wrote to its standard error so far into the kept tail.
  void drainErrors();
  // After the helper's output ended without a reply: its refusal of the files, when it
  // exited with status 1 before writing anything; else none. Logs what it wrote.
  std::optional<HelperError> refusal(bool anyReply);
  void close(bool kill);
  void reap(bool wait);
  // The moment the request being served must end: its own deadline or the shutdown's.
  Clock::time_point cutoff(Clock::time_point deadline) const;

  const std::optional<std::filesystem::path> m_executable;
  const std::filesystem::path m_folder;
  const Options m_options;

  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  // Guarded by m_mutex:
  std::deque<Job> m_jobs;
  std::optional<HelperError> m_damage;  // set by the worker, cleared by a close job
  bool m_quit = false;
  std::thread m_thread;  // started by the first job; once set, it stays

  // Set by `shutDown` while it waits; read by the worker while it serves a request.
  std::atomic<Clock::rep> m_shutdownBy{Clock::time_point::max().time_since_epoch().count()};
  std::mutex m_shutdownMutex;  // one shutdown at a time

  // Used by the worker thread only:
  pid_t m_process = -1;
  int m_toHelper = -1;
  int m_fromHelper = -1;
  int m_errors = -1;        // the helper's standard error, non-blocking
  std::string m_errorTail;  // its last kErrorTail bytes
  std::vector<pid_t> m_stopped;  // helpers told to end, not yet reaped
};

}  // namespace tovik

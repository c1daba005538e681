#pragma once
// A hostile reply for tests: a body sent as fast as the client takes it, never ending on its
// own. It stops when the client leaves, or after `most` bytes so that a client without a
// bound still ends (and its test fails on what it read rather than hanging). Thread-safe.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>

#include "support/TestHTTPServer.h"

namespace tovik::test {

class Flood {
 public:
  explicit Flood(uint64_t most, std::string piece = std::string(64 * 1024, 'x')) : m_most(most), m_piece(std::move(piece)) {}

  // Answers with `status` and `headers`, then the flood.
  void serve(HTTPResponder& w, int status = 200, HTTPResponder::Headers headers = {}) {
    w.start(status, std::move(headers));
    bool left = false;
    while (m_sent < m_most && !w.stopToken().stop_requested()) {
      if (!w.write(m_piece)) {
        left = true;
        break;
      }
      m_sent += m_piece.size();
    }
    if (!left) w.finish();
    std::lock_guard lock(m_mutex);
    m_clientLeft = left;
    m_over = true;
    m_changed.notify_all();
  }

  // Bytes handed to the socket so far (the client read at most this many).
  uint64_t sent() const { return m_sent; }
  // True once the flood is over, after waiting at most `limit` for it.
  bool waitUntilOver(std::chrono::milliseconds limit) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, limit, [&] { return m_over; });
  }
  // Whether the flood ended because the client went away.
  bool clientLeft() {
    std::lock_guard lock(m_mutex);
    return m_clientLeft;
  }

 private:
  const uint64_t m_most;
  const std::string m_piece;
  std::atomic<uint64_t> m_sent{0};
  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_over = false;        // guarded by m_mutex
  bool m_clientLeft = false;  // guarded by m_mutex
};

}  // namespace tovik::test

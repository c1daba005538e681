#pragma once
// A scripted account service on 127.0.0.1: each path answers with the status and body set for
// it (200 and "{}" when nothing is set), and every request is recorded.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "support/TestHTTPServer.h"

namespace tovik::test {

class FakeAccountService {
 public:
  struct Reply {
    int status = 200;
    std::string body = "{}";
    std::chrono::milliseconds delay{0};
  };

  FakeAccountService()
      : m_server([this](const HTTPRequest& r, HTTPResponder& w) {
          Reply reply;
          {
            std::lock_guard lock(m_mutex);
            auto it = m_replies.find(r.target);
            if (it != m_replies.end()) reply = it->second;
          }
          if (reply.delay.count()) std::this_thread::sleep_for(reply.delay);
          {
            std::unique_lock lock(m_mutex);
            if (m_holdTarget && *m_holdTarget == r.target) {
              m_holdTarget.reset();
              m_held = true;
              m_gateChanged.notify_all();
              m_gateChanged.wait(lock, w.stopToken(), [&] { return !m_held; });
            }
          }
          w.respond(reply.status, reply.body, {{"Content-Type", "application/json"}});
        }) {}

  // Holds the next request to `target` before it is answered, until letThrough().
  void hold(const std::string& target) {
    std::lock_guard lock(m_mutex);
    m_holdTarget = target;
  }
  // True once the held request waits, false when none came within `limit`.
  bool waitUntilHeld(std::chrono::milliseconds limit) {
    std::unique_lock lock(m_mutex);
    return m_gateChanged.wait_for(lock, limit, [&] { return m_held; });
  }
  void letThrough() {
    std::lock_guard lock(m_mutex);
    m_held = false;
    m_gateChanged.notify_all();
  }

  void set(const std::string& target, int status, std::string body, std::chrono::milliseconds delay = {}) {
    std::lock_guard lock(m_mutex);
    m_replies[target] = Reply{status, std::move(body), delay};
  }
  std::string url() const { return m_server.url() + "/base"; }
  std::vector<HTTPRequest> requests() const { return m_server.requests(); }
  size_t count(const std::string& target) const {
    size_t n = 0;
    for (const auto& r : m_server.requests()) n += r.target == target;
    return n;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable_any m_gateChanged;
  // Guarded by m_mutex:
  std::map<std::string, Reply> m_replies;
  std::optional<std::string> m_holdTarget;
  bool m_held = false;
  TestHTTPServer m_server;
};

}  // namespace tovik::test

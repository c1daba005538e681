/*
 * Answers test downloads from bodies held in memory, unless a handler installed through serve()
 * takes over; fail() and trickle() are such handlers. The constructor also builds the matching
 * download table.
 */
#include "DownloadServer.h"

#include <thread>

#include "AssistantCore/Digest.h"

namespace tovik::test {


DownloadServer::DownloadServer(std::vector<std::pair<std::string, std::string>> files)
    : m_server([this](const HTTPRequest& request, HTTPResponder& r) {
        // Copied under the lock but called outside it, so a handler that runs for long does not
        // block serve() or other requests.
        Handler special;
        {
          std::lock_guard lock(m_mutex);
          special = m_special;
        }
        if (special) return special(request, r);
        auto it = m_bodies.find(request.path);
        it == m_bodies.end() ? r.respond(404, "not here") : r.respond(200, it->second);
      }) {
  for (auto& [name, body] : files) {
    m_table.push_back(KokoroFile{name, m_server.url() + "/" + name, sha256Hex(body), static_cast<int64_t>(body.size()),
                                 std::nullopt, std::nullopt});
    // Moved only after the table entry has taken the body's digest and size.
    m_bodies["/" + name] = std::move(body);
  }
}

void DownloadServer::serve(Handler handler) {
  std::lock_guard lock(m_mutex);
  m_special = std::move(handler);
}

void DownloadServer::fail(int status) {
  serve([status](const HTTPRequest&, HTTPResponder& r) { r.respond(status, "no"); });
}

void DownloadServer::trickle(std::atomic<bool>& started) {
  // Holds `started` by reference, so the caller's flag must outlive the handler's use.
  serve([&started](const HTTPRequest&, HTTPResponder& r) {
    r.start(200, {}, false);
    r.write("xxxx");
    started = true;
    while (!r.stopToken().stop_requested() && r.write("x")) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  });
}

}  // namespace tovik::test

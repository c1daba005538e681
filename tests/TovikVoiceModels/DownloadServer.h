#pragma once
// A file server on 127.0.0.1 for the download models' tests, with the table of the files it
// serves (real digests and sizes) and ways to misbehave.

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "KokoroVoice/KokoroStore.h"
#include "support/TestHTTPServer.h"

namespace tovik::test {

class DownloadServer {
 public:
  using Handler = std::function<void(const HTTPRequest&, HTTPResponder&)>;

  // Serves each (local name, body) under "/<name>".
  explicit DownloadServer(std::vector<std::pair<std::string, std::string>> files);

  // The files as a download table pointing here.
  const std::vector<KokoroFile>& table() const { return m_table; }
  // Replaces the normal answers (null restores them).
  void serve(Handler handler);
  // Answers every request with this status.
  void fail(int status);
  // Sends the first file's first bytes, then a byte every 20 ms until the client goes; sets
  // `started` once the first bytes are out.
  void trickle(std::atomic<bool>& started);
  // How many requests arrived.
  size_t requestCount() const { return m_server.requests().size(); }

 private:
  std::map<std::string, std::string> m_bodies;  // path -> body
  std::vector<KokoroFile> m_table;
  mutable std::mutex m_mutex;
  Handler m_special;  // guarded by m_mutex
  TestHTTPServer m_server;
};

}  // namespace tovik::test

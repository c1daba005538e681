#include "DownloadServer.h"

#include <thread>

#include <openssl/evp.h>

namespace tovik::test {

namespace {

std::string sha256(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 0xF]);
  }
  return out;
}

}  // namespace

DownloadServer::DownloadServer(std::vector<std::pair<std::string, std::string>> files)
    : m_server([this](const HTTPRequest& request, HTTPResponder& r) {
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
    m_table.push_back(KokoroFile{name, m_server.url() + "/" + name, sha256(body), static_cast<int64_t>(body.size()),
                                 std::nullopt, std::nullopt});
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
  serve([&started](const HTTPRequest&, HTTPResponder& r) {
    r.start(200, {}, false);
    r.write("xxxx");
    started = true;
    while (!r.stopToken().stop_requested() && r.write("x")) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  });
}

}  // namespace tovik::test

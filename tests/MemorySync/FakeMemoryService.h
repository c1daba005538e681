/*
 * Answers the client's requests from a few in-memory tables through one handler, so tests see real
 * HTTP without a real account. A request first meets the hold, then the forced replies, then the
 * check of its key, and only then the tables, procedures and storage. Puts and deletions draw
 * their versions from one rising clock, which is what lets a client list changes since a version.
 * Tests reach the same state through setters, under the same mutex as the handler; the hold has a
 * mutex of its own.
 */
#pragma once
// A memory service on 127.0.0.1 speaking the REST shapes the client relies on: the tables
// memory_vaults, memory_keys and memory_objects, the procedures memory_put and memory_delete,
// the function start-new-memory and the object storage bucket "memory". Requests must carry
// the "apikey" header and a bearer token. A forced reply for a path prefix overrides all.

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "AssistantCore/Attachment.h"
#include "AssistantCore/JSONValue.h"
#include "support/TestHTTPServer.h"

namespace tovik::test {

class FakeMemoryService {
 public:
  // A deleted row stays as a marker with a new version, so that listings can report the deletion.
  struct Row {
    std::string name;
    int64_t version = 0;
    bool deleted = false;
    std::string sha256;
  };

  FakeMemoryService() : m_server([this](const HTTPRequest& r, HTTPResponder& w) { handle(r, w); }) {}
  // A handler may still be waiting in the hold; it has to be let go before m_server is torn down.
  ~FakeMemoryService() { release(); }

  // The extra path shows that the client keeps the whole address it was given; handle() strips it
  // again.
  std::string url() const { return m_server.url() + "/base"; }
  std::vector<HTTPRequest> requests() const { return m_server.requests(); }
  // Matches anywhere in the target, query included, so a part such as "item-A-" finds storage
  // addresses under any folder.
  size_t count(const std::string& method, const std::string& pathPart) const {
    size_t n = 0;
    for (const auto& r : m_server.requests()) n += r.method == method && r.target.find(pathPart) != std::string::npos;
    return n;
  }
  // Forces the reply of every request whose target contains `part`.
  void force(const std::string& part, int status, std::string body) {
    std::lock_guard lock(m_mutex);
    m_forced[part] = {status, std::move(body)};
  }
  // Holds every request whose target contains `part` unanswered until release(), as a service
  // that stopped answering would.
  void hold(const std::string& part) {
    std::lock_guard lock(m_holdMutex);
    m_held = part;
  }
  // Ends the hold for good: each waiting request is then dropped without a reply, and later ones
  // pass.
  void release() {
    std::lock_guard lock(m_holdMutex);
    m_held.reset();
    m_holdChanged.notify_all();
  }
  // Waits until a request is held (30 s at most).
  bool waitForAHeldRequest() {
    std::unique_lock lock(m_holdMutex);
    return m_holdChanged.wait_for(lock, std::chrono::seconds(30), [&] { return m_holding > 0; });
  }
  void unforce() {
    std::lock_guard lock(m_mutex);
    m_forced.clear();
  }
  // Takes the row as it is, so a test can plant one that is malformed.
  void setCardRow(JSONValue row) {
    std::lock_guard lock(m_mutex);
    m_cardRow = std::move(row);
  }
  void addRow(Row row) {
    std::lock_guard lock(m_mutex);
    // Keeps the clock at or above each planted version: after a row with version 2000 the next put
    // gets 2001.
    m_clock = std::max(m_clock, row.version);
    m_rows.push_back(std::move(row));
  }
  void setRoom(std::optional<int64_t> room) {
    std::lock_guard lock(m_mutex);
    m_room = room;
  }

 private:
  // Gives the value as sent, operator included: "version=gt.5" yields "gt.5". A missing key yields
  // an empty string.
  static std::string param(const std::string& query, const std::string& key) {
    for (const auto& part : split(query, '&')) {
      if (part.starts_with(key + "=")) return part.substr(key.size() + 1);
    }
    return {};
  }
  static std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> out;
    size_t start = 0, at;
    while ((at = s.find(sep, start)) != std::string::npos) {
      out.push_back(s.substr(start, at - start));
      start = at + 1;
    }
    out.push_back(s.substr(start));
    return out;
  }
  // The pointer leads into m_rows and is good only until rows are added or erased.
  Row* live(const std::string& name) {
    for (auto& r : m_rows)
      if (r.name == name && !r.deleted) return &r;
    return nullptr;
  }

  void handle(const HTTPRequest& r, HTTPResponder& w) {
    {
      // Waiting happens before m_mutex is taken and gives up m_holdMutex meanwhile, so a held
      // request blocks neither other requests nor the setters.
      std::unique_lock held(m_holdMutex);
      if (m_held && r.target.find(*m_held) != std::string::npos) {
        ++m_holding;
        m_holdChanged.notify_all();
        m_holdChanged.wait(held, [&] { return !m_held; });
        --m_holding;
        return w.abort();
      }
    }
    std::lock_guard lock(m_mutex);
    // Where several parts match, the first in the map's alphabetical order wins, not the one
    // forced first.
    for (const auto& [part, reply] : m_forced)
      if (r.target.find(part) != std::string::npos) return w.respond(reply.first, reply.second);
    if (r.header("apikey") != "pub-key" || !r.header("authorization").starts_with("Bearer "))
      return w.respond(401, R"({"message":"no key"})");
    const std::string& path = r.path;
    const std::string prefix = "/base/";
    std::string rel = path.substr(prefix.size());
    auto json = [&](const JSONValue& v) { w.respondJSON(200, v.serialized()); };
    // Stored bytes are no JSON; they become a null value here, and the storage branch reads r.body
    // instead.
    auto body = JSONValue::parse(r.body).value_or(JSONValue());

    if (rel == "rest/v1/memory_vaults") {
      if (r.method == "GET") return json(m_cardRow ? JSONValue::array({*m_cardRow}) : JSONValue::array());
      // One card for each account: even an identical second POST is refused, so a client has to
      // look before it sends.
      if (m_cardRow) return w.respond(409, R"({"message":"duplicate key value"})");
      m_cardRow = JSONValue::object({{"vault_id", *body.string("vault_id")}, {"check", *body.string("check")}});
      return w.respond(201, "");
    }
    if (rel == "rest/v1/memory_keys") {
      if (r.method == "GET") return json(m_key ? JSONValue::array({JSONValue::object({{"key", *m_key}})}) : JSONValue::array());
      if (r.method == "POST") {
        m_key = body.string("key");
        return w.respond(201, "");
      }
      m_key.reset();
      return w.respond(204, "");
    }
    if (rel == "rest/v1/memory_objects") {
      JSONValue::Array out;
      std::string name = param(r.query, "name");
      if (!name.empty()) {
        // Drops the operator, three characters long: "eq.item-A" becomes "item-A". The version
        // below loses its "gt." the same way.
        if (auto* row = live(name.substr(3)))
          out.push_back(JSONValue::object({{"sha256", row->sha256}, {"version", row->version}}));
        return json(JSONValue(out));
      }
      int64_t after = std::stoll(param(r.query, "version").substr(3));
      int64_t limit = std::stoll(param(r.query, "limit"));
      std::vector<Row> sorted = m_rows;
      // Paging relies on this order: the client goes on from the last version of a page, so an
      // unsorted page would make it skip rows.
      std::sort(sorted.begin(), sorted.end(), [](const Row& a, const Row& b) { return a.version < b.version; });
      for (const auto& row : sorted) {
        if (row.version <= after) continue;
        if (static_cast<int64_t>(out.size()) == limit) break;
        out.push_back(JSONValue::object({{"name", row.name}, {"version", row.version}, {"deleted", row.deleted}}));
      }
      return json(JSONValue(out));
    }
    if (rel == "rest/v1/rpc/memory_put") {
      std::string name = *body.string("p_name");
      Row* row = live(name);
      const JSONValue* over = body.get("p_over");
      // A live row gives way only to a save naming its current version; without one the save must
      // name none. A deleted row counts as none, so its name can be used again.
      bool matches = row ? (over && over->intValue() == row->version) : (!over || over->isNull());
      if (!matches) return w.respond(409, R"({"message":"version conflict"})");
      // Checked after the version, so an outdated save is a conflict even when there is no room.
      if (m_room) {
        int64_t total = *body.get("p_size")->intValue();
        if (total > *m_room) return w.respond(400, R"({"code":"P0001","message":"memory full"})");
      }
      if (row) row->deleted = true;  // the old live row gives way
      // Removes the deletion marker too, leaving one row for each name; row must not be used after
      // this.
      std::erase_if(m_rows, [&](const Row& x) { return x.name == name; });
      m_rows.push_back({name, ++m_clock, false, *body.string("p_sha256")});
      // The padding is deliberate input for the client, which has to trim it before reading the
      // number.
      return w.respond(200, " " + std::to_string(m_clock) + " \n");
    }
    if (rel == "rest/v1/rpc/memory_delete") {
      std::string name = *body.string("p_name");
      Row* row = live(name);
      if (!row) return w.respond(200, "null");
      std::string sha = row->sha256;
      row->deleted = true;
      row->version = ++m_clock;
      // The digest tells the client which file in storage to remove; null above means there is
      // nothing to remove.
      return w.respond(200, "\"" + sha + "\"");
    }
    // m_clock is left alone, so versions go on rising in the new memory.
    if (rel == "functions/v1/start-new-memory") {
      m_rows.clear();
      m_cardRow.reset();
      m_key.reset();
      m_storage.clear();
      return w.respond(200, "{}");
    }
    if (rel.starts_with("storage/v1/object/memory/")) {
      if (r.method == "POST") {
        m_storage[rel] = r.body;
        return w.respond(200, "{}");
      }
      if (r.method == "DELETE") {
        m_storage.erase(rel);
        return w.respond(200, "{}");
      }
      auto it = m_storage.find(rel);
      if (it == m_storage.end()) return w.respond(404, R"({"error":"not_found","message":"Object not found"})");
      return w.respond(200, it->second, {{"Content-Type", "application/octet-stream"}});
    }
    w.respond(404, "");
  }

  std::mutex m_holdMutex;
  std::condition_variable m_holdChanged;
  std::optional<std::string> m_held;  // guarded by m_holdMutex
  int m_holding = 0;                  // guarded by m_holdMutex
  mutable std::mutex m_mutex;
  std::map<std::string, std::pair<int, std::string>> m_forced;
  std::optional<JSONValue> m_cardRow;
  std::optional<std::string> m_key;
  std::vector<Row> m_rows;
  std::map<std::string, std::string> m_storage;
  int64_t m_clock = 0;
  std::optional<int64_t> m_room;
  // Declared last: its handler uses the members above, so it must start after them and be
  // destroyed before them.
  TestHTTPServer m_server;
};

}  // namespace tovik::test

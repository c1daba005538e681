#pragma once
// A transport double: records every message and answers requests through a handler
// that gives the "result" (or a whole reply). Thread-safe.

#include <functional>
#include <mutex>
#include <vector>

#include "Connectors/MCPTransport.h"

namespace tovik::test {

class ScriptedTransport final : public MCPTransport {
 public:
  // Gets the request; returns the whole reply object, or an error.
  using Handler = std::function<std::expected<std::optional<JSONValue>, MCPError>(const JSONValue& request)>;

  struct Record {
    std::mutex lock;
    std::vector<JSONValue> sent;
    int closes = 0;
  };

  explicit ScriptedTransport(Handler handler, std::shared_ptr<Record> record = std::make_shared<Record>())
      : m_handler(std::move(handler)), m_record(std::move(record)) {}

  std::expected<std::optional<JSONValue>, MCPError> send(const JSONValue& message, std::stop_token) override {
    {
      std::lock_guard guard(m_record->lock);
      m_record->sent.push_back(message);
    }
    if (!message.get("id")) return std::optional<JSONValue>();
    return m_handler(message);
  }
  void close(std::stop_token = {}) override {
    std::lock_guard guard(m_record->lock);
    ++m_record->closes;
  }

  // A reply object with this result for the request.
  static JSONValue reply(const JSONValue& request, JSONValue result) {
    return JSONValue::object({{"jsonrpc", "2.0"}, {"id", *request.get("id")}, {"result", std::move(result)}});
  }

 private:
  Handler m_handler;
  std::shared_ptr<Record> m_record;
};

}  // namespace tovik::test

#pragma once
// ToolExchange: where the tool results of one agent-program run meet the tool calls that the
// program holds open on the loopback tool server, keyed by the call's id. The host provides
// results and closes the exchange when the run ends; the server waits for results.
// Thread-safe; callbacks run outside the lock, on the thread that provides or closes (or at
// once on the asking thread when the answer is already known).

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "AssistantCore/Message.h"

namespace tovik {

class ToolExchange {
 public:
  using Waiter = std::function<void(std::optional<ToolResult>)>;

  // Wakes every waiter of `result.callID` with it; with none waiting, keeps it (replacing an
  // earlier one) for the next asker. Works also after close().
  void provide(ToolResult result);

  // Calls `waiter` exactly once: with the stored result for `id` (handed out only once), or
  // later with the provided one, or with none when the exchange is or gets closed first.
  void whenResult(const std::string& id, Waiter waiter);

  // Blocking form of whenResult(); none also when `stop` is requested meanwhile.
  std::optional<ToolResult> result(const std::string& id, std::stop_token stop = {});

  // Ends the exchange: every waiter gets none; stored results stay.
  void close();

 private:
  std::mutex m_mutex;
  // Guarded by m_mutex:
  std::map<std::string, ToolResult> m_results;
  std::map<std::string, std::vector<Waiter>> m_waiters;
  bool m_closed = false;
};

}  // namespace tovik

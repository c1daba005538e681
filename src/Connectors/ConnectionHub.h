#pragma once
// ConnectionHub: keeps the user's service connections live (one MCPSession per enabled
// connection), names every action for the model, reports each connection's status, keeps
// which connections each assistant may use and writes the "## Connections" prompt section.
// It is also the tool provider "connections": the model sees only "service_actions" and
// "service_call", and a "service_call" is resolved into the chosen action's shown name.
//
// Thread-safe: one lock guards the records, the order and the access sets, and is never
// held across a wait; sessions are started, called and closed outside it. `onChange` is
// always called outside the lock, on the thread that did the work.

#include <expected>
#include <functional>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <variant>
#include <vector>

#include "AssistantCore/ToolProvider.h"
#include "Connectors/ConnectionStatus.h"
#include "Connectors/MCPError.h"
#include "Connectors/MCPSession.h"
#include "Connectors/ServiceError.h"
#include "Connectors/StorageBridge.h"

namespace tovik {

// The failure of a hub call: an error of the connection, or a refusal of the two tools.
using HubError = std::variant<MCPError, ServiceError>;
std::string describe(const HubError& error);

class ConnectionHub final : public ToolProvider {
 public:
  static constexpr const char* kProviderID = "connections";
  static constexpr const char* kListTool = "service_actions";
  static constexpr const char* kCallTool = "service_call";
  static constexpr size_t kMaxActions = 60;

  // Makes the transport of one connection; may fail (unauthorized, unreachable).
  using TransportFactory =
      std::function<std::expected<std::unique_ptr<MCPTransport>, MCPError>(const ConnectionEntry&)>;
  using IDSet = std::set<std::string>;

  explicit ConnectionHub(TransportFactory makeTransport);
  ~ConnectionHub() override;

  // Told after statuses change. May be replaced at any time.
  void setOnChange(std::function<void()> onChange);

  // Ends a session the hub let go, given the stop of the work that let it go. The default
  // closes it there and then; a closer may run it elsewhere, so that a server slow to end its
  // session holds up no later change. May be replaced at any time.
  using Closer = std::function<void(std::shared_ptr<MCPSession>, std::stop_token)>;
  void setCloser(Closer closer);

  // Brings the live records in line with the settings' connections: unchanged entries keep
  // their sessions, removed, disabled or changed ones are closed, new or changed ones are
  // started in parallel. Returns when every start has finished.
  void sync(const std::vector<ConnectionEntry>& entries, std::stop_token stop = {});
  // Restarts one connection (after a sign-in, a new token or a retry); waits for the start.
  void reconnect(const std::string& id, std::stop_token stop = {});

  // One connection's start, run by whoever asked for it, with that work's stop. Only the
  // latest start of a record writes to it: one that ends after its record was started again,
  // changed or removed writes nothing and lets its session go.
  using Start = std::function<void(std::stop_token)>;
  // `sync` without the starts: the records are brought in line at once and the starts of new
  // or changed connections are returned, by id, for the caller to run where it likes.
  std::vector<std::pair<std::string, Start>> reconcile(const std::vector<ConnectionEntry>& entries,
                                                       std::stop_token stop = {});
  // `reconnect` without the start: the record is connecting again at once and its start is
  // returned; none when the hub has no record of `id`.
  std::optional<Start> restart(const std::string& id, std::stop_token stop = {});

  // The record's status, or `off` when the hub has none.
  ConnectionStatus status(const std::string& id) const;
  // The connections that one assistant may use; replaces the earlier set.
  void allow(IDSet ids, const std::string& assistant);
  // Shown names of the actions of the given connections (all when none), in settings order.
  std::vector<std::string> toolNames(const std::optional<IDSet>& only = std::nullopt) const;
  // The two tool names when those connections have any action, else nothing.
  std::vector<std::string> offered(const std::optional<IDSet>& only = std::nullopt) const;
  // The "## Connections" system-prompt section, or none when no such connection has actions.
  std::optional<std::string> promptSection(const std::optional<IDSet>& only = std::nullopt) const;

  struct NamedAction {
    std::string shown;
    JSONValue schema;
  };
  // The first connected action (in settings order) whose service name is one of `names`.
  std::optional<NamedAction> tool(const std::vector<std::string>& names) const;

  // ToolProvider.
  std::string providerID() const override { return kProviderID; }
  std::optional<ToolDefinition> definition(const std::string& name) const override;
  std::optional<RiskLevel> riskLevel(const std::string& name) const override;
  ToolTraits traits(const std::string& name) const override;
  [[nodiscard]] std::expected<std::string, ToolRunError> run(const ToolCall& call, std::stop_token stop) override;
  std::optional<ToolCall> resolved(const ToolCall& call) const override;

  // `run` with its error kept typed, for callers that tell the cases apart.
  [[nodiscard]] std::expected<std::string, HubError> runAction(const ToolCall& call, std::stop_token stop = {});

  // The two fixed tools' definitions.
  static const std::map<std::string, ToolDefinition>& serviceDefinitions();

 private:
  struct Action {
    std::string shown;
    MCPTool tool;
  };
  struct Live {
    ConnectionEntry entry;
    std::shared_ptr<MCPSession> session;
    std::vector<Action> tools;
    ConnectionStatus status;
    uint64_t attempt = 0;  // the start that may write this record
  };
  struct Found {
    ConnectionEntry entry;
    std::shared_ptr<MCPSession> session;
    MCPTool tool;
  };

  void connect(const ConnectionEntry& entry, uint64_t attempt, std::stop_token stop);
  // Requires m_lock: a start of `entry` that alone may write its record.
  Start startOf(const ConnectionEntry& entry);
  // A kept session's transport ended by itself: its record fails, and the session is let go.
  void ended(const MCPSession* session, const MCPError& error);
  void notifyChange();
  void letGo(std::shared_ptr<MCPSession> session, std::stop_token stop);
  // The following require m_lock to be held.
  std::optional<Found> find(const std::string& shown) const;
  const Live* service(const std::string& name) const;
  static const Action* action(const std::string& name, const Live& live);
  std::expected<std::string, ServiceError> describeCall(const ToolCall& call) const;

  const TransportFactory m_makeTransport;
  // Lets the transports' threads reach the hub only while it lives.
  struct Alive {
    std::mutex lock;
    ConnectionHub* hub = nullptr;
  };
  const std::shared_ptr<Alive> m_alive;

  mutable std::mutex m_lock;
  // Guarded by m_lock:
  std::map<std::string, Live> m_live;
  std::vector<std::string> m_order;
  std::map<std::string, IDSet> m_access;
  uint64_t m_attempts = 0;
  std::function<void()> m_onChange;
  Closer m_closer;
};

}  // namespace tovik

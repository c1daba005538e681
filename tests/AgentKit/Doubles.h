#pragma once
// Test doubles behind the Brain and ToolProvider contracts, and a compact text form of
// agent events so a test can state a whole turn in one list.

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "AgentKit/AgentEvent.h"
#include "AgentKit/AgentTurn.h"
#include "AssistantCore/Brain.h"
#include "AssistantCore/ToolProvider.h"
#include "AssistantCore/TurnScope.h"

namespace tovik::testing {

// One scripted model reply: its events, then the end of the stream (normal or `failure`).
// With `holdUntilStop` the stream stays open after the events until the request's stop
// token is requested, like a back end still generating.
struct Reply {
  std::vector<BrainEvent> events;
  std::optional<BrainError> failure;
  bool holdUntilStop = false;
};

inline Reply text(std::string t) { return Reply{{BrainEvent::textDelta(std::move(t))}}; }
inline Reply calls(std::vector<ToolCall> cs, std::string leading = {}) {
  Reply r;
  if (!leading.empty()) r.events.push_back(BrainEvent::textDelta(std::move(leading)));
  for (auto& c : cs) r.events.push_back(BrainEvent::toolCall(std::move(c)));
  return r;
}
inline Reply failing(BrainError e, std::vector<BrainEvent> before = {}) { return Reply{std::move(before), std::move(e)}; }

// Answers each request with the next scripted reply, from a thread of its own as a real
// back end does. Once the script is used up it repeats the last reply. Records requests.
class ScriptedBrain : public Brain {
 public:
  explicit ScriptedBrain(std::vector<Reply> script) : m_script(std::move(script)) {}
  ~ScriptedBrain() override {
    std::vector<std::jthread> threads;
    {
      std::lock_guard lock(m_mutex);
      threads.swap(m_threads);
    }
    for (auto& t : threads) t.join();
  }

  // Called at the start of every send(), before the request counts as sent.
  std::function<void()> onSend;

  std::shared_ptr<BrainStream> send(const BrainRequest& request, std::stop_token stop) override {
    if (onSend) onSend();
    auto stream = std::make_shared<BrainStream>();
    std::lock_guard lock(m_mutex);
    m_requests.push_back(request);
    Reply reply = m_script.empty() ? Reply{} : m_script[std::min(m_next, m_script.size() - 1)];
    ++m_next;
    m_threads.emplace_back([stream, reply = std::move(reply), stop] {
      for (const auto& e : reply.events) stream->push(e);
      if (reply.holdUntilStop) {
        std::mutex m;
        std::condition_variable_any cv;
        std::unique_lock l(m);
        cv.wait(l, stop, [] { return false; });
      }
      if (reply.failure) {
        stream->fail(*reply.failure);
      } else {
        stream->finish();
      }
    });
    return stream;
  }

  std::expected<std::vector<std::string>, BrainError> checkConnection(std::stop_token) override {
    return std::vector<std::string>{"scripted"};
  }

  std::vector<BrainRequest> requests() const {
    std::lock_guard lock(m_mutex);
    return m_requests;
  }

 private:
  mutable std::mutex m_mutex;
  const std::vector<Reply> m_script;
  size_t m_next = 0;
  std::vector<BrainRequest> m_requests;
  std::vector<std::jthread> m_threads;
};

// A tool source with tools set up per test. Records every run and the TurnScope it saw.
class ScriptedTools : public ToolProvider {
 public:
  using Runner = std::function<std::expected<std::string, ToolRunError>(const ToolCall&)>;
  struct Tool {
    std::optional<RiskLevel> risk = RiskLevel::read;  // none: the provider knows no risk
    ToolTraits traits;
    Runner run;
    // Rewrites a call to this tool into another call.
    std::function<std::optional<ToolCall>(const ToolCall&)> resolve;
  };

  explicit ScriptedTools(std::string id = "builtin") : m_id(std::move(id)) {}

  ScriptedTools& add(std::string name, Tool tool) {
    std::lock_guard lock(m_mutex);
    m_tools[std::move(name)] = std::move(tool);
    return *this;
  }
  // A tool with a fixed output.
  ScriptedTools& add(std::string name, RiskLevel risk, std::string output = "ok", ToolTraits traits = {}) {
    return add(std::move(name), Tool{risk, traits, [output](const ToolCall&) { return output; }, {}});
  }

  std::string providerID() const override { return m_id; }
  std::optional<ToolDefinition> definition(const std::string& name) const override {
    std::lock_guard lock(m_mutex);
    if (!m_tools.contains(name)) return std::nullopt;
    return ToolDefinition{name, m_id + " tool " + name, JSONValue::object({{"type", "object"}})};
  }
  std::optional<RiskLevel> riskLevel(const std::string& name) const override {
    std::lock_guard lock(m_mutex);
    auto it = m_tools.find(name);
    return it == m_tools.end() ? std::nullopt : it->second.risk;
  }
  ToolTraits traits(const std::string& name) const override {
    std::lock_guard lock(m_mutex);
    auto it = m_tools.find(name);
    return it == m_tools.end() ? ToolTraits{} : it->second.traits;
  }
  std::optional<ToolCall> resolved(const ToolCall& call) const override {
    std::lock_guard lock(m_mutex);
    auto it = m_tools.find(call.name);
    if (it == m_tools.end() || !it->second.resolve) return std::nullopt;
    return it->second.resolve(call);
  }
  std::expected<std::string, ToolRunError> run(const ToolCall& call, std::stop_token) override {
    Runner runner;
    {
      std::lock_guard lock(m_mutex);
      m_runs.push_back(call);
      m_scopes.push_back(TurnScope::current());
      auto it = m_tools.find(call.name);
      if (it == m_tools.end()) return std::unexpected(ToolRunError{"no such tool"});
      runner = it->second.run;
    }
    return runner ? runner(call) : std::expected<std::string, ToolRunError>("ok");
  }

  std::vector<ToolCall> runs() const {
    std::lock_guard lock(m_mutex);
    return m_runs;
  }
  std::vector<std::optional<TurnScope>> scopes() const {
    std::lock_guard lock(m_mutex);
    return m_scopes;
  }

 private:
  const std::string m_id;
  mutable std::mutex m_mutex;
  std::map<std::string, Tool, std::less<>> m_tools;
  std::vector<ToolCall> m_runs;
  std::vector<std::optional<TurnScope>> m_scopes;
};

inline ToolCall call(std::string id, std::string name, JSONValue arguments = JSONValue::object({})) {
  return ToolCall{std::move(id), std::move(name), std::move(arguments)};
}

// A compact text form of one event: "text:Hi", "started:c1", "finished:c1=ok",
// "finished:c1!=Unknown tool: x" (error mark), "pending:c1", "message:assistant[text,call]",
// "usage:3/4", "end:completed", "failed:transient", "retrying".
std::string describe(const AgentEvent& event);

// Reads the turn's events to the end of the stream.
std::vector<AgentEvent> drain(const AgentTurn& turn);
std::vector<std::string> describeAll(const std::vector<AgentEvent>& events);

}  // namespace tovik::testing

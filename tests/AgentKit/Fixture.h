#pragma once
// A fixture that runs turns of an AgentLoop against a scripted back end and scripted tools.

#include <chrono>
#include <future>
#include <mutex>

#include <gtest/gtest.h>

#include "AgentKit/AgentLoop.h"
#include "AgentKit/Doubles.h"

namespace tovik::testing {

using namespace std::chrono_literals;

// Records approval requests and answers them with `answer` (allow by default).
class Approver {
 public:
  std::function<ApprovalAnswer(const ApprovalRequest&)> answer = [](const ApprovalRequest&) {
    return ApprovalAnswer::allow();
  };

  ApproveCallback callback() {
    return [this](const ApprovalRequest& request) {
      std::function<ApprovalAnswer(const ApprovalRequest&)> reply;
      {
        std::lock_guard lock(m_mutex);
        m_requests.push_back(request);
        reply = answer;
      }
      return reply(request);
    };
  }
  std::vector<ApprovalRequest> requests() const {
    std::lock_guard lock(m_mutex);
    return m_requests;
  }

 private:
  mutable std::mutex m_mutex;
  std::vector<ApprovalRequest> m_requests;
};

class AgentLoopFixture : public ::testing::Test {
 protected:
  std::shared_ptr<ScriptedTools> tools = std::make_shared<ScriptedTools>();
  ToolPolicySettings settings{false, false, {}};
  std::vector<Message> history{Message{Message::Role::user, {ContentBlock::text("hi")}}};
  Approver approver;
  std::shared_ptr<ScriptedBrain> brain;
  int maxSteps = 12;
  std::chrono::steady_clock::duration retryDelay = 10ms;

  AgentLoop makeLoop(std::vector<Reply> script) {
    brain = std::make_shared<ScriptedBrain>(std::move(script));
    return AgentLoop(brain, {tools}, ToolPolicy(settings), maxSteps, retryDelay);
  }
  AgentTurn start(std::vector<Reply> script, std::vector<std::string> toolNames = {"lookup", "edit", "fetch"}) {
    return makeLoop(std::move(script)).run("system", "model", std::move(toolNames), history, approver.callback());
  }
  // Runs a whole turn and gives its events in their text form.
  std::vector<std::string> runTurn(std::vector<Reply> script,
                                   std::vector<std::string> toolNames = {"lookup", "edit", "fetch"}) {
    return describeAll(drain(start(std::move(script), std::move(toolNames))));
  }
};

// Reads events until one whose text form is `wanted`; returns those read, that one included.
inline std::vector<std::string> readUntil(const AgentTurn& turn, const std::string& wanted) {
  std::vector<std::string> seen;
  while (true) {
    auto next = turn.events->next();
    if (!next || !*next) return seen;
    seen.push_back(describe(**next));
    if (seen.back() == wanted) return seen;
  }
}

}  // namespace tovik::testing

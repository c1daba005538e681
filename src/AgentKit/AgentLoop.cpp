#include "AgentKit/AgentLoop.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <set>
#include <utility>

#include "AgentKit/TurnState.h"
#include "AssistantCore/Abandonable.h"
#include "AssistantCore/Cancellation.h"
#include "AssistantCore/Log.h"
#include "AssistantCore/TurnScope.h"

namespace tovik {

namespace {

// Levels of arrays and objects: 0 for a scalar.
int depthOf(const JSONValue& value) {
  int deepest = 0;
  if (const auto* a = value.arrayValue()) {
    for (const auto& element : *a) deepest = std::max(deepest, depthOf(element));
    return deepest + 1;
  }
  if (const auto* o = value.objectValue()) {
    for (const auto& [key, element] : *o) deepest = std::max(deepest, depthOf(element));
    return deepest + 1;
  }
  return 0;
}

// Refused rather than kept: a saved chat holding it could not be read back.
BrainError tooDeep() { return BrainError::badResponse(std::string(AgentLoop::tooDeepMessage)); }

// One turn's work, on the turn's own thread. Everything here is sequential: one request,
// one tool call, one approval at a time.
class TurnRunner {
 public:
  TurnRunner(const AgentLoop& loop, std::stop_token stop, std::shared_ptr<AgentEventStream> events,
             ApproveCallback approve)
      : m_loop(loop), m_stop(std::move(stop)), m_events(std::move(events)), m_approve(std::move(approve)) {}

  // Runs the turn and returns its final event; every other event is emitted on the way.
  AgentEvent execute(const std::string& system, const std::string& model, const std::vector<std::string>& toolNames,
                     std::vector<Message> history);

 private:
  struct ToolOutcome {
    ToolResult result;
    bool taints = false;
  };
  enum class Reading { ended, failed };

  void emit(AgentEvent event) { m_events->push(std::move(event)); }
  // Text waits while the reader is behind, so a fast back end cannot fill memory; a stop
  // ends the wait and drops the text (the turn is ending).
  void emitText(std::string text) {
    const size_t weight = text.size() + sizeof(AgentEvent);  // tiny pieces still cost their event
    m_events->pushWaiting(AgentEvent::textDelta(std::move(text)), weight, AgentLoop::maxUnreadText, m_stop);
  }
  ToolProvider* provider(const std::string& name) const;
  ToolOutcome runTool(const ToolCall& call, const std::set<std::string, std::less<>>& allowed, bool tainted);
  ApprovalAnswer ask(const ApprovalRequest& request);
  // Both take the text out of `content`.
  AgentEvent cancelled(std::vector<ContentBlock>& content);
  AgentEvent cutShort(std::vector<ContentBlock>& content, BrainError why);
  // Reply text taken in this turn, held to AgentLoop::maxReplyText.
  size_t m_text = 0;
  bool isCancelled() const { return m_stop.stop_requested(); }

  const AgentLoop& m_loop;
  const std::stop_token m_stop;
  const std::shared_ptr<AgentEventStream> m_events;
  const ApproveCallback m_approve;
};

ToolProvider* TurnRunner::provider(const std::string& name) const {
  for (const auto& p : m_loop.providers()) {
    if (p && p->definition(name)) return p.get();
  }
  return nullptr;
}

AgentEvent TurnRunner::cancelled(std::vector<ContentBlock>& content) {
  std::string text;
  for (auto& block : content) {
    if (block.kind() != ContentBlock::Kind::text) continue;
    // Moved, not copied: the text may be megabytes.
    if (text.empty()) {
      text = std::move(*block.mutableText());
    } else {
      text += *block.textValue();
    }
  }
  if (!text.empty()) {
    Message message{Message::Role::assistant, {}};
    message.content.push_back(ContentBlock::text(std::move(text)));  // a list would copy it
    emit(AgentEvent::messageAppended(std::move(message)));
  }
  return AgentEvent::turnFinished(TurnEnd::cancelled);
}

// The text kept as the reply, which then stays in the chat above the reason.
AgentEvent TurnRunner::cutShort(std::vector<ContentBlock>& content, BrainError why) {
  cancelled(content);
  return AgentEvent::turnFailed(std::move(why));
}

ApprovalAnswer TurnRunner::ask(const ApprovalRequest& request) {
  if (!m_approve) return ApprovalAnswer::deny();
  try {
    return m_approve(request);
  } catch (const std::exception& e) {
    // An answerer that cannot answer gives the safe answer.
    log().warn("approval callback failed: {}", e.what());
  } catch (...) {
    log().warn("approval callback failed");
  }
  return ApprovalAnswer::deny();
}

TurnRunner::ToolOutcome TurnRunner::runTool(const ToolCall& call, const std::set<std::string, std::less<>>& allowed,
                                            bool tainted) {
  ToolProvider* source = allowed.contains(call.name) ? provider(call.name) : nullptr;
  ToolCall resolved = call;
  if (source) {
    if (auto rewritten = source->resolved(call)) resolved = std::move(*rewritten);
  }
  std::optional<RiskLevel> risk = source ? source->riskLevel(resolved.name) : std::nullopt;
  auto finish = [&](std::string output, bool isError, bool taints) {
    ToolResult result{resolved.id, std::move(output), isError};
    emit(AgentEvent::toolFinished(resolved, result));
    return ToolOutcome{std::move(result), taints};
  };
  if (!risk) return finish("Unknown tool: " + call.name, true, false);

  const ToolTraits traits = source->traits(resolved.name);
  std::optional<ApprovalReason> reason;
  if (tainted && (*risk == RiskLevel::write || *risk == RiskLevel::danger || traits.sendsDataOut)) {
    reason = ApprovalReason::untrustedContent;
  } else if (m_loop.policy().decision(resolved.name, *risk) == PolicyDecision::ask) {
    reason = ApprovalReason::policy;
  }

  ToolCall toRun = resolved;
  if (reason) {
    emit(AgentEvent::toolPendingApproval(resolved));
    ApprovalAnswer answer = ask(ApprovalRequest{resolved, *reason});
    switch (answer.kind) {
      case ApprovalAnswer::Kind::allow: break;
      case ApprovalAnswer::Kind::allowChanged: toRun.arguments = std::move(answer.arguments); break;
      case ApprovalAnswer::Kind::deny: return finish(std::string(AgentLoop::deniedMessage), true, false);
      case ApprovalAnswer::Kind::refuse: return finish(std::move(answer.text), true, false);
    }
  }

  emit(AgentEvent::toolStarted(resolved));
  std::shared_ptr<ToolProvider> owner;
  for (const auto& p : m_loop.providers()) {
    if (p.get() == source) owner = p;
  }
  auto runIt = [owner, toRun](std::stop_token stop) -> std::expected<std::string, ToolRunError> {
    try {
      return owner->run(toRun, stop);
    } catch (const std::exception& e) {
      return std::unexpected(ToolRunError{e.what()});
    } catch (...) {
      return std::unexpected(ToolRunError{"The tool failed."});
    }
  };
  std::expected<std::string, ToolRunError> output = std::unexpected(ToolRunError{"The tool was stopped."});
  if (m_stop.stop_requested()) {
    // Stopped before it began (while its approval was asked): it sees the stop at once.
    output = runIt(m_stop);
  } else {
    // A tool stuck where its stop cannot reach (a file on a mount that stopped answering)
    // must not hold the turn: on Stop it is left behind, its answer dropped. Its thread
    // keeps the provider alive.
    if (auto answer = answerUnlessAbandoned(runIt, m_stop, std::nullopt)) output = std::move(*answer);
  }
  if (!output) return finish("Error: " + output.error().message, true, false);

  std::string text = std::move(*output);
  if (toRun.arguments != resolved.arguments) {
    text += "\n";
    text += AgentLoop::changedNote;
    text += toRun.arguments.serialized();
  }
  if (traits.untrustedOutput) text = std::string(AgentLoop::untrustedLabel) + "\n" + text;
  return finish(std::move(text), false, traits.untrustedOutput);
}

AgentEvent TurnRunner::execute(const std::string& system, const std::string& model,
                               const std::vector<std::string>& toolNames, std::vector<Message> history) {
  const std::set<std::string, std::less<>> allowed(toolNames.begin(), toolNames.end());
  std::vector<ToolDefinition> tools;
  for (const auto& name : toolNames) {
    if (ToolProvider* p = provider(name)) {
      if (auto definition = p->definition(name)) tools.push_back(std::move(*definition));
    }
  }
  bool tainted = AgentLoop::containsUntrustedContent(history);
  const int maxSteps = m_loop.maxSteps();
  if (maxSteps <= 0) return AgentEvent::turnFinished(TurnEnd::stepLimit);

  BrainRequest request{system, std::move(history), std::move(tools), model};
  for (int step = 0;; ++step) {
    std::vector<ContentBlock> content;
    std::vector<ToolCall> calls;
    bool retried = false;

    while (true) {
      std::optional<BrainError> failure;
      bool gotEvent = false;
      bool tooLong = false;
      std::shared_ptr<BrainStream> stream;
      // A back end that throws fails in a way that is not a BrainError.
      auto guarded = [&](auto&& action) -> bool {
        try {
          action();
          return true;
        } catch (const std::exception& e) {
          failure = BrainError::badResponse(e.what());
        } catch (...) {
          failure = BrainError::badResponse("The back end failed unexpectedly.");
        }
        return false;
      };
      if (guarded([&] { stream = m_loop.brain()->send(request, m_stop); }) && !stream) {
        failure = BrainError::badResponse("The back end gave no reply stream.");
      }
      while (stream) {
        std::expected<std::optional<BrainEvent>, BrainError> next = std::optional<BrainEvent>();
        // Read with the stop: a back end slow to notice it must not hold the turn open.
        if (!guarded([&] { next = stream->next(m_stop); })) break;
        if (!next) {
          failure = next.error();
          break;
        }
        if (!*next) break;
        gotEvent = true;
        BrainEvent& event = **next;
        switch (event.kind) {
          case BrainEvent::Kind::textDelta:
            if (event.text.size() > AgentLoop::maxReplyText - m_text) {
              // Cut on a character's first byte.
              size_t cut = AgentLoop::maxReplyText - m_text;
              while (cut > 0 && (static_cast<unsigned char>(event.text[cut]) & 0xC0) == 0x80) --cut;
              event.text.resize(cut);
              tooLong = true;
            }
            m_text += event.text.size();
            if (tooLong && event.text.empty()) break;
            if (!content.empty() && content.back().kind() == ContentBlock::Kind::text) {
              *content.back().mutableText() += event.text;
            } else {
              content.push_back(ContentBlock::text(event.text));
            }
            emitText(std::move(event.text));
            break;
          case BrainEvent::Kind::toolCall:
            if (depthOf(event.call.arguments) > AgentLoop::maxModelJSONDepth) {
              failure = tooDeep();
              break;
            }
            content.push_back(ContentBlock::toolCall(event.call));
            calls.push_back(std::move(event.call));
            break;
          case BrainEvent::Kind::providerBlock:
            if (depthOf(event.block) > AgentLoop::maxModelJSONDepth) {
              failure = tooDeep();
              break;
            }
            content.push_back(ContentBlock::providerData(std::move(event.block)));
            break;
          case BrainEvent::Kind::finished:
            if (event.usage) emit(AgentEvent::usageReport(*event.usage));
            break;
          case BrainEvent::Kind::resetNonText:
            std::erase_if(content, [](const ContentBlock& b) { return b.kind() != ContentBlock::Kind::text; });
            calls.clear();
            break;
        }
        if (failure || tooLong) break;
      }
      // A failure while cancelled counts as the end of the stream.
      if (isCancelled()) return cancelled(content);
      if (tooLong) {
        stream.reset();  // stops the back end
        return cutShort(content, BrainError::badResponse(std::string(AgentLoop::replyTooLongMessage)));
      }
      if (!failure) break;
      if (failure->isCutOff()) return cutShort(content, *failure);
      // The connection broke or fell silent once text had come (a chunked body without its
      // last chunk, a body shorter than its length): a reply cut short, not one lost.
      const bool hasText = std::ranges::any_of(content, [](const ContentBlock& b) {
        return b.kind() == ContentBlock::Kind::text && b.textValue() && !b.textValue()->empty();
      });
      if (failure->kind == BrainError::Kind::transient && !failure->status && hasText) {
        return cutShort(content, BrainError::cutOff());
      }
      if (failure->kind == BrainError::Kind::transient && !gotEvent && !retried) {
        emit(AgentEvent::retrying());
        sleepFor(m_loop.retryDelay(), m_stop);  // a cancel ends the pause; the retry still goes out
        retried = true;
        continue;
      }
      return AgentEvent::turnFailed(*failure);
    }

    if (calls.empty()) {
      bool hasText = std::any_of(content.begin(), content.end(),
                                 [](const ContentBlock& b) { return b.kind() == ContentBlock::Kind::text; });
      if (!hasText && step == 0) {
        return AgentEvent::turnFailed(BrainError::badResponse(std::string(AgentLoop::emptyReplyMessage)));
      }
      if (!content.empty()) emit(AgentEvent::messageAppended(Message{Message::Role::assistant, std::move(content)}));
      return AgentEvent::turnFinished(TurnEnd::completed);
    }

    std::vector<ContentBlock> results;
    bool runningTaint = tainted;
    for (size_t i = 0; i < calls.size(); ++i) {
      const ToolCall& call = calls[i];
      if (isCancelled()) return cancelled(content);
      if (i >= AgentLoop::maxCallsPerStep) {
        ToolResult result{call.id, std::string(AgentLoop::tooManyCallsMessage), true};
        emit(AgentEvent::toolFinished(call, result));
        results.push_back(ContentBlock::toolResult(std::move(result)));
        continue;
      }
      ToolOutcome outcome = runTool(call, allowed, runningTaint);
      results.push_back(ContentBlock::toolResult(std::move(outcome.result)));
      if (outcome.taints) runningTaint = true;
    }
    if (isCancelled()) return cancelled(content);

    Message reply{Message::Role::assistant, std::move(content)};
    Message answers{Message::Role::user, std::move(results)};
    request.messages.push_back(reply);
    request.messages.push_back(answers);
    emit(AgentEvent::messageAppended(std::move(reply)));
    emit(AgentEvent::messageAppended(std::move(answers)));
    if (step + 1 == maxSteps) return AgentEvent::turnFinished(TurnEnd::stepLimit);
    tainted = runningTaint;
  }
}

}  // namespace

AgentLoop::AgentLoop(std::shared_ptr<Brain> brain, std::vector<std::shared_ptr<ToolProvider>> providers,
                     ToolPolicy policy, int maxSteps, std::chrono::steady_clock::duration retryDelay)
    : m_brain(std::move(brain)),
      m_providers(std::move(providers)),
      m_policy(std::move(policy)),
      m_maxSteps(maxSteps < 0 ? 0 : maxSteps),
      m_retryDelay(retryDelay) {}

bool AgentLoop::containsUntrustedContent(const std::vector<Message>& messages) {
  for (const auto& message : messages) {
    for (const auto& block : message.content) {
      const ToolResult* result = block.toolResultValue();
      if (result && !result->isError && result->output.starts_with(untrustedLabel)) return true;
    }
  }
  return false;
}

AgentTurn AgentLoop::run(std::string system, std::string model, std::vector<std::string> toolNames,
                         std::vector<Message> history, ApproveCallback approve) const {
  auto state = std::make_shared<AgentTurn::State>();
  std::optional<TurnScope> scope = TurnScope::current();
  state->thread = std::jthread([state, loop = *this, scope = std::move(scope), system = std::move(system),
                                model = std::move(model), toolNames = std::move(toolNames),
                                history = std::move(history),
                                approve = std::move(approve)](std::stop_token stop) mutable {
    TurnScopeBinding binding(scope);
    TurnRunner runner(loop, stop, state->events, std::move(approve));
    AgentEvent last;
    try {
      last = runner.execute(system, model, toolNames, std::move(history));
    } catch (const std::exception& e) {
      last = AgentEvent::turnFailed(BrainError::badResponse(e.what()));
    } catch (...) {
      last = AgentEvent::turnFailed(BrainError::badResponse("The turn failed unexpectedly."));
    }
    state->events->push(std::move(last));
    state->events->finish();
  });
  return AgentTurn(std::move(state));
}

}  // namespace tovik

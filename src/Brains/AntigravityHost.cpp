/*
 * Runs one program process per reply and turns its output lines into events. reply() fits the
 * prompt using the remembered sessions, launches, feeds the lines to a parser and returns at the
 * first ended or failed signal. A finished reply is remembered under the key of the history with
 * the new answer appended, so that a later request continuing that history can resume the
 * conversation. The session map and its order queue change together under one mutex.
 */
#include "Brains/AntigravityHost.h"

#include "Brains/AntigravityPrompt.h"
#include "Brains/AntigravityStreamParser.h"

namespace tovik {

AntigravityHost::AntigravityHost(std::shared_ptr<ClaudeCodeLauncher> launcher) : m_launcher(std::move(launcher)) {}

std::expected<void, BrainError> AntigravityHost::reply(const BrainRequest& request, const Yield& yield,
                                                       std::stop_token stop) {
  SessionMap sessions;
  {
    // Copied so that the lock is released before the prompt is fitted and the program runs.
    std::lock_guard lock(m_mutex);
    sessions = m_sessions;
  }
  // Past the system's limit on one argument the program would not start at all: a long chat
  // goes on with its newest part.
  const auto prompt = AntigravityPrompt::fitted(request, sessions);
  if (!prompt) return std::unexpected(BrainError::badResponse(std::string(AntigravityPrompt::tooLong)));
  // The prompt travels as an argument; the input is empty, so the child reads just a line feed.
  auto launched = m_launcher->launch(AntigravityPrompt::arguments(request.model, prompt->text, prompt->plan.resume), "", stop);
  if (!launched) return std::unexpected(launched.error());
  std::shared_ptr<ClaudeCodeProcess> process = std::move(*launched);
  // If the stop was requested during the launch, this constructor calls terminate() at once.
  std::stop_callback onStop(stop, [process] { process->terminate(); });

  AntigravityStreamParser parser;
  std::string reply;
  while (true) {
    auto line = process->nextLine(stop);
    if (!line) {
      process->terminate();
      // Checked before failure(): nextLine() gives none for a stop as well as for the end of the
      // output.
      if (stop.stop_requested()) return std::unexpected(BrainError::transient());
      if (auto failure = process->failure()) return std::unexpected(*failure);
      return std::unexpected(BrainError::badResponse(std::string(AntigravityStreamParser::stoppedEarly)));
    }
    for (auto& signal : parser.consume(*line)) {
      switch (signal.kind) {
        case ClaudeCodeSignal::Kind::event:
          if (signal.event.kind == BrainEvent::Kind::textDelta) reply += signal.event.text;
          yield(signal.event);
          break;
        case ClaudeCodeSignal::Kind::paused:
          break;
        case ClaudeCodeSignal::Kind::ended: {
          if (signal.sessionID) {
            std::vector<Message> messages = request.messages;
            messages.push_back(Message{Message::Role::assistant, {ContentBlock::text(reply)}});
            remember(*signal.sessionID, ClaudeCodePrompt::sessionKey(request.system, request.model, messages));
          }
          process->terminate();
          yield(BrainEvent::finished(signal.usage));
          return {};
        }
        case ClaudeCodeSignal::Kind::failed:
          process->terminate();
          return std::unexpected(signal.error);
      }
    }
  }
}

std::expected<std::vector<std::string>, BrainError> AntigravityHost::checkConnection(std::stop_token stop) {
  auto output = m_launcher->output({"models"}, stop);
  if (!output) return std::unexpected(output.error());
  auto names = AntigravityPrompt::models(*output);
  if (names.empty()) return std::unexpected(BrainError::unauthorized());
  return names;
}

void AntigravityHost::remember(const std::string& conversation, const std::optional<std::string>& key) {
  if (!key) return;
  std::lock_guard lock(m_mutex);
  // A known key keeps its place, so the queue holds each key once and eviction drops the earliest
  // added, not the least recently used.
  if (!m_sessions.contains(*key)) m_sessionOrder.push_back(*key);
  m_sessions[*key] = conversation;
  while (m_sessionOrder.size() > kMaxSessions) {
    m_sessions.erase(m_sessionOrder.front());
    m_sessionOrder.pop_front();
  }
}

}  // namespace tovik

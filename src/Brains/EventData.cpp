#include "Brains/EventData.h"

#include "AssistantCore/Log.h"

namespace tovik {

namespace {

constexpr std::string_view kDone = "[DONE]";

BrainError tooLarge() { return BrainError::badResponse("The server sent an event too large to read."); }

}  // namespace

std::expected<std::vector<EventData::Event>, BrainError> EventData::add(std::string_view line, Trim trim) {
  std::vector<Event> out;
  constexpr std::string_view prefix = "data:";
  if (!line.starts_with(prefix)) {
    if (line.empty() || line == "\r") release(out);
    return out;
  }
  const std::string data = trim(line.substr(prefix.size()));
  // An empty data line adds only a line break, which changes no JSON text.
  if (data.empty()) return out;
  if (data.size() > kMaxEventBytes) return std::unexpected(tooLarge());
  if (data == kDone) {
    release(out);
    out.push_back(Event{true, JSONValue()});
    return out;
  }
  // Each line is read by itself at most once, and a kept event once, when it ends, so the
  // cost stays in proportion to the body however many lines an event has. While an event is
  // kept, only a line that may be a whole object is tried.
  const bool mayStandAlone = !m_hasPending || (data.front() == '{' && data.back() == '}');
  if (mayStandAlone) {
    if (auto alone = JSONValue::parse(data); alone && (!m_hasPending || alone->isObject())) {
      release(out);
      out.push_back(Event{false, std::move(*alone)});
      return out;
    }
  }
  if (m_hasPending) {
    if (m_pending.size() + 1 + data.size() > kMaxEventBytes) return std::unexpected(tooLarge());
    m_pending += '\n';
  }
  m_pending += data;
  m_hasPending = true;
  return out;
}

std::expected<std::vector<EventData::Event>, BrainError> EventData::end() {
  std::vector<Event> out;
  if (!release(out)) return std::unexpected(BrainError::cutOff());
  return out;
}

bool EventData::release(std::vector<Event>& out) {
  if (!m_hasPending) return true;
  auto value = JSONValue::parse(m_pending);
  const bool read = value.has_value();
  if (read) {
    out.push_back(Event{false, std::move(*value)});
  } else {
    log().warn("Skipped a streamed event that could not be read ({} bytes)", m_pending.size());
  }
  std::string().swap(m_pending);
  m_hasPending = false;
  return read;
}

}  // namespace tovik

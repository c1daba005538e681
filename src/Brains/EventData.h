#pragma once
// EventData: joins the "data:" lines of one server-sent event, as the event-stream format
// defines them: the data of several lines is one value with line breaks between, and a blank
// line ends the event. Most servers send one line per event; a parser reads the data after
// each line and says when it has used it, so one-line events are read at once, as before.
// One per response, used from one thread.

#include <optional>
#include <string>
#include <string_view>

namespace tovik {

class EventData {
 public:
  using Trim = std::string (*)(std::string_view);

  // For a "data:" line, the data of the event so far: this line's text (after "data:",
  // trimmed by `trim`) joined to the earlier unread lines of the same event by "\n". None for
  // any other line; a blank line drops what was left unread. The view is valid until the
  // next call.
  std::optional<std::string_view> add(std::string_view line, Trim trim) {
    constexpr std::string_view prefix = "data:";
    if (!line.starts_with(prefix)) {
      if (line.empty() || line == "\r") m_pending.clear();
      return std::nullopt;
    }
    if (!m_pending.empty()) m_pending += '\n';
    m_pending += trim(line.substr(prefix.size()));
    return std::string_view(m_pending);
  }

  // The data given out has been read: the next data line starts a new value.
  void used() { m_pending.clear(); }

 private:
  std::string m_pending;
};

}  // namespace tovik

#pragma once
// Journal: the pure rules of the journal of past days. It reads the date stamps the session
// puts on every user turn ("Current date and time: 2025-03-03T14:05 (Europe/Berlin)."),
// splits a chat into journal days (04:00 to 04:00 local time), cuts the current stretch the
// model still sees, asks a model for one day's entry and builds the day note that presents
// an entry in the chat.
//
// Everything is pure and thread-safe except entry(), which blocks on the model's stream and
// is meant for a worker thread.

#include <chrono>
#include <expected>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "AssistantCore/Brain.h"
#include "AssistantCore/Message.h"

namespace tovik::Journal {

// One journal day of one chat.
struct Day {
  std::string day;                             // "yyyy-MM-dd"
  std::chrono::system_clock::time_point last;  // the day's last stamped user turn
  std::string text;                            // the day's lines joined with "\n"
  size_t end = 0;                              // index just past the day's messages
  bool operator==(const Day&) const = default;
};

// A user message's stamp.
struct Stamp {
  std::string day;   // the journal day it belongs to
  std::string time;  // "HH:mm"
  std::chrono::system_clock::time_point date;
  bool operator==(const Stamp&) const = default;
};

// The context text that marks an assistant message as a day note.
inline constexpr std::string_view dayNoteMark = "Tovik day note";
// A journal day starts this long after midnight.
inline constexpr std::chrono::seconds dayStart{14'400};
// Days with fewer characters get no entry.
inline constexpr size_t entryMinimum = 300;

// The journal day of a moment in an IANA time zone: the day key of (moment - 4 h).
std::string dayKey(std::chrono::system_clock::time_point moment, const std::string& timeZone);

// The stamp of a user message; none when it carries no readable one. An unknown zone is read
// in the system's time zone.
std::optional<Stamp> sent(const Message& message);
// Whether a message is a day note.
bool isDayNote(const Message& message);
// The days of `messages` from `start` on, in order, stopping at the first stamped user
// message of `before` when given. Day notes are left out; days without lines give nothing.
std::vector<Day> days(const std::vector<Message>& messages, size_t start, const std::optional<std::string>& before);
// The stretch of a chat the model still sees: today's turns and the earlier ones joined to
// them by gaps under 30 minutes; day notes left out.
std::vector<Message> current(const std::vector<Message>& messages, const std::string& today);

// The system text of a journal request.
const std::string& instructions();
// "Monday 3 March 2025" for "2025-03-03"; a text that is no day key comes back unchanged.
std::string title(const std::string& dayKey);
// The request for one day's entry (a day text over 60,000 characters keeps its two ends).
BrainRequest request(const Day& day, const std::string& model);
// Asks the model for one day's entry: "Journal for <title>:\n" and the cleaned reply, or none
// when the model had nothing to keep. Blocks until the stream ends. Errors: the stream's.
[[nodiscard]] std::expected<std::optional<std::string>, BrainError> entry(const Day& day, Brain& brain,
                                                                          const std::string& model,
                                                                          std::stop_token stop = {});
// The assistant message that presents an entry in the chat.
Message note(const std::string& entry);

}  // namespace tovik::Journal

#pragma once
// Journal: a chat's transcript read as journal days. Every user message the session sends
// carries the stamp "Current date and time: yyyy-MM-ddTHH:mm (Zone)."; a journal day runs from
// 04:00 to 04:00 local time. This splits a transcript into days, cuts out the stretch the
// model still sees, turns a day into a request for a short journal entry, reads the model's
// answer and builds the day note that presents a finished entry in the chat.
//
// Its own small library (TovikJournal), so that the turn engine and the memory's journal pass
// can use it. Everything is pure and safe from any thread except `entry`, which blocks on
// the model's stream.

#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "AssistantCore/Brain.h"
#include "AssistantCore/Message.h"

namespace tovik::Journal {

using Instant = std::chrono::system_clock::time_point;

// One journal day of one transcript.
struct Day {
  std::string day;   // "yyyy-MM-dd"
  Instant last;      // the day's last stamped user message
  std::string text;  // its transcript lines joined with line feeds
  size_t end = 0;    // index just past its messages: the count of messages journaled with it
  bool operator==(const Day&) const = default;
};

// The stamp of a user message.
struct Stamp {
  std::string day;   // the day key of the stamp's instant minus four hours, in its zone
  std::string time;  // "HH:mm"
  Instant date;
  bool operator==(const Stamp&) const = default;
};

// The context text that marks a day note.
inline constexpr std::string_view dayNoteMark = "Tovik day note";

// The stamp of a user message; none when it carries no readable one. An unknown zone reads as
// the current zone.
[[nodiscard]] std::optional<Stamp> sent(const Message& message);
// Whether the message is an assistant day note.
[[nodiscard]] bool isDayNote(const Message& message);
// The days of the messages from `start` on, stopping at the first stamped user message of
// `stopDay` when one is given.
[[nodiscard]] std::vector<Day> days(const std::vector<Message>& messages, long long start,
                                    const std::optional<std::string>& stopDay);
// The current stretch: all of today's turns, and earlier ones only while every gap between
// consecutive stamped user turns stays under 30 minutes. Day notes are left out.
[[nodiscard]] std::vector<Message> current(const std::vector<Message>& messages, const std::string& today);
// One transcript line; none for a message with nothing to show.
[[nodiscard]] std::optional<std::string> line(const Message& message, const std::optional<std::string>& time);
// The system text of journal requests.
[[nodiscard]] const std::string& instructions();
// A day key as a long date ("Monday 3 March 2025"); a text that is no day key unchanged.
[[nodiscard]] std::string title(const std::string& dayKey);
// The model request for one day's entry.
[[nodiscard]] BrainRequest request(const Day& day, const std::string& model);
// Asks the model and answers the entry, or none when the day holds nothing worth keeping.
// Errors: the stream's failure; a transient failure when `stop` was requested.
[[nodiscard]] std::expected<std::optional<std::string>, BrainError> entry(const Day& day, Brain& brain,
                                                                         const std::string& model,
                                                                         std::stop_token stop = {});
// The assistant message presenting an entry in the chat.
[[nodiscard]] Message note(const std::string& entry);

}  // namespace tovik::Journal

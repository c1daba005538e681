/*
 * Builds small functions that edit an AppSettings later: each factory stores its arguments by
 * value and touches no settings until the returned Change is run. The stored values are copied
 * out, not moved, so one Change can be run more than once. briefGiven relies on dayKey, which
 * turns a moment and a zone into a date text. The picker functions supply the choices and decide
 * what to show for a stored value, without altering it.
 */
#include "TovikKit/session/OperationChanges.h"

#include <algorithm>
#include <memory>

#include <fmt/format.h>
#include <unicode/gregocal.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include "Platform/LocalZone.h"

namespace tovik::SettingsChanges {

Change memoryInICloud(bool on) {
  return [on](AppSettings& settings) { settings.memoryInICloud = on; };
}

Change memoryKeyChosen() {
  return [](AppSettings& settings) { settings.memoryKeyChosen = true; };
}

Change accountMemoryStartedAnew() {
  return [](AppSettings& settings) {
    // Both fields are reset in one change, so the settings never pass through a state with sync on
    // and the key question open.
    settings.memoryInICloud = false;
    settings.memoryKeyChosen = false;
  };
}

Change memoryFolder(std::string path) {
  return [path = std::move(path)](AppSettings& settings) { settings.memoryFolder = path; };
}

Change notesMovedIntoMemory(std::string assistantID) {
  return [assistantID = std::move(assistantID)](AppSettings& settings) {
    // The search runs when the change is applied, so it sees the assistants as they are then. An
    // assistant removed in the meantime is simply not found.
    const auto found = std::ranges::find_if(settings.assistants,
                                            [&](const AssistantEntry& entry) { return entry.id == assistantID; });
    if (found != settings.assistants.end()) found->notes.clear();
  };
}

Change addConnection(ConnectionEntry entry) {
  return [entry = std::move(entry)](AppSettings& settings) {
    // The entry joins the list before its id is given to the assistant, so the id never refers to
    // a connection that isn't there yet.
    settings.connections.push_back(entry);
    settings.giveConnectionToActiveAssistant(entry.id);
    // Replaces any client id remembered earlier for the same preset. With either field empty, the
    // remembered one is left alone.
    if (!entry.preset.empty() && !entry.clientID.empty()) settings.presetClientIDs[entry.preset] = entry.clientID;
  };
}

Change launched(bool needsSetup) {
  return [needsSetup](AppSettings& settings) {
    // Works one way only: needsSetup being true leaves setupDone as it was and does not clear it.
    if (!needsSetup) settings.setupDone = true;
  };
}

Change naturalVoice(bool downloaded) {
  return [downloaded](AppSettings& settings) { settings.naturalVoice = downloaded; };
}

std::string dayKey(std::chrono::system_clock::time_point moment, const std::string& timeZone) {
  const auto key = [](const std::chrono::year_month_day& date) {
    return fmt::format("{:04d}-{:02d}-{:02d}", static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                       static_cast<unsigned>(date.day()));
  };
  // The system's own zone, the usual case, is the C library's local time: no ICU calendar,
  // whose data a launch would otherwise load for the journal's first day.
  if (const auto local = platform::plainLocalZone(); local && *local == timeZone) {
    // ICU's calendar is Julian before 1582; the C library's is Gregorian throughout.
    if (const auto date = platform::localDate(moment); date && date->year() > std::chrono::year(1600)) return key(*date);
  }
  // ICU calls do nothing once the status holds a failure, so the single check after the last call
  // covers them all.
  UErrorCode status = U_ZERO_ERROR;
  // An unknown id gives ICU's "Etc/Unknown", which behaves as UTC.
  icu::GregorianCalendar calendar(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(timeZone)), status);
  // UDate counts milliseconds since the 1970 epoch, so the clock's finer ticks are cut to that
  // unit first.
  const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(moment.time_since_epoch()).count();
  calendar.setTime(static_cast<UDate>(milliseconds), status);
  // The extended year is one continuous count, where the plain year field would restart with the
  // era.
  const int year = calendar.get(UCAL_EXTENDED_YEAR, status);
  // ICU numbers months from 0, so March arrives as 2 and becomes 3.
  const int month = calendar.get(UCAL_MONTH, status) + 1;
  const int day = calendar.get(UCAL_DATE, status);
  if (U_FAILURE(status)) {
    // No calendar to be had: the day in UTC.
    return key(std::chrono::year_month_day(std::chrono::floor<std::chrono::days>(moment)));
  }
  // Must have the same padded form as the key lambda: 5 March 2024 is "2024-03-05" by either
  // route, and keys for one day compare equal.
  return fmt::format("{:04d}-{:02d}-{:02d}", year, month, day);
}

Change briefGiven(std::chrono::system_clock::time_point now, const std::string& timeZone) {
  // The day is worked out when the change is made, not when it is applied, so a change applied
  // after midnight still records the day of `now`.
  return [day = dayKey(now, timeZone)](AppSettings& settings) { settings.lastBriefDay = day; };
}

Change turnOnMeetings() {
  return [](AppSettings& settings) { settings.meetingAlerts = true; };
}

Change dismissMeetingOffer() {
  return [](AppSettings& settings) { settings.meetingOfferDismissed = true; };
}

const std::vector<PickerChoice>& recognizerChoices() {
  static const std::vector<PickerChoice> choices{{"Built-in", "apple"}, {"Whisper", "whisper"}};
  return choices;
}

// A stored value outside the choices yields none rather than a default, so the picker doesn't
// claim a recognizer the settings don't hold.
std::optional<std::string> shownRecognizer(const std::string& stored) {
  const auto& choices = recognizerChoices();
  if (std::ranges::none_of(choices, [&](const PickerChoice& choice) { return choice.value == stored; })) {
    return std::nullopt;
  }
  return stored;
}

const std::vector<PickerChoice>& whisperModelChoices() {
  static const std::vector<PickerChoice> choices{{"base.en, about 150 MB", "base.en"},
                                                 {"small.en, about 480 MB", "small.en"}};
  return choices;
}

std::string shownSpeakingVoice(const std::string& stored, const std::vector<std::string>& offeredIDs) {
  // With "a" and "b" offered, a stored "b" is returned as it is, while a stored "c" gives the
  // empty text.
  return std::ranges::find(offeredIDs, stored) != offeredIDs.end() ? stored : std::string();
}

std::string automaticVoiceLabel(const std::string& voiceName) { return "Automatic (" + voiceName + ")"; }

Change speechRecognizer(std::string value) {
  return [value = std::move(value)](AppSettings& settings) { settings.speechRecognizer = value; };
}

Change whisperModel(std::string id) {
  return [id = std::move(id)](AppSettings& settings) { settings.whisperModel = id; };
}

Change speakingVoice(std::string id) {
  return [id = std::move(id)](AppSettings& settings) { settings.speakingVoice = id; };
}

}  // namespace tovik::SettingsChanges

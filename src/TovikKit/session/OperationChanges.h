#pragma once
// The settings changes made by operations rather than by a settings control: the memory's
// account and folder work, adding a connection, the shell at launch and on its callbacks,
// the day planner's offer, and the voice pane's pickers with what they show. Each returns
// the change that Session::updateSettings applies to its working copy. Pure; safe from any
// thread.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "Storage/AppSettings.h"
#include "TovikKit/session/SettingsChanges.h"

namespace tovik::SettingsChanges {

// ---- Memory ----
// The sync switch (and a join, which turns it off before opening the account's memory).
Change memoryInICloud(bool on);
// The key question of the account's memory is settled (key choice, a settle, a typed code).
Change memoryKeyChosen();
// The account's memory was started anew: sync off and the key question open again.
Change accountMemoryStartedAnew();
// The memory now lives in (or is to be opened from) the folder at `path`.
Change memoryFolder(std::string path);
// Every line of the assistant's notes went into memory: the first entry with the id gets
// empty notes; no entry, no change.
Change notesMovedIntoMemory(std::string assistantID);

// ---- Connections ----
// A new connection: appended, given to the active assistant when it has a list of its own,
// and its client id remembered for its preset when both are set.
Change addConnection(ConnectionEntry entry);

// ---- The shell ----
// At launch: setupDone becomes true when no setup journey is needed.
Change launched(bool needsSetup);
// The natural voice's files were downloaded or deleted.
Change naturalVoice(bool downloaded);
// The morning brief was handed over: lastBriefDay is today's day key in the user's zone.
Change briefGiven(std::chrono::system_clock::time_point now, const std::string& timeZone);
// "yyyy-MM-dd" of a moment in the Gregorian calendar of an IANA zone (unknown: UTC).
std::string dayKey(std::chrono::system_clock::time_point moment, const std::string& timeZone);

// ---- The day planner's offer ----
// "Turn On".
Change turnOnMeetings();
// "Not now".
Change dismissMeetingOffer();

// ---- Voice pane ----
struct PickerChoice {
  std::string label;
  std::string value;  // what the settings store
  bool operator==(const PickerChoice&) const = default;
};
// "Speech recognition": "Built-in" (apple), "Whisper" (whisper).
const std::vector<PickerChoice>& recognizerChoices();
// The stored recognizer when it is one of the choices; none selects nothing.
std::optional<std::string> shownRecognizer(const std::string& stored);
// "Whisper model": each id with its size ("base.en, about 150 MB").
const std::vector<PickerChoice>& whisperModelChoices();
// "Speaking voice": the stored id when it is one of the offered voices, else the empty
// text, which shows the automatic choice (the stored value is left as it is).
std::string shownSpeakingVoice(const std::string& stored, const std::vector<std::string>& offeredIDs);
// "Automatic (" + the voice automatic stands for + ")".
std::string automaticVoiceLabel(const std::string& voiceName);
Change speechRecognizer(std::string value);
Change whisperModel(std::string id);
// The empty text is the automatic choice.
Change speakingVoice(std::string id);

}  // namespace tovik::SettingsChanges

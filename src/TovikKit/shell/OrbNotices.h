#pragma once
// OrbNotices: what the floating orb says between the user's actions, decided once a second by
// the idle tick, and the idle limit after which the panel tucks itself away. Pure values and
// functions; the shell keeps the state between ticks.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace tovik {

// Its own namespace: the looks' orb has value types of the same names.
namespace OrbNotices {

struct OrbAttention {
  enum class Kind { none, note, label, done, question };
  Kind kind = Kind::none;
  std::string text;  // of a note or a label
  static OrbAttention note(std::string word) { return {Kind::note, std::move(word)}; }
  static OrbAttention label(std::string text) { return {Kind::label, std::move(text)}; }
  bool operator==(const OrbAttention&) const = default;
};

// A word the orb shows until a moment.
struct OrbNote {
  std::string word;
  std::chrono::system_clock::time_point until;
  bool operator==(const OrbNote&) const = default;
};

struct OrbState {
  OrbAttention attention;
  std::optional<OrbNote> note;
  bool wasRunning = false;
  bool operator==(const OrbState&) const = default;
};

struct OrbInputs {
  bool panelVisible = false;
  bool someoneWaits = false;  // a chat waits for the user's approval
  int running = 0;            // chats whose turn runs
  std::optional<std::string> countdown;
  std::chrono::system_clock::time_point now;
};

// The next state of the orb after one tick.
OrbState decide(OrbState state, const OrbInputs& in);
// The idle limit in seconds: the stored value when it is one the settings offer (30, 60, 120,
// 300, 600, 1800), else 60.
int64_t idleLimit(int64_t stored);

// What keeps the shown panel from tucking itself away, gathered by the idle tick.
struct PanelUse {
  bool turnRunning = false;
  bool voiceBusy = false;      // listening or speaking
  bool terminalRunning = false;  // a terminal tab's command runs
  bool pointerInside = false;
  bool windowOpen = false;     // the settings, setup or Changes window is shown
  bool sheetOpen = false;      // a sheet or notice is over the panel
  bool messageTyped = false;
};
// Whether the panel counts as in use (its idle clock starts again).
bool panelInUse(const PanelUse& use);

}  // namespace OrbNotices

}  // namespace tovik

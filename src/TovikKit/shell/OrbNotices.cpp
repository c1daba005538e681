/*
 * Chooses the orb's next attention from its last state and the current inputs, with the first
 * matching branch winning: visible panel, waiting chat, unexpired note, countdown, then run
 * changes. The caller passes each result back in, since finishing is seen by comparing with the
 * previous tick.
 */
#include "TovikKit/shell/OrbNotices.h"

#include <algorithm>
#include <array>

namespace tovik {

namespace OrbNotices {

OrbState decide(OrbState state, const OrbInputs& in) {
  using Kind = OrbAttention::Kind;
  if (in.panelVisible) {
    // The note itself is kept, so it can show again if the panel hides before the note expires.
    state.attention = {};
  } else if (in.someoneWaits) {
    state.attention = {Kind::question, {}};
  } else if (state.note && state.note->until > in.now) {
    if (state.note->word == "your day") {
      state.attention = OrbAttention::note("your day");
    } else {
      // A running countdown takes the place of any other note's word.
      state.attention = OrbAttention::note(in.countdown.value_or(state.note->word));
    }
  } else if (in.countdown) {
    state.note.reset();
    state.attention = OrbAttention::label(*in.countdown);
  } else if (state.attention.kind == Kind::note || state.attention.kind == Kind::label) {
    state.note.reset();
    state.attention = {};
  } else if (state.wasRunning && in.running == 0) {
    // Running going from 2 to 0 shows done. If nothing else changes, later ticks match no branch
    // and it stays.
    state.attention = {Kind::done, {}};
  } else if (in.running > 0) {
    state.attention = {};
  }
  state.wasRunning = in.running > 0;
  return state;
}

int64_t idleLimit(int64_t stored) {
  static constexpr std::array<int64_t, 6> allowed = {30, 60, 120, 300, 600, 1800};
  return std::ranges::find(allowed, stored) != allowed.end() ? stored : 60;
}

bool panelInUse(const PanelUse& use) {
  return use.turnRunning || use.voiceBusy || use.terminalRunning || use.pointerInside || use.windowOpen ||
         use.sheetOpen || use.messageTyped;
}

}  // namespace OrbNotices

}  // namespace tovik

#pragma once

namespace tovik {

// Lets the X connection hold several frames in flight: a scroll over a backdrop that stays put
// sends more per step than a socket holds by default, and the program would otherwise wait at
// every step until the X server has read it. Asks for `kDisplayPipeBytes`; the system caps it at
// its own limit for senders (net.core.wmem_max, doubled). Does nothing off X. Returns the
// buffer the connection ends with, in bytes, or 0 when there is none.
inline constexpr int kDisplayPipeBytes = 4 * 1024 * 1024;
int widenDisplayPipe();

}  // namespace tovik

#pragma once
// Capturing another application's front window: the window is chosen from the X11 stacking
// order, captured and scaled up for text recognition (which runs in the picture helper). Where there is no X11 display, or the
// session is a Wayland one (its X server sees only some programs), capture reports
// `unavailable`. Parts of the window under other windows come out as what covers them.
// Thread-safe: every call opens its own display connection.

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "Platform/PlatformError.h"

namespace tovik::platform {

// An 8-bit grey picture, rows top to bottom.
struct GreyImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;  // width * height bytes
};

struct ScreenOptions {
  // The X display; empty means $DISPLAY.
  std::string display;
  // Windows owned by this process id are passed over (our own panel).
  int ownProcess = 0;
  // Pixels per screen pixel in the picture given to recognition.
  int scale = 2;
};

// The picture of the topmost ordinary window of another process that is larger than 100 x
// 100, scaled. Errors: unavailable (no X11 display), notFound (no such window), failed
// (the capture did not work).
[[nodiscard]] std::expected<GreyImage, PlatformError> captureFrontWindow(const ScreenOptions& options);

// One recognised line, placed in coordinates normalised to 0…1 with the origin at the
// bottom left of the picture.
struct RecognizedLine {
  std::string text;
  double midY = 0;
  double minX = 0;
};

}  // namespace tovik::platform

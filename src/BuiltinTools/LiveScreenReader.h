#pragma once
// LiveScreenReader: the text of the front window of another application, read from an
// X11 capture with Tesseract in the picture helper (its memory and time limited, ended on a
// stop), lines in reading order. Stateless and thread-safe.

#include <vector>

#include "BuiltinTools/EverydayInterfaces.h"
#include "Platform/ScreenText.h"

namespace tovik {

class LiveScreenReader final : public ScreenReading {
 public:
  explicit LiveScreenReader(platform::ScreenOptions options = {});

  // Errors (all failed): PermissionMessages::screenRecording where the screen can't be
  // captured; "There is no window to read."; "Couldn't capture the window."; "Couldn't read
  // the text in the window.". A window without text gives "". Cancelled when `stop` comes.
  [[nodiscard]] std::expected<std::string, ToolError> frontWindowText(std::stop_token stop) override;

  // The lines in reading order (top to bottom; lines whose centres lie within 0.01 of the
  // picture's height count as one row, read left to right), joined by line feeds.
  static std::string orderedText(std::vector<platform::RecognizedLine> lines);

 private:
  platform::ScreenOptions m_options;
};

}  // namespace tovik

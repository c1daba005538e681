#pragma once
// The permission probes of this desktop, each bounded in time: an input device through
// PulseAudio or PipeWire (pactl) or the sound card's capture nodes, the Secret Service and
// whether its default collection is locked, an X11 session, a notification service, and
// Evolution Data Server's source registry on the session bus. Each probe may be called from
// any thread; a probe blocks for at most about two seconds.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "TovikKit/settings_window/PermissionRows.h"

namespace tovik::DesktopProbes {

// The probes above; `hasMicrophone`, when given, answers for the microphone instead (the
// voice stack knows its input devices best).
[[nodiscard]] PermissionProbes make(std::function<bool()> hasMicrophone = {});

// The program of the desktop's settings panels, or none where there is none.
[[nodiscard]] std::optional<std::string> settingsProgram();
// Opens a panel of the desktop's settings ("sound"); false when there is no program for it.
bool openSettings(std::string_view panel);

}  // namespace tovik::DesktopProbes

#pragma once
// Edition: what this build offers. `personal` is fixed when the app is built: when true the
// two agent-program back ends (Claude Code, Antigravity) are offered; when false, settings
// that name them are served by the messages API.

namespace tovik::Edition {

#if defined(TOVIK_PERSONAL_EDITION) && TOVIK_PERSONAL_EDITION
inline constexpr bool personal = true;
#else
inline constexpr bool personal = false;
#endif

}  // namespace tovik::Edition

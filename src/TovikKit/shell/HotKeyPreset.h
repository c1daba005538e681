#pragma once
// The fixed choices of the two system-wide keys: the panel/talk key (`HotKeyPreset`) and the
// capture key (`CaptureKeyPreset`). The settings store the raw values; the settings window's
// pickers list `allCases()` with their titles. Key codes and modifier masks are the stored
// platform-neutral values (key code 49 is the space bar, 40 the K key; masks: command 0x0100,
// shift 0x0200, option 0x0800, control 0x1000); `GlobalHotKeys` turns them into X11 keys.
// Plain values; thread-safe.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace tovik {

namespace hotkeys {
inline constexpr std::uint32_t kCommand = 0x0100;
inline constexpr std::uint32_t kShift = 0x0200;
inline constexpr std::uint32_t kOption = 0x0800;
inline constexpr std::uint32_t kControl = 0x1000;
inline constexpr std::uint32_t kSpaceKey = 49;
inline constexpr std::uint32_t kKKey = 40;
}  // namespace hotkeys

struct HotKeyPreset {
  enum class Case { optionSpace, controlSpace, optionCommandSpace, controlOptionSpace };

  Case value = Case::optionSpace;

  // None for an unrecognised raw value.
  static std::optional<HotKeyPreset> fromRawValue(std::string_view raw);
  // The stored value, or Alt+Space when it names no preset.
  static HotKeyPreset fromStored(std::string_view raw);
  static std::span<const HotKeyPreset> allCases();

  std::string_view rawValue() const;
  std::string_view id() const { return rawValue(); }
  std::string_view title() const;
  std::uint32_t keyCode() const { return hotkeys::kSpaceKey; }
  std::uint32_t carbonModifiers() const;

  friend bool operator==(HotKeyPreset, HotKeyPreset) = default;
};

struct CaptureKeyPreset {
  enum class Case { optionShiftSpace, controlShiftSpace, optionCommandK, off };

  Case value = Case::optionShiftSpace;

  static std::optional<CaptureKeyPreset> fromRawValue(std::string_view raw);
  // The stored value, or Alt+Shift+Space when it names no preset.
  static CaptureKeyPreset fromStored(std::string_view raw);
  static std::span<const CaptureKeyPreset> allCases();

  std::string_view rawValue() const;
  std::string_view id() const { return rawValue(); }
  std::string_view title() const;
  std::uint32_t keyCode() const;
  // 0 for `off`, which is never registered.
  std::uint32_t carbonModifiers() const;

  friend bool operator==(CaptureKeyPreset, CaptureKeyPreset) = default;
};

}  // namespace tovik

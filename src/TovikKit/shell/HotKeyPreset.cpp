/*
 * Turns stored strings into presets and back through two constant tables. The search gives a row's
 * index, which becomes the Case; the accessors use the Case as the index again. Enum order and row
 * order must therefore agree, and a new case needs its enumerator, its row and its entry in the
 * case list.
 */
#include "TovikKit/shell/HotKeyPreset.h"

#include <array>

namespace tovik {

namespace {

using namespace hotkeys;

// The views point at string literals, so what rawValue and title return stays valid for the whole
// run.
struct PresetRow {
  std::string_view raw;
  std::string_view title;
  std::uint32_t keyCode;
  std::uint32_t modifiers;
};

// Row i describes Case i. Swapped rows would still read back the same string, but the fallback
// Case::optionSpace would then name other keys. Masks combine by OR: kOption | kCommand is 0x0900.
constexpr std::array<PresetRow, 4> kHotKeyRows{{
    {"option-space", "Alt+Space", kSpaceKey, kOption},
    {"control-space", "Ctrl+Space", kSpaceKey, kControl},
    {"option-command-space", "Alt+Super+Space", kSpaceKey, kOption | kCommand},
    {"control-option-space", "Ctrl+Alt+Space", kSpaceKey, kControl | kOption},
}};

// The off row still carries the space key, so keyCode does not tell it apart; its zero modifiers
// do.
constexpr std::array<PresetRow, 4> kCaptureRows{{
    {"option-shift-space", "Alt+Shift+Space", kSpaceKey, kOption | kShift},
    {"control-shift-space", "Ctrl+Shift+Space", kSpaceKey, kControl | kShift},
    {"option-command-k", "Alt+Super+K", kKKey, kOption | kCommand},
    {"off", "Off", kSpaceKey, 0},
}};

constexpr std::array<HotKeyPreset, 4> kHotKeyCases{{
    {HotKeyPreset::Case::optionSpace},
    {HotKeyPreset::Case::controlSpace},
    {HotKeyPreset::Case::optionCommandSpace},
    {HotKeyPreset::Case::controlOptionSpace},
}};

constexpr std::array<CaptureKeyPreset, 4> kCaptureCases{{
    {CaptureKeyPreset::Case::optionShiftSpace},
    {CaptureKeyPreset::Case::controlShiftSpace},
    {CaptureKeyPreset::Case::optionCommandK},
    {CaptureKeyPreset::Case::off},
}};

// Matches the whole string, case included: "option-command-k" is found at i = 2 in the capture
// rows and becomes optionCommandK.
template <typename Preset, std::size_t N>
std::optional<Preset> findRaw(const std::array<PresetRow, N>& rows, std::string_view raw) {
  for (std::size_t i = 0; i < N; ++i) {
    if (rows[i].raw == raw) return Preset{static_cast<typename Preset::Case>(i)};
  }
  return std::nullopt;
}

}  // namespace

std::optional<HotKeyPreset> HotKeyPreset::fromRawValue(std::string_view raw) {
  return findRaw<HotKeyPreset>(kHotKeyRows, raw);
}
HotKeyPreset HotKeyPreset::fromStored(std::string_view raw) {
  return fromRawValue(raw).value_or(HotKeyPreset{Case::optionSpace});
}
std::span<const HotKeyPreset> HotKeyPreset::allCases() { return kHotKeyCases; }
// The index is not checked, so value must be one of the named cases.
std::string_view HotKeyPreset::rawValue() const { return kHotKeyRows[static_cast<int>(value)].raw; }
std::string_view HotKeyPreset::title() const { return kHotKeyRows[static_cast<int>(value)].title; }
std::uint32_t HotKeyPreset::carbonModifiers() const {
  return kHotKeyRows[static_cast<int>(value)].modifiers;
}

std::optional<CaptureKeyPreset> CaptureKeyPreset::fromRawValue(std::string_view raw) {
  return findRaw<CaptureKeyPreset>(kCaptureRows, raw);
}
CaptureKeyPreset CaptureKeyPreset::fromStored(std::string_view raw) {
  // An unknown string gives a working key here, not off.
  return fromRawValue(raw).value_or(CaptureKeyPreset{Case::optionShiftSpace});
}
std::span<const CaptureKeyPreset> CaptureKeyPreset::allCases() { return kCaptureCases; }
std::string_view CaptureKeyPreset::rawValue() const {
  return kCaptureRows[static_cast<int>(value)].raw;
}
std::string_view CaptureKeyPreset::title() const {
  return kCaptureRows[static_cast<int>(value)].title;
}
std::uint32_t CaptureKeyPreset::keyCode() const {
  return kCaptureRows[static_cast<int>(value)].keyCode;
}
std::uint32_t CaptureKeyPreset::carbonModifiers() const {
  return kCaptureRows[static_cast<int>(value)].modifiers;
}

}  // namespace tovik

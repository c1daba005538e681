#pragma once
// The look every window draws with: colours with their contrast rules, the skin record, the
// eight built-in skins and the user's own, the eight assistant accents and the greeting.
//
// Plain values and pure functions without Qt; nothing is cached except the two constant
// tables, which are built once (thread-safe). Everything may be called from any thread.
// How a widget takes a skin on is in Skinned.h.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Storage/SettingsLists.h"

namespace tovik {

// An sRGB colour, each component 0 to 1, drawn at full opacity.
struct RGB {
  double red = 0;
  double green = 0;
  double blue = 0;

  // A colour from a stored list: exactly three components, each within 0 to 1 (a NaN fails).
  // Returns none otherwise.
  [[nodiscard]] static std::optional<RGB> checked(std::span<const double> components);

  // WCAG 2.0 relative luminance, 0 (black) to 1 (white).
  [[nodiscard]] double luminance() const;
  // Contrast ratio with `other`, 1 to 21.
  [[nodiscard]] double contrast(const RGB& other) const;
  // True when white stands out from this colour at least as well as black (ties go to white).
  [[nodiscard]] bool prefersWhiteText() const;
  // This colour, or one moved toward black or white in steps of 0.05 (at most twenty), that
  // contrasts with `background` by at least `minimum`.
  [[nodiscard]] RGB readable(const RGB& background, double minimum) const;
  // This colour moved the fraction `k` of the way toward `target`, per component.
  [[nodiscard]] RGB mixed(const RGB& target, double k) const;

  // Component-wise; 0 and -0 are equal.
  bool operator==(const RGB&) const = default;
};

// Font design of all text of a skin.
enum class SkinDesign { standard, rounded, serif, mono };

// Outline of the chat bubbles. Text form: the case name.
enum class BubbleShape { rounded, squared, tailed };
inline constexpr BubbleShape kAllBubbleShapes[] = {BubbleShape::rounded, BubbleShape::squared,
                                                   BubbleShape::tailed};
[[nodiscard]] std::string_view toString(BubbleShape shape);
// Exact (case-sensitive) match of the text form; none otherwise.
[[nodiscard]] std::optional<BubbleShape> bubbleShapeFrom(std::string_view text);

// Spacing of a skin. Text form: the case name.
enum class SkinDensity { compact, regular, roomy };
inline constexpr SkinDensity kAllSkinDensities[] = {SkinDensity::compact, SkinDensity::regular,
                                                    SkinDensity::roomy};
[[nodiscard]] std::string_view toString(SkinDensity density);
[[nodiscard]] std::optional<SkinDensity> skinDensityFrom(std::string_view text);

// What is drawn behind a window's content.
struct SkinBackdrop {
  enum class Kind { plain, gradient, grain, lines };
  Kind kind = Kind::plain;
  RGB to;  // gradient only: the colour at the bottom (the background is at the top)

  static SkinBackdrop plain() { return {}; }
  static SkinBackdrop gradient(RGB to) { return {Kind::gradient, to}; }
  static SkinBackdrop grain() { return {Kind::grain, {}}; }
  static SkinBackdrop lines() { return {Kind::lines, {}}; }

  // The gradient colour counts only for a gradient.
  bool operator==(const SkinBackdrop& other) const {
    return kind == other.kind && (kind != Kind::gradient || to == other.to);
  }
};

// The theme record. An absent colour means the platform's own (accent, surface) or none
// (background); an absent `dark` follows the system appearance.
struct Skin {
  std::string id;                 // stable key, the value of AppSettings.skin
  std::string name;               // display name
  std::string note;               // one-line description shown with the name
  std::optional<RGB> accent;      // tint of controls, selected tabs, switched-on switches
  std::optional<RGB> background;  // window background painted by the backdrop
  std::optional<bool> dark;       // dark or light appearance; none follows the system
  SkinDesign design = SkinDesign::standard;
  std::optional<RGB> surface;     // fill of bubbles and other raised surfaces
  BubbleShape bubble = BubbleShape::rounded;
  double radius = 12;             // corner radius of bubbles and cards, device-independent pixels
  SkinDensity density = SkinDensity::regular;
  SkinBackdrop backdrop;

  // Black or white for text and symbols drawn on the accent; white when there is no accent.
  [[nodiscard]] RGB onAccent() const;

  // This skin with an assistant's accent over it. `accentID` is AssistantEntry.accent; an id
  // that names no accent leaves the skin unchanged. `schemeIsDark` is the view's current
  // colour scheme, used only when the skin does not say whether it is dark.
  [[nodiscard]] Skin withAssistantAccent(std::string_view accentID, bool schemeIsDark) const;

  bool operator==(const Skin&) const = default;
};

// The built-in skins and the user's own.
namespace SkinCatalog {
// The eight built-in skins in their fixed order; "custom" is not among them.
[[nodiscard]] std::span<const Skin> all();
// The "system" skin: the fallback of every lookup and the default of views no skin reaches.
[[nodiscard]] const Skin& system();
// The chosen skin: own(custom) for the id "custom", else the built-in skin with exactly this
// id, else the "system" skin.
[[nodiscard]] Skin skin(std::string_view id, const CustomSkinEntry& custom);
// The user's own skin built from the settings' entry; bad stored values fall back to defaults.
[[nodiscard]] Skin own(const CustomSkinEntry& entry);
}  // namespace SkinCatalog

// An assistant's accent colour, one for light skins and one for dark ones.
struct AccentChoice {
  std::string id;    // the value of AssistantEntry.accent
  std::string name;  // display name
  RGB onLight;
  RGB onDark;
  bool operator==(const AccentChoice&) const = default;
};

namespace AccentPalette {
// The eight accents in their fixed order.
[[nodiscard]] std::span<const AccentChoice> all();
// The accent whose id equals `id` exactly; none otherwise (the empty id included).
[[nodiscard]] std::optional<AccentChoice> choice(std::string_view id);
}  // namespace AccentPalette

namespace Greeting {
// "Good morning, I'm <name>." and so on by the hour (0 to 23; anything else is "late").
[[nodiscard]] std::string hello(std::string_view name, int hour);
}  // namespace Greeting

}  // namespace tovik

template <>
struct std::hash<tovik::RGB> {
  std::size_t operator()(const tovik::RGB& c) const noexcept;
};

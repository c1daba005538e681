/*
 * Works out which colours can be read on which, and builds skins on those rules. Luminance feeds
 * contrast, contrast picks white or black text, and readable uses both to shift a colour until it
 * stands out. The user's own skin and the assistant accents go through readable; the colours of
 * the built-in skins are used as written. Skins and accents are looked up by walking constant
 * tables in order, and the lookups by id hand out copies, so changing a result leaves the table
 * alone.
 */
#include "TovikKit/looks/Skin.h"

#include <algorithm>
#include <cmath>
#include <functional>

namespace tovik {

namespace {

// Undoes the sRGB curve, so that the channel weights in luminance apply to light rather than to
// stored values. Near black the curve is a straight line, hence the two cases.
double linear(double c) {
  return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// The order of the arguments does not matter, as the lighter one goes on top. The 0.05 keeps black
// from dividing by zero: white against black gives 1.05 / 0.05 = 21.
double contrastOf(double l1, double l2) {
  return (std::max(l1, l2) + 0.05) / (std::min(l1, l2) + 0.05);
}

constexpr RGB kWhite{1, 1, 1};
constexpr RGB kBlack{0, 0, 0};
constexpr RGB kOwnAccent{0.55, 0.62, 1.0};
constexpr RGB kOwnBackground{0.1, 0.1, 0.13};

}  // namespace

std::optional<RGB> RGB::checked(std::span<const double> components) {
  if (components.size() != 3) return std::nullopt;
  for (double c : components) {
    if (!(c >= 0 && c <= 1)) return std::nullopt;  // NaN fails both
  }
  return RGB{components[0], components[1], components[2]};
}

double RGB::luminance() const {
  return 0.2126 * linear(red) + 0.7152 * linear(green) + 0.0722 * linear(blue);
}

double RGB::contrast(const RGB& other) const {
  return contrastOf(luminance(), other.luminance());
}

// Both contrasts are equal at a luminance of about 0.179; darker colours get white text, lighter
// ones black.
bool RGB::prefersWhiteText() const {
  const double l = luminance();
  return contrastOf(l, 1.0) >= contrastOf(l, 0.0);
}

// The fraction is not clamped: 0 gives this colour and 1 the target, while a value outside that
// range can leave the valid component range.
RGB RGB::mixed(const RGB& target, double k) const {
  return {red + (target.red - red) * k, green + (target.green - green) * k,
          blue + (target.blue - blue) * k};
}

// Heads for white or black, whichever contrasts more with the background. Each step mixes from the
// original colour and not from the last candidate, so t is the whole distance covered. A colour
// that already passes comes back unchanged. A minimum that cannot be reached ends the loop at the
// target, so the result may still fall short of it.
RGB RGB::readable(const RGB& background, double minimum) const {
  const double backgroundLuminance = background.luminance();
  const RGB target = background.prefersWhiteText() ? kWhite : kBlack;
  double t = 0;
  RGB candidate = *this;
  while (contrastOf(candidate.luminance(), backgroundLuminance) < minimum && t < 1) {
    t += 0.05;
    candidate = mixed(target, t);
  }
  return candidate;
}

std::string_view toString(BubbleShape shape) {
  switch (shape) {
    case BubbleShape::rounded: return "rounded";
    case BubbleShape::squared: return "squared";
    case BubbleShape::tailed: return "tailed";
  }
  // Reached only by a value that is no named case, such as one made by a cast.
  return "rounded";
}

// Compares with what toString gives, so the text forms are written once. A new shape must also be
// added to kAllBubbleShapes, or its text is not found here.
std::optional<BubbleShape> bubbleShapeFrom(std::string_view text) {
  for (BubbleShape shape : kAllBubbleShapes) {
    if (toString(shape) == text) return shape;
  }
  return std::nullopt;
}

std::string_view toString(SkinDensity density) {
  switch (density) {
    case SkinDensity::compact: return "compact";
    case SkinDensity::regular: return "regular";
    case SkinDensity::roomy: return "roomy";
  }
  return "regular";
}

std::optional<SkinDensity> skinDensityFrom(std::string_view text) {
  for (SkinDensity density : kAllSkinDensities) {
    if (toString(density) == text) return density;
  }
  return std::nullopt;
}

RGB Skin::onAccent() const {
  if (!accent) return kWhite;
  return accent->prefersWhiteText() ? kWhite : kBlack;
}

Skin Skin::withAssistantAccent(std::string_view accentID, bool schemeIsDark) const {
  const auto choice = AccentPalette::choice(accentID);
  if (!choice) return *this;
  const bool isDark = dark.value_or(schemeIsDark);
  RGB colour = isDark ? choice->onDark : choice->onLight;
  // Shifts the accent until it has a contrast of 3 with the skin's background. A skin without a
  // background, such as "system", takes the palette's colour as it is.
  if (background) colour = colour.readable(*background, 3.0);
  Skin result = *this;
  result.accent = colour;
  return result;
}

namespace SkinCatalog {

std::span<const Skin> all() {
  using D = SkinDesign;
  using B = BubbleShape;
  using N = SkinDensity;
  // Built at the first call and not changed after, so spans and references into it stay valid. The
  // "system" entry must stay first, because system() returns the front one.
  static const std::vector<Skin> skins{
      {"system", "System", "Follows your desktop", std::nullopt, std::nullopt, std::nullopt,
       D::standard, std::nullopt, B::rounded, 12, N::regular, SkinBackdrop::plain()},
      {"sunrise", "Sunrise", "Warm and soft", RGB{0.85, 0.36, 0.15}, RGB{1.0, 0.96, 0.91}, false,
       D::rounded, RGB{1.0, 0.995, 0.98}, B::tailed, 16, N::roomy,
       SkinBackdrop::gradient({1.0, 0.9, 0.85})},
      {"candy", "Candy", "Pink and playful", RGB{0.83, 0.18, 0.5}, RGB{1.0, 0.94, 0.97}, false,
       D::rounded, RGB{1.0, 1.0, 1.0}, B::rounded, 20, N::roomy,
       SkinBackdrop::gradient({0.95, 0.92, 1.0})},
      {"paper", "Paper", "Like a notebook", RGB{0.55, 0.33, 0.12}, RGB{0.97, 0.94, 0.87}, false,
       D::serif, RGB{0.995, 0.975, 0.925}, B::squared, 3, N::regular, SkinBackdrop::grain()},
      {"ocean", "Ocean", "Deep and calm", RGB{0.3, 0.78, 0.95}, RGB{0.04, 0.1, 0.16}, true,
       D::rounded, RGB{0.08, 0.17, 0.25}, B::tailed, 16, N::regular,
       SkinBackdrop::gradient({0.02, 0.05, 0.11})},
      {"forest", "Forest", "Quiet green", RGB{0.4, 0.85, 0.55}, RGB{0.06, 0.11, 0.09}, true,
       D::standard, RGB{0.1, 0.17, 0.14}, B::rounded, 12, N::regular, SkinBackdrop::grain()},
      {"midnight", "Midnight", "Dark blue", RGB{0.55, 0.62, 1.0}, RGB{0.07, 0.08, 0.14}, true,
       D::standard, RGB{0.12, 0.14, 0.22}, B::rounded, 12, N::regular,
       SkinBackdrop::gradient({0.1, 0.06, 0.17})},
      {"terminal", "Terminal", "Green on black", RGB{0.3, 0.95, 0.4}, RGB{0.02, 0.04, 0.02}, true,
       D::mono, RGB{0.05, 0.09, 0.05}, B::squared, 0, N::compact, SkinBackdrop::lines()},
  };
  return skins;
}

const Skin& system() {
  return all().front();
}

Skin skin(std::string_view id, const CustomSkinEntry& custom) {
  if (id == "custom") return own(custom);
  for (const Skin& s : all()) {
    if (s.id == id) return s;
  }
  return system();
}

// The background is settled first, since the dark flag, the accent and the surface all follow from
// it. A bad stored accent is replaced before the contrast step, so the default accent is fitted to
// the background too.
Skin own(const CustomSkinEntry& entry) {
  const RGB background = RGB::checked(entry.background).value_or(kOwnBackground);
  const bool dark = background.prefersWhiteText();
  const RGB accent = RGB::checked(entry.accent).value_or(kOwnAccent).readable(background, 3.0);

  RGB surface = dark ? background.mixed(kBlack, 0.3) : background.mixed(kWhite, 0.5);
  // Pure black cannot get darker nor pure white lighter, which would leave bubbles the same colour
  // as the window. The surface then steps the other way: black gives a grey of 0.06, white one of
  // 0.94.
  if (surface == background) surface = dark ? background.mixed(kWhite, 0.06) : background.mixed(kBlack, 0.06);

  SkinDesign design = SkinDesign::standard;
  if (entry.design == "rounded") design = SkinDesign::rounded;
  else if (entry.design == "serif") design = SkinDesign::serif;
  else if (entry.design == "mono") design = SkinDesign::mono;

  SkinBackdrop backdrop;
  // Tinted with the accent after its contrast step, not with the stored one. An unknown backdrop
  // name keeps the plain one.
  if (entry.backdrop == "gradient") backdrop = SkinBackdrop::gradient(background.mixed(accent, dark ? 0.1 : 0.08));
  else if (entry.backdrop == "grain") backdrop = SkinBackdrop::grain();
  else if (entry.backdrop == "lines") backdrop = SkinBackdrop::lines();

  const BubbleShape bubble = bubbleShapeFrom(entry.bubble).value_or(BubbleShape::rounded);
  return Skin{"custom", "My Own", "Made by you", accent, background, dark, design, surface, bubble,
              bubble == BubbleShape::squared ? 3.0 : 14.0, SkinDensity::regular, backdrop};
}

}  // namespace SkinCatalog

namespace AccentPalette {

std::span<const AccentChoice> all() {
  static const std::vector<AccentChoice> accents{
      {"coral", "Coral", {0.8, 0.3, 0.2}, {1.0, 0.55, 0.45}},
      {"amber", "Amber", {0.65, 0.42, 0.0}, {1.0, 0.78, 0.3}},
      {"leaf", "Leaf", {0.15, 0.55, 0.25}, {0.45, 0.88, 0.55}},
      {"teal", "Teal", {0.0, 0.5, 0.52}, {0.35, 0.85, 0.85}},
      {"sky", "Sky", {0.1, 0.45, 0.8}, {0.45, 0.75, 1.0}},
      {"indigo", "Indigo", {0.35, 0.35, 0.85}, {0.62, 0.65, 1.0}},
      {"violet", "Violet", {0.58, 0.28, 0.8}, {0.8, 0.6, 1.0}},
      {"rose", "Rose", {0.8, 0.2, 0.5}, {1.0, 0.55, 0.75}},
  };
  return accents;
}

std::optional<AccentChoice> choice(std::string_view id) {
  for (const AccentChoice& a : all()) {
    if (a.id == id) return a;
  }
  return std::nullopt;
}

}  // namespace AccentPalette

namespace Greeting {

std::string hello(std::string_view name, int hour) {
  // The late greeting is the starting value, so the hours 22 to 4, which wrap past midnight, need
  // no test of their own.
  std::string_view prefix = "Up late? I'm ";
  if (hour >= 5 && hour <= 11) prefix = "Good morning, I'm ";
  else if (hour >= 12 && hour <= 17) prefix = "Good afternoon, I'm ";
  else if (hour >= 18 && hour <= 21) prefix = "Good evening, I'm ";
  std::string text(prefix);
  text += name;
  text += '.';
  return text;
}

}  // namespace Greeting

}  // namespace tovik

std::size_t std::hash<tovik::RGB>::operator()(const tovik::RGB& c) const noexcept {
  // + 0.0 turns -0 into 0, so equal colours hash alike.
  std::hash<double> h;
  std::size_t seed = h(c.red + 0.0);
  // Mixing in the shifted seed makes the order of the channels count, so colours with red and
  // green swapped do not collide as they would under a plain xor.
  seed ^= h(c.green + 0.0) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
  seed ^= h(c.blue + 0.0) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
  return seed;
}

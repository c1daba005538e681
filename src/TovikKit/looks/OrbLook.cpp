/*
 * Turns one snapshot of inputs into what the orb shows and when it must be drawn again.
 * OrbLook::of picks the word, scale, hop and doze; orbIsCalm, orbOnBeat and nextOrbFrame build on
 * that result to choose between a steady frame rate, the beat and single wake-ups. Nothing is kept
 * between calls. The limits 0.45, 2 and 180 seconds stand in both the look and the scheduling and
 * must change together, or frames come at the wrong moments.
 */
#include "TovikKit/looks/OrbLook.h"

#include <algorithm>
#include <cmath>

#include "TovikKit/looks/EyeMotion.h"

namespace tovik {

namespace {
constexpr double kPi = 3.14159265358979323846;

struct Pulse {
  double base;
  double swing;
  double period;
};

// Base plus swing peaks at 1 for the active pulses; the calm normal one runs from 0.22 to 0.78.
Pulse pulse(OrbGlow::Level level, bool active) {
  switch (level) {
    case OrbGlow::Level::subtle: return active ? Pulse{0.85, 0.15, 1.1} : Pulse{0.4, 0.15, 3.2};
    case OrbGlow::Level::normal: return active ? Pulse{0.9, 0.1, 1.1} : Pulse{0.5, 0.28, 3.2};
    case OrbGlow::Level::strong: return active ? Pulse{0.95, 0.05, 1.1} : Pulse{0.52, 0.36, 3.2};
  }
  return {0.5, 0.28, 3.2};
}
}  // namespace

namespace OrbGlow {

std::string_view toString(Level level) {
  switch (level) {
    case Level::subtle: return "subtle";
    case Level::normal: return "normal";
    case Level::strong: return "strong";
  }
  return "normal";
}

Level levelFrom(std::string_view text) {
  for (Level l : kAllLevels) {
    if (toString(l) == text) return l;
  }
  return Level::normal;
}

double reach(Level level) {
  switch (level) {
    case Level::subtle: return 18;
    case Level::normal: return 27;
    case Level::strong: return 36;
  }
  return 27;
}

std::array<Stop, 10> falloff(double orbRadius, double reach, double strength) {
  std::array<Stop, 10> stops;
  // The disc's edge as a fraction of the gradient: radius 32 and reach 27 give 32 / 59, about
  // 0.54. Stops 0 and 1 share full strength, which keeps the disc evenly lit.
  const double start = orbRadius / (orbRadius + reach);
  stops[0] = {0, strength};
  for (int i = 0; i <= 8; ++i) {
    const double u = i / 8.0;
    stops[size_t(i) + 1] = {start + (1 - start) * u, i == 8 ? 0.0 : strength * std::pow(1 - u, 2.2)};
  }
  return stops;
}

double intensity(Level level, bool active, double t, bool reduceMotion) {
  const Pulse p = pulse(level, active);
  if (reduceMotion) return p.base;
  return std::min(1.0, p.base + p.swing * std::sin(2 * kPi * t / p.period));
}

}  // namespace OrbGlow

std::string_view orbGreeting(int hour) {
  if (hour >= 5 && hour <= 11) return "morning!";
  if (hour >= 12 && hour <= 17) return "hi!";
  if (hour >= 18 && hour <= 21) return "evening!";
  return "still up?";
}

std::string firstCharacters(std::string_view text, size_t count) {
  size_t seen = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // A byte that is not a continuation byte starts a character.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      // Cuts only where the next character starts, so no multi-byte character is split: "né!" with
      // a count of 2 gives three bytes.
      if (seen == count) return std::string(text.substr(0, i));
      ++seen;
    }
  }
  return std::string(text);
}

OrbLook OrbLook::of(const OrbInputs& in) {
  using Kind = OrbAttention::Kind;
  OrbLook look;
  const bool idle = in.mood == AvatarMood::idle;
  // A still orb returns before anything that reads the clock, so its look changes only with mood
  // and attention.
  if (!in.lively) {
    if (!in.attention) return look;
    switch (in.attention->kind) {
      case Kind::note: look.word = firstCharacters(in.attention->text, 9); look.wantsAttention = idle; break;
      case Kind::label: look.word = firstCharacters(in.attention->text, 9); break;
      case Kind::done:
      case Kind::question: look.wantsAttention = idle; break;
    }
    return look;
  }

  double popIn = 1;
  if (!in.reduceMotion && in.sinceShown < 0.45) {
    // Cubic ease-out from half size: halfway, at 0.225 s, the scale is 0.5 + 0.5 * 0.875, about
    // 0.94. A negative time counts as 0.
    const double s = std::max(in.sinceShown, 0.0);
    popIn = 0.5 + 0.5 * (1 - std::pow(1 - s / 0.45, 3));
  }
  look.scale = popIn;
  const double bounce = in.reduceMotion ? 0 : std::abs(std::sin(kPi * in.t / 0.6)) * 0.18;

  // Voice or turn work outranks attention: its word wins and wantsAttention stays false.
  if (!idle) {
    look.word = AvatarMotion::frame({}, in.mood, in.t, in.reduceMotion).bubble;
    return look;
  }
  if (in.attention) {
    switch (in.attention->kind) {
      // A label returns early, without hop or wantsAttention, so an idle orb showing one can still
      // be calm.
      case Kind::label: look.word = firstCharacters(in.attention->text, 9); return look;
      case Kind::note: look.word = firstCharacters(in.attention->text, 9); break;
      case Kind::done: look.word = "done!"; break;
      case Kind::question: look.word = "need you"; break;
    }
    look.bounce = bounce;
    look.wantsAttention = true;
    return look;
  }
  if (in.hovering) {
    look.word = orbGreeting(in.hour);
    look.scale = in.reduceMotion ? 1 : 1.08;
  } else if (in.sinceShown < 2) {
    look.word = "here!";
  } else if (in.sinceTouched >= 180) {
    // One to three letters, stepping every 0.8 s: t = 2.0 gives 2 % 3 + 1 = 3.
    look.word = std::string(size_t(static_cast<long long>(in.t / 0.8) % 3 + 1), 'z');
    look.scale = 1;
    look.asleep = true;
  } else {
    look.scale = 1;
  }
  return look;
}

bool orbIsCalm(const OrbInputs& in) {
  return !OrbLook::glowActive(OrbLook::of(in), in.mood) && !in.hovering && in.sinceShown >= 0.45;
}

bool orbOnBeat(const OrbInputs& in) {
  // Under reduced motion only the dozing word still follows the clock, so only a sleeping orb
  // needs the beat.
  return orbIsCalm(in) && (!in.reduceMotion || OrbLook::of(in).asleep);
}

std::optional<double> nextOrbFrame(const OrbInputs& in) {
  const OrbLook look = OrbLook::of(in);
  if (!in.reduceMotion) {
    if (!orbIsCalm(in)) return 1.0 / 30;
    // Calm: a blink is its two frames; the words come and go at their moments.
    std::optional<double> next;
    const auto sooner = [&](double d) { next = next ? std::min(*next, d) : d; };
    if (!look.asleep) sooner(EyeMotion::untilShownBlink(in.t));
    // An attention hides both "here!" and the doze, so neither moment needs a wake-up then.
    if (in.lively && !in.attention && in.sinceShown < 2) sooner(2 - in.sinceShown);
    if (in.lively && !in.attention && !look.asleep && in.sinceTouched < 180) sooner(180 - in.sinceTouched);
    return next;
  }
  // Reduced motion: eyes, disc and glow hold still; only words change, at known moments.
  const auto untilStep = [&](double step) { return step - std::fmod(in.t, step); };
  if (!in.lively) return std::nullopt;
  if (in.mood != AvatarMood::idle) {
    switch (in.mood) {
      case AvatarMood::thinking: return untilStep(0.4);
      case AvatarMood::listening: return untilStep(0.3);
      default: return untilStep(0.25);
    }
  }
  if (in.attention) return std::nullopt;
  if (in.hovering) return 60.0;  // the greeting follows the hour
  std::optional<double> next;
  // Keeps the earliest moment; later ones are found again when the next frame asks.
  const auto sooner = [&](double d) { next = next ? std::min(*next, d) : d; };
  if (in.sinceShown < 2) sooner(2 - in.sinceShown);
  if (in.sinceTouched < 180) sooner(180 - in.sinceTouched);
  return next;  // the dozing "z" changes at the beat
}

}  // namespace tovik

#include "TovikKit/looks/EyeMotion.h"

#include <algorithm>
#include <cmath>

namespace tovik {

namespace {
constexpr double kPi = 3.14159265358979323846;
// 1 January 2001 00:00:00 UTC in Unix seconds.
constexpr double kReferenceDate = 978307200.0;

double vee(double r) {
  return std::max(std::abs(2 * r / 0.16 - 1), 0.08);
}

// Half a blink's length: drawn faces show a blink as its shut middle alone.
constexpr double kBlinkHalf = 0.08;
// A wake this close before a step counts as the step's: timers are kept in milliseconds.
constexpr double kSlack = 0.004;
}  // namespace

double faceClock(double secondsSinceUnixEpoch) {
  const double t = std::fmod(secondsSinceUnixEpoch - kReferenceDate, 3600.0);
  return t < 0 ? t + 3600.0 : t;
}

namespace EyeMotion {

double blink(double u) {
  const double r = std::fmod(u, 3.7);
  const long long n = static_cast<long long>(u / 3.7);
  if (r >= 0 && r < 0.16) return vee(r);
  if (n % 3 == 2 && r - 0.288 >= 0 && r - 0.288 < 0.16) return vee(r - 0.288);
  return 1;
}

std::optional<double> intoBlink(double u) {
  const double r = std::fmod(u, 3.7);
  if (r < 0.16) return r;
  const bool second = static_cast<long long>(u / 3.7) % 3 == 2;
  if (second && r >= 0.288 && r < 0.448) return r - 0.288;
  return std::nullopt;
}

double shownBlink(double u) {
  const auto into = intoBlink(u + kSlack);
  return into && *into >= kBlinkHalf ? vee(kBlinkHalf) : 1;
}

double untilShownBlink(double u) {
  if (const auto into = intoBlink(u + kSlack)) {
    return (*into < kBlinkHalf ? kBlinkHalf - *into : 2 * kBlinkHalf - *into) + kSlack;
  }
  return untilBlink(u) + kBlinkHalf;
}

EyeFrame shown(AvatarMood mood, double time, bool hovering, bool asleep, bool reduceMotion) {
  if (mood != AvatarMood::idle || hovering || asleep || reduceMotion) {
    return frame(mood, time, hovering, asleep, reduceMotion);
  }
  EyeFrame f = frame(mood, time, false, false, false);
  f.openness = shownBlink(time);
  return f;
}

double untilBlink(double u) {
  const double r = std::fmod(u, 3.7);
  const bool second = static_cast<long long>(u / 3.7) % 3 == 2;
  if (r < 0.16 || (second && r >= 0.288 && r < 0.448)) return 0;
  return second && r < 0.288 ? 0.288 - r : 3.7 - r;
}

std::optional<double> nextChange(AvatarMood mood, double time, bool hovering, bool asleep, bool reduceMotion,
                                 bool bubble) {
  constexpr double kFull = 1.0 / 30;
  const auto untilStep = [&](double step) { return step - std::fmod(time, step); };
  // Wakes fall on the clock's steps, so faces shown together wake and are drawn together,
  // in one paint of their window; a step a few milliseconds off is the next one's.
  const auto onStep = [&](double step) {
    const double left = untilStep(step);
    return left < kSlack ? left + step : left;
  };
  const auto bubbleStep = [&]() -> std::optional<double> {
    if (!bubble) return std::nullopt;
    switch (mood) {
      case AvatarMood::thinking: return untilStep(0.4);
      case AvatarMood::listening: return untilStep(0.3);
      case AvatarMood::speaking: return untilStep(0.25);
      case AvatarMood::idle: break;
    }
    return std::nullopt;
  };
  if (asleep) return std::nullopt;
  if (reduceMotion) return bubbleStep();
  switch (mood) {
    case AvatarMood::idle: {
      if (hovering) return std::nullopt;
      // The blink's two frames: shut at its middle, open again at its end. The wandering
      // eyes are drawn at the beat.
      return untilShownBlink(time);
    }
    case AvatarMood::listening: return bubbleStep();  // wide eyes held still
    case AvatarMood::thinking:
    case AvatarMood::speaking: return onStep(kFull);
  }
  return onStep(kFull);
}

bool wanders(AvatarMood mood, bool hovering, bool asleep, bool reduceMotion) {
  return mood == AvatarMood::idle && !hovering && !asleep && !reduceMotion;
}

EyeFrame frame(AvatarMood mood, double time, bool hovering, bool asleep, bool reduceMotion) {
  const double t = time;
  if (asleep) return EyeFrame{0.12, {0, 0.3}, 1, 0, {}};
  AvatarFrame base = AvatarMotion::frame({}, mood, t, reduceMotion);
  EyeFrame f{1, {}, 1, base.lift, std::move(base.bubble)};
  if (reduceMotion) {
    f.widen = mood == AvatarMood::listening ? 1.1 : 1;
    return f;
  }
  switch (mood) {
    case AvatarMood::idle:
      if (hovering) {
        f.widen = 1.08;
      } else {
        f.openness = blink(t);
        f.gaze = {0.5 * std::sin(2 * kPi * t / 7.3), 0.22 * std::sin(2 * kPi * (t / 11.9 + 0.3))};
      }
      break;
    case AvatarMood::thinking:
      f.openness = std::min(blink(1.7 * t), 0.92);
      f.gaze = {0.55 * std::sin(2 * kPi * t / 2.6), 0.12 * std::sin(2 * kPi * t / 1.3) - 0.55};
      break;
    case AvatarMood::listening:
      f.widen = 1.12;
      break;
    case AvatarMood::speaking:
      f.openness = 0.78 + std::abs(0.22 * std::sin(2 * kPi * t / 0.36));
      f.gaze = {0.18 * std::sin(2 * kPi * t / 3.1), 0.05};
      break;
  }
  return f;
}

}  // namespace EyeMotion
}  // namespace tovik

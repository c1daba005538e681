/*
 * Holds the fixed set of text-art faces and computes each animation frame from its arguments
 * alone, keeping no state between calls. The catalog strips shared indentation once, on first use,
 * and hands out a view of that one static vector. A caller derives a mood from the voice state,
 * then asks for a frame, which copies the art, may close its eyes and adds a lift and a bubble.
 * Art is edited as lines split at line feeds and joined again, so a face keeps its line count.
 */
#include "TovikKit/looks/Avatar.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace tovik {

namespace {

// The views point into `text`, so they must not outlive it. The result has one line more than
// there are line feeds: empty text gives one empty line, and a trailing line feed gives an empty
// last line.
std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(start));
      return lines;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

std::string joinLines(const std::vector<std::string>& lines) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  return out;
}

// Eye sets: the circles and the caret. Every eye is one byte, so byte positions serve as
// character positions for the "at least one character between" rule: two eyes are adjacent
// exactly when their bytes are.
constexpr std::string_view kCircles = "oO0";
constexpr std::string_view kCaret = "^";

std::vector<size_t> eyesIn(std::string_view line, std::string_view set) {
  std::vector<size_t> at;
  for (size_t i = 0; i < line.size(); ++i) {
    if (set.find(line[i]) != std::string_view::npos) at.push_back(i);
  }
  return at;
}

// Swaps each matching byte of one line for a dash, one for one, so the columns stay aligned.
// `lineIndex` must be a valid line of `art`.
std::string closed(std::string_view art, size_t lineIndex, std::string_view set) {
  const auto views = splitLines(art);
  std::vector<std::string> lines(views.begin(), views.end());
  for (char& c : lines[lineIndex]) {
    if (set.find(c) != std::string_view::npos) c = '-';
  }
  return joinLines(lines);
}

// Positions come in ascending order, so the unsigned subtraction cannot wrap. In "(o  o)" the eyes
// sit at 1 and 4 and form a pair; in "( oo )" they sit at 2 and 3 and do not.
bool isPair(const std::vector<size_t>& eyes) {
  return eyes.size() == 2 && eyes[1] - eyes[0] > 1;
}

}  // namespace

namespace AvatarCatalog {

std::span<const Avatar> all() {
  static const std::vector<Avatar> avatars = [] {
    const std::array<Avatar, 30> stored{{
      {"robot", "Bolt", R"art(  [o_o]
 /|___|\
  _/ \_)art"},
      {"cat", "Miso", R"art(  /\_/\
 ( o.o )
  > ^ <)art"},
      {"dog", "Biscuit", R"art(  /^ ^\
 / 0 0 \
 V\ Y /V
  / - \)art"},
      {"bunny", "Clover", R"art( (\_/)
 (o.o)
 (")("))art"},
      {"owl", "Sage", R"art(  ,_,
 (O,O)
 (   )
  " ")art"},
      {"fox", "Ember", R"art( /\   /\
 \ \_/ /
 ( o.o )
  \_v_/)art"},
      {"bear", "Bruno", R"art(  c___c
 ( o o )
 (  w  )
  '---')art"},
      {"frog", "Lily", R"art(  @..@
 (----)
 ( >< )
  ^^^^)art"},
      {"pig", "Truffle", R"art(  ^--^
 (o  o)
 ( oo )
  '--')art"},
      {"mouse", "Pip", R"art( ()_()
 (o.o)
  ("))art"},
      {"monkey", "Mango", R"art(  .-"-.
 @(o o)@
  ( - )
   '-')art"},
      {"bird", "Wren", R"art(   _
  (o>
  //\
  V_/_)art"},
      {"fish", "Finn", R"art(      o
   _ o
 ><(o)>)art"},
      {"octopus", "Inky", R"art(  .---.
 ( o o )
  )   (
 /|/|\|\)art"},
      {"ghost", "Boo", R"art(  .-.
 (o o)
 | O |
 '~~~')art"},
      {"alien", "Zed", R"art(  .---.
 / O O \
 \  ~  /
  '---')art"},
      {"wizard", "Merlin", R"art(    /\
   /__\
  (o.o )
   \~~/)art"},
      {"knight", "Gale", R"art(  .---.
  |-+-|
  | : |
  '-v-')art"},
      {"ninja", "Shade", R"art(  .---.
  |===|
  |o o|
  '---')art"},
      {"snowman", "Frost", R"art(   _[]_
   (o.o)
  (  :  )
   '---')art"},
      {"star", "Nova", R"art(    *
  .-+-.
 ( ^_^ )
  '---')art"},
      {"sun", "Sol", R"art(  \ | /
 - (^) -
  / | \)art"},
      {"moon", "Luna", R"art(   _..
  (  o\
  (   -
   '-')art"},
      {"computer", "Byte", R"art(  .-----.
  | >_  |
  '-----'
  /=====\)art"},
      {"coffee", "Mocha", R"art(   ( (
  .---.
  |^_^|]
  '---')art"},
      {"cactus", "Spike", R"art(    _
  _| |
 | |o|_
  \_  _|
    ||)art"},
      {"mushroom", "Morel", R"art(  .-o-.
 (o o o)
  '| |'
   |_|)art"},
      {"sunny", "Sunny", R"art(  .---.
 ( ^ ^ )
 (  u  )
  '---')art"},
      {"sleepy", "Doze", R"art(  .---. z
 ( - - )
 (  o  )
  '---')art"},
      {"cool", "Ace", R"art(  .---.
 (#-#-#)
 (  v  )
  '---')art"},
    }};
    std::vector<Avatar> flushed;
    flushed.reserve(stored.size());
    for (const Avatar& a : stored) flushed.push_back({a.id, a.name, flushLeft(a.art)});
    return flushed;
  }();
  return avatars;
}

const Avatar& avatar(std::string_view id) {
  for (const Avatar& a : all()) {
    if (a.id == id) return a;
  }
  return all().front();
}

std::string flushLeft(std::string_view art) {
  const auto lines = splitLines(art);
  size_t common = std::string_view::npos;
  for (std::string_view line : lines) {
    const size_t first = line.find_first_not_of(' ');
    // A line of spaces alone counts with its full length, and an empty one with 0. The robot's
    // lines start with 2, 1 and 2 spaces, so one space is cut from each and the relative indents
    // stay.
    common = std::min(common, first == std::string_view::npos ? line.size() : first);
  }
  std::vector<std::string> out;
  out.reserve(lines.size());
  for (std::string_view line : lines) out.emplace_back(line.substr(std::min(common, line.size())));
  return joinLines(out);
}

}  // namespace AvatarCatalog

std::optional<std::string_view> label(AvatarMood mood) {
  switch (mood) {
    case AvatarMood::idle: return std::nullopt;
    case AvatarMood::thinking: return "thinking\u2026";
    case AvatarMood::listening: return "listening\u2026";
    case AvatarMood::speaking: return "speaking\u2026";
  }
  return std::nullopt;
}

AvatarMood currentMood(VoiceState voice, bool running) {
  switch (voice) {
    // Transcribing has no mood of its own and shows as listening. Only an idle voice leaves the
    // switch and lets `running` decide.
    case VoiceState::listening:
    case VoiceState::transcribing: return AvatarMood::listening;
    case VoiceState::speaking: return AvatarMood::speaking;
    case VoiceState::idle: break;
  }
  return running ? AvatarMood::thinking : AvatarMood::idle;
}

namespace AvatarMotion {

// With `reduceMotion` the blink and the lift are dropped, but the bubble keeps cycling. A negative
// time could make the bubble's repeat count negative, which turns huge as a size_t.
AvatarFrame frame(std::string_view art, AvatarMood mood, double time, bool reduceMotion) {
  constexpr double pi = 3.14159265358979323846;
  const double t = time;
  // One, two, three copies of `c`, one more for every `step` unit of time.
  const auto cycle = [](double step, char c) { return std::string(size_t(static_cast<long long>(step) % 3 + 1), c); };
  AvatarFrame f{std::string(art), 0, {}};
  switch (mood) {
    case AvatarMood::idle:
      // The eyes close for the first 0.2 s of each four-second period: shut at 4.1 s, open at 4.3
      // s. Without `t >= 4` a face would start with its eyes shut, since the remainder is 0 at
      // time 0.
      if (!reduceMotion && t >= 4 && std::fmod(t, 4) < 0.2) f.art = blinking(art);
      break;
    case AvatarMood::thinking:
      if (!reduceMotion) {
        if (t >= 1.6 && std::fmod(t, 1.6) < 0.2) f.art = blinking(art);
        f.lift = 0.14 * std::sin(2 * pi * t);
      }
      // The step is cut to a whole number, then taken modulo three: at 1.0 s it is 2.5, so 2 and
      // three dots; at 1.3 s it is 3.25, so 3 and one dot again.
      f.bubble = cycle(t / 0.4, '.');
      break;
    case AvatarMood::listening:
      f.bubble = cycle(t / 0.3, ')');
      break;
    case AvatarMood::speaking:
      if (!reduceMotion) f.lift = 0.07 * std::sin(2 * pi * t / 0.45);
      f.bubble = cycle(t * 4, '~');
      break;
  }
  return f;
}

// The searches run from the surest sign of eyes to the weakest, and the first match wins. The
// dog's "0 0" is therefore closed before any caret is looked at.
std::string blinking(std::string_view art) {
  const auto lines = splitLines(art);
  const size_t n = lines.size();
  for (size_t i = 0; i < n; ++i) {
    if (isPair(eyesIn(lines[i], kCircles))) return closed(art, i, kCircles);
  }
  // Carets on the top line are never taken for eyes, because there they draw ears, as in the pig's
  // "^--^".
  for (size_t i = 1; i < n; ++i) {
    if (isPair(eyesIn(lines[i], kCaret))) return closed(art, i, kCaret);
  }
  // Single eyes are sought from the bottom up: the fish's "><(o)>" is on its last line, and the
  // lone circles above it are bubbles. The test runs before the decrement, so the body sees n - 1
  // down to 0 without wrapping.
  for (size_t i = n; i-- > 0;) {
    if (eyesIn(lines[i], kCircles).size() == 1) return closed(art, i, kCircles);
  }
  for (size_t i = n; i-- > 1;) {
    if (eyesIn(lines[i], kCaret).size() == 1) return closed(art, i, kCaret);
  }
  return std::string(art);
}

}  // namespace AvatarMotion
}  // namespace tovik

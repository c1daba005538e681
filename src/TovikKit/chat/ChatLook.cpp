/*
 * Works out the chat's look as plain numbers and choices, and paints nothing itself. The bubble
 * widgets ask for corner radii and dot positions while painting and draw from the answers. The
 * geometry and motion functions depend on their arguments alone, so equal inputs give equal
 * pictures; time is passed in by the caller.
 */
#include "TovikKit/chat/ChatLook.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "AssistantCore/Text.h"
#include "TovikKit/session/AssistantProfile.h"

namespace tovik {

namespace BubbleOutline {

std::array<double, 4> corners(BubbleShape shape, double radius, bool mine, double width, double height) {
  // Half the shorter side caps the radius so that opposite arcs cannot overlap: radius 18 in a 40
  // by 20 box gives 10. The outer maximum turns the negative sides of a not yet sized widget into
  // 0.
  const double r = std::max(0.0, std::min(radius, std::min(width, height) / 2.0));
  const double s = std::min(r, 3.0);
  switch (shape) {
    case BubbleShape::rounded:
      return {r, r, r, r};
    case BubbleShape::squared:
      return {s, s, s, s};
    case BubbleShape::tailed:
      // The order is top left, top right, bottom right, bottom left, as the outline path reads it.
      // The tight corner is bottom right for the user's bubble and top left for any other.
      return mine ? std::array<double, 4>{r, r, s, r} : std::array<double, 4>{s, r, r, r};
  }
  return {r, r, r, r};
}

}  // namespace BubbleOutline

namespace Backdrop {

std::vector<Speck> grain(double width, double height) {
  std::vector<Speck> out;
  if (width <= 0 || height <= 0) return out;
  const auto count = static_cast<int64_t>(width * height / 90.0);
  out.reserve(static_cast<size_t>(std::max<int64_t>(count, 0)));
  // The fixed start makes the specks repeat exactly for a given size, so a repaint does not make
  // them shimmer. Unsigned overflow in the step is intended: it wraps.
  uint64_t state = 11400714819323198485ull;
  const auto step = [&] {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    // The top 24 bits divided by 2^24 give a value from 0 up to but not including 1, so a speck's
    // fraction never reaches the far edge.
    return static_cast<double>(state >> 40) / 16777216.0;
  };
  for (int64_t i = 0; i < count; ++i) {
    const double u = step();
    const double v = step();
    out.push_back({u * width, v * height});
  }
  return out;
}

std::vector<double> lines(double height) {
  std::vector<double> out;
  for (double y = 0; y < height; y += 3) out.push_back(y);
  return out;
}

}  // namespace Backdrop

namespace TypingDots {

Dot dot(int index, double seconds, bool reduceMotion) {
  // Negative halves of the sine are cut to 0, so a dot rests for half of each cycle of about 1.26
  // seconds. Each index lags the one before by 0.9 radians, or 0.18 seconds, which makes the wave
  // travel.
  const double phase = reduceMotion ? 0.0 : std::max(0.0, std::sin(5.0 * seconds - 0.9 * index));
  return {0.45 + 0.55 * phase, 3.0 * phase};
}

}  // namespace TypingDots

namespace ChatLook {

namespace {

bool isReply(const TranscriptItem& item) { return std::holds_alternative<TranscriptItem::Assistant>(item.kind); }

}  // namespace

bool showsFace(int index, const std::vector<TranscriptItem>& items) {
  if (index < 0 || index >= static_cast<int>(items.size())) return false;
  if (!isReply(items[static_cast<size_t>(index)])) return false;
  for (int i = index - 1; i >= 0; --i) {
    const TranscriptItem& earlier = items[static_cast<size_t>(i)];
    // Tool items do not break a run of replies: in reply, tool, reply only the first reply gets
    // the face.
    if (earlier.tool()) continue;
    return !isReply(earlier);
  }
  return true;
}

std::vector<std::string> suggestions(const std::string& role, const std::vector<std::string>& tools,
                                     const std::vector<std::string>& connections) {
  static const std::map<std::string, std::vector<std::string>> byTemplate = {
      {"coder",
       {"What changed in my project lately?", "Explain how this project is laid out",
        "Find where a feature is implemented"}},
      {"communicator", {"What needs my attention today?", "Draft a reply for me to check"}},
      {"researcher",
       {"Look something up and show the sources", "Compare two options for me", "Summarise a web page"}},
      {"planner", {"What is on my calendar today?", "What is due this week?", "Remind me about something"}},
      {"writer", {"Tidy up what I copied", "Make this shorter and clearer", "Draft a short note"}},
      {"tutor", {"Explain something step by step", "Quiz me on a topic", "Give me an example"}},
  };
  static const std::vector<std::pair<std::string, std::string>> byTool = {
      {"calendar_events", "What is on my calendar today?"},
      {"project_search", "What changed in my project lately?"},
      {"reminders_list", "What is on my reminders list?"},
      {"web_search", "Look something up for me"},
  };

  std::vector<std::string> out;
  const auto found = AssistantRoles::templateMatching(role);
  // A role whose template has no entry in the table falls through to the tool-based list, just
  // like an unmatched role.
  if (const auto fixed = found ? byTemplate.find(found->id) : byTemplate.end(); fixed != byTemplate.end()) {
    out = fixed->second;
  } else {
    for (const auto& [tool, suggestion] : byTool) {
      if (std::ranges::find(tools, tool) != tools.end()) out.push_back(suggestion);
    }
  }
  for (const std::string& name : connections) {
    std::string asked = "What is assigned to me in " + name + "?";
    // A name that makes the question too long is passed over and the next one tried; the first
    // that fits ends the loop, so at most one connection is used.
    if (text::characterCount(asked) > 60) continue;
    // Second place keeps the leading suggestion first; the minimum keeps the position valid when
    // the list is still empty.
    out.insert(out.begin() + std::min<ptrdiff_t>(1, static_cast<ptrdiff_t>(out.size())), std::move(asked));
    break;
  }
  for (const char* general : {"What can you help me with?", "Summarise what I copied", "Help me write a message"}) {
    if (out.size() >= 3) break;
    if (std::ranges::find(out, general) == out.end()) out.push_back(general);
  }
  // Four matching tools plus a connection make five, so the last tool's suggestion is dropped.
  if (out.size() > 4) out.resize(4);
  return out;
}

}  // namespace ChatLook

}  // namespace tovik

#pragma once
// SetupWords: the fixed words of the setup journey: the guide's line for each step, how long
// the guide talks for a line, the welcome page's promises and the ready page's tips.
// Pure functions; safe from any thread.

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "TovikKit/setup/SetupJourney.h"

namespace tovik::SetupWords {

struct Promise {
  std::string symbol;  // a glyph that stands for the promise
  std::string title;
  std::string detail;
};

// The product's one-line tagline that opens the welcome page.
inline constexpr std::string_view tagline = "The assistant that remembers for you.";

// The three promises of the welcome page, in order.
const std::vector<Promise>& promises();
// The five tips of the ready page, in order.
const std::vector<std::string>& tips();

// The guide's line for a step: on `name` the typed name (trimmed) cleaned and followed by
// ". I like it!", or the question while nothing is typed; on `model` by `aiReady`; empty on
// `welcome`.
std::string guide(SetupJourney::Step step, std::string_view name, bool aiReady);

// How long the guide talks for a line: 40 ms a character, at most 1.8 s.
std::chrono::milliseconds talkingTime(std::string_view line);

// The title parts that name the assistant, cleaned ("Tovik" while no name is typed).
std::string lookTitle(std::string_view name);
std::string roleTitle(std::string_view name);
std::string projectsTitle(std::string_view name);
std::string connectionsTitle(std::string_view name);
std::string talkTitle(std::string_view name);
std::string readyTitle(std::string_view name);

}  // namespace tovik::SetupWords

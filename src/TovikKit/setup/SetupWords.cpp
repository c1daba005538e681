/*
 * Puts together the text that a setup journey shows: fixed lists handed out by reference, and
 * lines and titles built on each call from the step, the typed name and whether an AI is ready.
 * The calls share no changing state, so they can come in any order. Names go through
 * AssistantProfile::cleanName on their way into a line or title, so one typed name reads the same
 * in all of them.
 */
#include "TovikKit/setup/SetupWords.h"

#include <algorithm>

#include "AssistantCore/Text.h"
#include "TovikKit/session/AssistantProfile.h"

namespace tovik::SetupWords {

const std::vector<Promise>& promises() {
  // Built on the first call and kept until the program ends, so callers may hold on to the
  // reference.
  static const std::vector<Promise> all{
      {"\u2726", "Tovik remembers",
       "Notes, documents, photos of documents, and each day's conversation. Ask about any of it later, and see all "
       "of it in the Memory window."},
      {"\u27F3", "It follows you",
       "Your memory is kept in your Tovik account. Sign in on another computer and it is there."},
      {"\u2691", "Tovik asks first",
       "Anything that changes or sends something waits for your OK. IDs and bank cards are kept from the AI unless "
       "you say otherwise."},
  };
  return all;
}

const std::vector<std::string>& tips() {
  static const std::vector<std::string> all{
      "Tell it something to keep: \u201CMy passport expires in March 2030.\u201D",
      "Paste or drop a photo of a document and ask it to keep it.",
      "Tomorrow, ask: \u201CWhat was I doing yesterday?\u201D",
      "Press the brain at the top of the chat to see everything Tovik keeps.",
      "Push the orb half off any edge of the screen and Tovik peeks back at you.",
  };
  return all;
}

std::string guide(SetupJourney::Step step, std::string_view name, bool aiReady) {
  using Step = SetupJourney::Step;
  // With no default case, a compiler that warns about unhandled enum values can point out a step
  // added without a line. The return after the switch covers a value outside the cases.
  switch (step) {
    case Step::welcome: return {};
    case Step::name: {
      // Trimmed before the test, so a name of spaces alone still gets the question and not a line
      // about a name nobody typed.
      const std::string typed = text::trimWhitespace(name);
      if (typed.empty()) return "Hi! What should I be called?";
      return AssistantProfile::cleanName(typed) + ". I like it!";
    }
    case Step::look: return "Pick a badge and a colour. That is how you spot me in the tray.";
    case Step::role: return "What should I help you with most? A line or two is plenty.";
    case Step::projects: return "Which projects may I read? I will not look at the others.";
    case Step::connections: return "Which of your connected services may I use?";
    case Step::model:
      return aiReady ? "That is my brain sorted. I can think now!"
                     : "I need a brain. Gemini's key is free and takes a minute.";
    case Step::talk: return "Hold Alt+Space and talk to me. I can answer out loud too.";
    case Step::ready: return "All set. Drop anything on me and I will keep it sorted.";
  }
  return {};
}

std::chrono::milliseconds talkingTime(std::string_view line) {
  const auto characters = static_cast<long long>(text::characterCount(line));
  // The cap takes over at 45 characters, as 45 * 40 = 1800: a count of 20 gives 800 ms, a count of
  // 100 gives 1800 ms and a count of 0 gives none.
  return std::chrono::milliseconds(std::min<long long>(characters * 40, 1800));
}

// Unlike guide, the titles do not test for an empty name; they rely on cleanName to supply one.
std::string lookTitle(std::string_view name) { return "Pick a badge for " + AssistantProfile::cleanName(name); }
std::string roleTitle(std::string_view name) { return "What is " + AssistantProfile::cleanName(name) + " for?"; }
std::string projectsTitle(std::string_view name) {
  return "Which projects may " + AssistantProfile::cleanName(name) + " read?";
}
std::string connectionsTitle(std::string_view name) {
  return "Which connections may " + AssistantProfile::cleanName(name) + " use?";
}
std::string talkTitle(std::string_view name) { return "Talk to " + AssistantProfile::cleanName(name); }
std::string readyTitle(std::string_view name) { return AssistantProfile::cleanName(name) + " is ready"; }

}  // namespace tovik::SetupWords

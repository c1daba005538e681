#pragma once
// QuickAI: the three easy back ends the quick picker offers (Gemini with a free Google key,
// Claude with an Anthropic key, a local model served by Ollama), and the rules around them:
// which one a settings record amounts to, how to switch a record to one, which one the
// setup journey proposes, whose a pasted key is, and which listed model to take.
// Holds no state and stores nothing: `choose` edits the record it is handed, inside a change
// passed to Session::updateSettings. Pure functions; safe from any thread.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Storage/AppSettings.h"
#include "TovikKit/session/Edition.h"

namespace tovik {

enum class QuickAI { gemini, claude, local };

namespace QuickAIs {

// The address a local model server answers on when none is set.
inline constexpr std::string_view localServerAddress = "http://127.0.0.1:11434";

// gemini, claude, local: the order of the picker's cards.
const std::vector<QuickAI>& allCases();

// Where the user makes a key: the "Gemini" server preset's key page, the Anthropic console's
// key page, none for the local model (and none for Gemini when the preset has no page).
std::optional<std::string> keyPage(QuickAI option);

// Switches the record to the option; only the four back-end fields can change:
// gemini: backend "openai", the Gemini preset's address (empty when there is none), no model;
// claude: backend "claude" and the messages API's default model;
// local: backend "ollama", the local address when the stored one is only spaces and tabs
// (otherwise kept exactly as it is), no model.
void choose(QuickAI option, AppSettings& settings);

// The option the record amounts to, judged by the back-end kind in use (an unknown or
// unoffered kind counts as claude): claude, local for ollama, gemini for an OpenAI-compatible
// server whose address matches the Gemini preset; none for anything else. Model and keys play
// no part.
std::optional<QuickAI> chosen(const AppSettings& settings, bool personal = Edition::personal);

// What the first-run journey applies by itself on its model step: gemini when the messages
// API is in use and no key is stored for it (`hasKey` false), otherwise none.
std::optional<QuickAI> wizardDefault(const AppSettings& settings, bool hasKey, bool personal = Edition::personal);

// Whose a pasted key is, by its form once trimmed of white space: gemini for Google's
// 39-character keys, claude for Anthropic's keys of at least 40 characters; none otherwise
// (never local). Only letters, marks, digits, "-" and "_" may occur.
std::optional<QuickAI> kindOfKey(std::string_view key);

// The model to select from the names a back end listed (judged after ModelChoices::usable),
// or none to leave the model as it is. claude: always none. local: "qwen3:4b" when listed,
// else the first name. gemini: "gemini-3-flash-preview" when listed, else the flash model
// with the greatest version, else the first name containing "flash", else the first name;
// names are judged without a leading "models/" and given back as listed.
std::optional<std::string> recommended(QuickAI option, const std::vector<std::string>& names);

}  // namespace QuickAIs

}  // namespace tovik

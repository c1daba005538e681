#pragma once
// BackendKind: the meaning of the back-end name stored in the settings (`AppSettings::backend`),
// which kinds this build offers and which one a settings record ends up using. ModelChoices:
// the model names the pickers offer. KeyAccount: where a back end's API key is kept.
// Pure functions over values; safe from any thread.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Storage/AppSettings.h"

namespace tovik {

enum class BackendKind { claude, claudeCode, antigravity, ollama, openai };

namespace Backends {

// Every kind, in their fixed order.
const std::vector<BackendKind>& allCases();
// The kind whose raw value is exactly `raw` (case-sensitive), or none.
std::optional<BackendKind> fromRawValue(std::string_view raw);
// "claude", "claudeCode", "antigravity", "ollama", "openai".
std::string_view rawValue(BackendKind kind);
// "Claude", "Claude Code", "Antigravity", "Ollama", "OpenAI-compatible".
std::string_view displayName(BackendKind kind);
// The model proposed for the kind; empty for the kinds whose models come from the server.
std::string_view defaultModel(BackendKind kind);
// True for the two agent programs run as child processes (they keep no API key).
bool usesOwnPlan(BackendKind kind);

// The kinds offered: those that don't use their own plan, and the two others only in the
// personal edition, in the order of allCases().
std::vector<BackendKind> offered(bool personal);
// The kind named by `settings.backend` when it is offered, else claude.
BackendKind inUse(const AppSettings& settings, bool personal);

}  // namespace Backends

namespace ModelChoices {

// The model names known for the messages API, the default first.
const std::vector<std::string>& claude();
// The models known for a kind without asking its server; empty for most kinds.
std::vector<std::string> known(BackendKind kind);
// The names a server listed, without repeats and without models not made for chat (embedding,
// speech, image, moderation, ranking); the de-duplicated list whole when nothing else is left.
std::vector<std::string> usable(const std::vector<std::string>& names);
// The name shown in a picker: without a leading "models/".
std::string label(std::string_view name);
// The model to choose for the user after a server's list arrives: the first listed, only when
// nothing is chosen yet and the server is on this machine; otherwise none.
std::optional<std::string> pick(const std::vector<std::string>& names, std::string_view current,
                                const AppSettings& settings, bool personal);
// The picker's options: the listed names (or the known ones), with the current choice first
// when it is not among them.
std::vector<std::string> options(const std::vector<std::string>& listed, std::string_view current,
                                 BackendKind backend);

}  // namespace ModelChoices

namespace KeyAccount {

// The secret-store account of the API key of the back end in use: "claude" for the messages
// API, "openai:" with the server's lower-case host (and ":" and the port when the address
// names one) for an OpenAI-compatible server, none for back ends that keep no key or for an
// address without a host.
std::optional<std::string> name(const AppSettings& settings, bool personal);

}  // namespace KeyAccount

}  // namespace tovik

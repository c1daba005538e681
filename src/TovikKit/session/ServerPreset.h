#pragma once
// The known OpenAI-compatible servers, each with the page where its key is made. Pure.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Storage/AppSettings.h"
#include "TovikKit/session/Edition.h"

namespace tovik {

struct ServerPreset {
  std::string name;
  std::string baseURL;
  std::optional<std::string> keyPage;

  // LM Studio, Gemini, OpenAI, OpenRouter, Groq, in that order.
  static const std::vector<ServerPreset>& all();
  // The first preset whose address equals `baseURL` once both are trimmed, lower-cased and
  // stripped of trailing "/"; none when no preset matches.
  static std::optional<ServerPreset> matching(std::string_view baseURL);
  // Where the key of the back end in use is made: the Claude console's key page for the
  // messages API, the matching preset's page for an OpenAI-compatible server, else none.
  static std::optional<std::string> keyPageFor(const AppSettings& settings, bool personal = Edition::personal);

  bool operator==(const ServerPreset&) const = default;
};

}  // namespace tovik

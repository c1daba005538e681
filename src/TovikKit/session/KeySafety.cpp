#include "TovikKit/session/KeySafety.h"

#include "AssistantCore/Text.h"
#include "Net/URLParts.h"
#include "TovikKit/session/BackendKind.h"
#include "TovikKit/session/Notices.h"

namespace tovik::KeySafety {

bool exposesKey(const AppSettings& settings, bool personal) {
  // Only the OpenAI-compatible server's address is the user's; the messages API is fixed https.
  if (Backends::inUse(settings, personal) != BackendKind::openai) return false;
  const auto address =
      net::URLParts::parse(text::trimWhitespace(settings.openAIBaseURL), net::URLParts::Options::typedServer());
  if (!address || !address->scheme || !address->host) return false;
  return text::lowercased(*address->scheme) == "http" && !Notices::isLocalHost(*address->host);
}

}  // namespace tovik::KeySafety

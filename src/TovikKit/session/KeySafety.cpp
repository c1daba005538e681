#include "TovikKit/session/KeySafety.h"

#include "AssistantCore/Text.h"
#include "TovikKit/session/BackendKind.h"
#include "TovikKit/session/Notices.h"
#include "TovikKit/session/WebAddress.h"

namespace tovik::KeySafety {

bool exposesKey(const AppSettings& settings, bool personal) {
  // Only the OpenAI-compatible server's address is the user's; the messages API is fixed https.
  if (Backends::inUse(settings, personal) != BackendKind::openai) return false;
  const auto address = session_detail::WebAddress::parse(text::trimWhitespace(settings.openAIBaseURL));
  if (!address || !address->scheme || !address->host) return false;
  return text::lowercased(*address->scheme) == "http" && !Notices::isLocalHost(*address->host);
}

}  // namespace tovik::KeySafety

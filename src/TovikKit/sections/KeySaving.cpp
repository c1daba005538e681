#include "TovikKit/sections/KeySaving.h"

#include "AssistantCore/Text.h"
#include "TovikKit/session/Session.h"

namespace tovik::KeySaving {

namespace {

// What the store holds under `account` now; none when it holds nothing or cannot be read.
std::optional<std::string> storedKey(Session& session, const std::string& account) {
  auto read = session.secrets()->secret(account);
  if (!read || !*read) return std::nullopt;
  return **read;
}

}  // namespace

bool canSave(std::string_view draft) { return !text::trimWhitespace(draft).empty(); }

Outcome save(Session& session, std::string_view draft, const std::string& account) {
  const std::string key = text::trimWhitespace(draft);
  if (key.empty()) return {};
  session.setAPIKey(key, account);
  // setAPIKey reports nothing: the store is read back so a refused write is never taken
  // for a saved key.
  if (storedKey(session, account) != key || !session.hasAPIKey(account)) {
    return {.clearField = false, .problem = std::string(notSaved)};
  }
  return {.clearField = true, .problem = std::nullopt};
}

Outcome remove(Session& session, const std::string& account) {
  session.setAPIKey("", account);
  if (session.hasAPIKey(account) || storedKey(session, account)) {
    return {.clearField = false, .problem = std::string(notRemoved)};
  }
  return {};
}

}  // namespace tovik::KeySaving

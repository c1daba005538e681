/*
 * Hands the key field's text to the session's store and turns its yes or no into an Outcome the
 * field can act on.
 */
#include "TovikKit/sections/KeySaving.h"

#include "AssistantCore/Text.h"
#include "TovikKit/session/Session.h"

namespace tovik::KeySaving {

bool canSave(std::string_view draft) { return !text::trimWhitespace(draft).empty(); }

void save(Session& session, std::string_view draft, const std::string& account, std::function<void(Outcome)> done) {
  const std::string key = text::trimWhitespace(draft);
  if (key.empty()) return done({});
  // The answer comes later, so the lambda holds its own copy of done.
  session.storeAPIKey(key, account, [done](bool stored) {
    if (!stored) return done({.clearField = false, .problem = std::string(notSaved)});
    done({.clearField = true, .problem = std::nullopt});
  });
}

void remove(Session& session, const std::string& account, std::function<void(Outcome)> done) {
  // An empty key stands for removal here.
  session.storeAPIKey("", account, [done](bool removed) {
    if (!removed) return done({.clearField = false, .problem = std::string(notRemoved)});
    done({});
  });
}

}  // namespace tovik::KeySaving

#pragma once
// Saving and removing the back end's API key from the key field, so that a key is never lost
// on the way: the typed text is cleared only once the secret store really holds the key, a
// failed write keeps the text and says so, and a field of only white space never deletes a
// stored key (removing is what "Remove" is for).
//
// Main thread only (it calls the Session); the keyring itself is called off it, and the outcome
// comes back later on the main thread (never once the session is gone).

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tovik {

class Session;

namespace KeySaving {

inline constexpr std::string_view notSaved = "Couldn't save the key. Unlock your keyring, then try again.";
inline constexpr std::string_view notRemoved = "Couldn't remove the key. Unlock your keyring, then try again.";

struct Outcome {
  bool clearField = false;             // the key is stored: the field may be emptied
  std::optional<std::string> problem;  // the sentence to show when the store refused
};

// Whether "Save" can do anything with `draft`: it holds more than white space.
[[nodiscard]] bool canSave(std::string_view draft);
// Stores the trimmed draft under `account` through Session::storeAPIKey, which reads it back.
// A blank draft changes nothing (and `done` is told so at once).
void save(Session& session, std::string_view draft, const std::string& account, std::function<void(Outcome)> done);
// Removes the key of `account`; a problem when the store still holds it.
void remove(Session& session, const std::string& account, std::function<void(Outcome)> done);

}  // namespace KeySaving
}  // namespace tovik

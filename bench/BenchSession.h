#pragma once
// What the benchmarks of the program's panel share: a session as the program makes it over a
// temporary data home (an OpenAI-style back end with a model, keys in memory, the real chat
// files) and a way to turn the event loop until something holds.

#include <QApplication>
#include <QElapsedTimer>

#include <filesystem>
#include <memory>

#include "Storage/InMemorySecretStore.h"
#include "Storage/Preferences.h"
#include "TovikKit/session/BrainFactory.h"
#include "TovikKit/session/IntakeParts.h"
#include "TovikKit/session/Session.h"

namespace tovik::bench {

// The parts of a session whose settings (a back end and a model, so no setup is asked for)
// and preferences live in `folder`, and whose chats are kept by `conversations`. Callers add
// what their case needs before making the session.
inline SessionParts sessionParts(const std::filesystem::path& folder, std::shared_ptr<ConversationStore> conversations) {
  auto preferences = std::make_shared<Preferences>(folder / "Preferences.json");
  auto store = std::make_shared<SettingsStore>(preferences, "settings");
  AppSettings settings;
  settings.backend = "openai";
  settings.model = "m";
  store->save(settings);
  SessionParts parts;
  parts.settingsStore = store;
  parts.secrets = std::make_shared<InMemorySecretStore>();
  parts.conversations = conversations;
  auto factory = std::make_shared<BrainFactory>(parts.secrets, BrainFactory::Options{});
  parts.makeBrain = [factory](const AppSettings& s) { return factory->make(s); };
  parts.chatFiles = std::make_shared<IntakeChatFiles>(*conversations);
  return parts;
}

// Turns the event loop until `done` holds or `limitMs` has passed; whether it held.
template <typename Predicate>
bool spinUntil(Predicate done, qint64 limitMs = 120'000) {
  QElapsedTimer limit;
  limit.start();
  while (!done()) {
    if (limit.elapsed() > limitMs) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

// Turns the event loop for `ms`.
inline void spinFor(qint64 ms) {
  QElapsedTimer clock;
  clock.start();
  spinUntil([&] { return clock.elapsed() >= ms; });
}

}  // namespace tovik::bench

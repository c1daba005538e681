#pragma once
// What the controller's source files share; not part of the shell's interface.

#include <atomic>
#include <chrono>
#include <string>
#include <string_view>

#include <QString>

#include "TovikKit/shell/AppController.h"

namespace tovik {
namespace {

[[maybe_unused]] double uptime() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

[[maybe_unused]] QString qs(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

// The name the journal of project changes is saved under among the session's saves.
inline constexpr std::string_view kChangesSave = "changes";
// The device file naming this computer's chats, written again through the session's saves.
inline constexpr std::string_view kChatDeviceSave = "chat device";
// The reminders' note of those already shown, which holds and retries its own writes.
inline constexpr std::string_view kRemindersSave = "reminders shown";

// What the voice controller's threads ask of the session, kept current on the main thread.
struct AppController::VoiceFacts {
  std::atomic<bool> ready = false;
  std::atomic<bool> turnRunning = false;
  std::atomic<bool> speakReplies = false;
  std::atomic<bool> awaitingAnswer = false;
};

}  // namespace tovik

/*
 * Finds the command line for a permission's settings panel, checks that it can be run, and starts
 * it detached; `opens` and `open` both start from `command`, so a permission without one gives
 * false in each.
 */
#include "TovikKit/shell/PrivacySettings.h"

#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

#include "AssistantCore/Log.h"
#include "TovikKit/voice/VoiceMessages.h"

namespace tovik::PrivacySettings {

std::optional<std::vector<std::string>> command(PrivacyPane pane) {
  // The microphone's notices send the user to the sound settings, where the input is chosen.
  if (pane == PrivacyPane::microphone) return VoiceMessages::settingsCommand(VoiceLink::microphonePrivacy);
  return std::nullopt;
}

bool opens(PrivacyPane pane) {
  const auto line = command(pane);
  return line && VoiceMessages::settingsCommandAvailable(*line);
}

bool open(PrivacyPane pane) {
  const auto line = command(pane);
  // front() below needs at least one element.
  if (!line || line->empty()) return false;
  const QString program = QStandardPaths::findExecutable(QString::fromStdString(line->front()));
  if (program.isEmpty()) return false;
  QStringList arguments;
  // Element 0 is the program itself, so the arguments start at 1.
  for (size_t i = 1; i < line->size(); ++i) arguments << QString::fromStdString((*line)[i]);
  if (!QProcess::startDetached(program, arguments)) {
    log().warn("Could not open the desktop's settings for {}", line->front());
    return false;
  }
  return true;
}

}  // namespace tovik::PrivacySettings

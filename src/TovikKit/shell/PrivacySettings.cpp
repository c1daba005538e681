#include "TovikKit/shell/PrivacySettings.h"

#include <QProcess>
#include <QStandardPaths>

#include "AssistantCore/Log.h"
#include "TovikKit/session/Notices.h"

namespace tovik::PrivacySettings {

bool open(PrivacyPane pane) {
  const auto panel = PrivacyPanes::settingsPanel(pane);
  if (!panel) return false;
  const QString program = QStandardPaths::findExecutable("gnome-control-center");
  if (program.isEmpty()) return false;
  if (!QProcess::startDetached(program, {QString::fromUtf8(panel->data(), static_cast<int>(panel->size()))})) {
    log().warn("Could not open the desktop's {} settings", *panel);
    return false;
  }
  return true;
}

}  // namespace tovik::PrivacySettings

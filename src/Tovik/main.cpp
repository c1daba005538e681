// The program entry: a tray application with no main window. One instance runs per user; a
// later start hands its links to it and exits. The shell's controller builds everything else.

#include <filesystem>
#include <string>
#include <vector>

#include <QApplication>

#include "AssistantCore/Log.h"
#include "Accounts/AccountService.h"
#include "BuiltinTools/EditJournal.h"
#include "TovikKit/chat/ChatPanelView.h"
#include "TovikKit/looks/Avatar.h"
#include "TovikKit/looks/Skin.h"
#include "TovikKit/settings_window/SettingsWindow.h"
#include "TovikKit/setup/SetupWindow.h"
#include "TovikKit/shell/AppController.h"
#include "TovikKit/shell/AppPaths.h"
#include "TovikKit/shell/SingleInstance.h"
#include "TovikKit/terminal/TerminalTabs.h"
#include "TovikKit/terminal/Terminals.h"

namespace {

namespace fs = std::filesystem;

// The app's own files: installed beside the program in ../share/tovik, or in the build tree.
std::optional<fs::path> resourceFolder(const fs::path& program) {
  const fs::path folder = program.parent_path();
  for (const fs::path& candidate : {folder / ".." / "share" / "tovik", folder / "resources"}) {
    std::error_code error;
    if (fs::is_directory(candidate / "Packs", error)) return fs::weakly_canonical(candidate, error);
  }
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName("Tovik");
  QApplication::setDesktopFileName("tovik");
  QApplication::setQuitOnLastWindowClosed(false);

  std::vector<std::string> links;
  for (const QString& argument : QApplication::arguments().mid(1)) links.push_back(argument.toStdString());

  std::unique_ptr<tovik::SingleInstance> instance;
  if (const auto socket = tovik::SingleInstance::socketPath()) {
    instance = std::make_unique<tovik::SingleInstance>(*socket);
    if (instance->start(links) == tovik::SingleInstance::Role::handedOver) {
      tovik::log().info("Tovik already runs; handed over to it");
      return 0;
    }
  }

  tovik::AppPaths::resourceFolder = resourceFolder(QApplication::applicationFilePath().toStdString());
  tovik::LaunchEnvironment environment;
  std::filesystem::path accountFile = tovik::AppPaths::supportFolder() / "account.json";
  if (tovik::AppPaths::resourceFolder) accountFile = *tovik::AppPaths::resourceFolder / "account.json";
  const tovik::JSONValue configuration = tovik::AccountService::configuration(accountFile);
  environment.accountService = tovik::AccountService::bundled(&configuration);
  // The areas that fill the shell's hosts.
  environment.views.chatView = [](const tovik::ChatViewParts& parts) -> QWidget* {
    const tovik::AppSettings& settings = parts.session->settings();
    tovik::ChatPanelParts panel;
    panel.session = parts.session;
    panel.openSettings = parts.openSettings;
    panel.newAssistant = parts.newAssistant;
    panel.openMemory = parts.openMemory;
    panel.reviewChange = parts.reviewChange;
    if (parts.terminals) panel.terminals = new tovik::terminal::TerminalTabs(*parts.terminals, parts.terminals);
    if (tovik::EditJournal* journal = parts.journal) {
      panel.changeCount = [journal] { return static_cast<int>(journal->changes().size()); };
    }
    return new tovik::ChatPanelView(std::move(panel), tovik::SkinCatalog::skin(settings.skin, settings.customSkin));
  };
  environment.views.setupView = [](tovik::Session& session, const tovik::SetupMode& mode, bool recovered,
                                   std::function<void()> finish) -> QWidget* {
    auto* journey = new tovik::SetupWindow(session, {mode, recovered, std::move(finish)});
    // Shown inside the shell's own window rather than as a dialog of its own.
    journey->setWindowFlags(Qt::Widget);
    return journey;
  };
  environment.views.settingsView = [](tovik::Session& session) -> QWidget* {
    return new tovik::SettingsWindow(session, {});
  };
  environment.views.avatarArt = [](const std::string& id) { return tovik::AvatarCatalog::avatar(id).art; };
  tovik::SingleInstance* socket = instance.get();
  environment.beforeRelaunch = [socket] {
    if (socket) socket->close();
  };

  tovik::AppController controller(std::move(environment));
  if (!controller.launch()) return app.exec() == 0 ? 0 : 1;
  if (instance) {
    instance->onMessage = [&controller](std::vector<std::string> arguments) { controller.openLinks(arguments); };
  }
  if (!links.empty()) controller.openLinks(links);
  QObject::connect(&app, &QApplication::aboutToQuit, &controller, [&controller] { controller.terminate(); });
  tovik::log().info("Tovik started");
  return app.exec();
}

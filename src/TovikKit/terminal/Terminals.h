#pragma once
// Terminals: the terminal tabs of the running application and which of them, if any, the
// chat panel shows in place of the chat. The shell makes one at start-up and calls
// closeAll when the application quits, relaunches or is reset; the chat panel lists the
// tabs, opens, closes and chooses them. Nothing is stored: tabs last for one run.
//
// Main thread only.

#include <QObject>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "TovikKit/terminal/TerminalSession.h"

namespace tovik::terminal {

// One terminal tab as the tab strip shows it.
struct TerminalLabel {
  std::string id;     // "terminal-1"
  std::string title;  // "Terminal", "Terminal 2"
  bool operator==(const TerminalLabel&) const = default;
};

class Terminals : public QObject {
  Q_OBJECT

 public:
  struct Options {
    // The environment of each command; by default the captured login environment.
    TerminalSession::EnvironmentSource environment;
    // The folder new tabs start in; by default the user's home folder.
    std::string home;
    // How commands start; by default ShellCommand::start.
    TerminalSession::Starter start;
  };

  explicit Terminals(QObject* parent = nullptr);
  explicit Terminals(Options options, QObject* parent = nullptr);
  // Ends every command that still runs.
  ~Terminals() override;

  // Opens a new tab, shows it and returns its id. The first call also starts the
  // background capture of the login environment.
  std::string add();
  // Shuts the tab down and removes it; when it was shown, its neighbour (or the chat, when
  // none is left) is shown. Unknown ids are ignored.
  void close(const std::string& id);
  // Ends every command, removes every tab and shows the chat. Numbering carries on.
  void closeAll();

  [[nodiscard]] const std::vector<TerminalSession*>& tabs() const { return m_tabs; }
  [[nodiscard]] TerminalSession* tab(const std::string& id) const;
  [[nodiscard]] std::vector<TerminalLabel> labels() const;

  // Id of the tab shown in place of the chat; none while the chat is shown.
  [[nodiscard]] const std::optional<std::string>& shown() const { return m_shown; }
  // Shows a tab (by id) or, with none, the chat. Setting the current value notifies nobody.
  void setShown(std::optional<std::string> id);
  [[nodiscard]] TerminalSession* shownTab() const { return m_shown ? tab(*m_shown) : nullptr; }

 signals:
  void tabsChanged();
  void shownChanged();

 private:
  const Options m_options;
  std::vector<TerminalSession*> m_tabs;  // owned as Qt children
  std::optional<std::string> m_shown;
  int m_made = 0;
};

}  // namespace tovik::terminal

#pragma once
// TerminalTabs: the chat panel's view of the terminal tabs (ChatTerminals) over the
// application's Terminals. It relays every change of the tabs, of the shown tab and of a
// tab's running state as `changed`, and makes a TerminalView for a tab.
// Main thread only.

#include "TovikKit/chat/ChatTerminals.h"

namespace tovik::terminal {

class Terminals;

class TerminalTabs final : public ChatTerminals {
  Q_OBJECT

 public:
  // `terminals` must outlive this object.
  explicit TerminalTabs(Terminals& terminals, QObject* parent = nullptr);

  std::vector<TerminalLabel> labels() const override;
  std::optional<std::string> shown() const override;
  void setShown(std::optional<std::string> id) override;
  std::string add() override;
  void close(const std::string& id) override;
  bool isRunning(const std::string& id) const override;
  // A TerminalView of the tab, or null for an unknown id.
  QWidget* makeView(const std::string& id, QWidget* parent) override;

 private:
  void watchTabs();

  Terminals& m_terminals;
};

}  // namespace tovik::terminal

#pragma once
// What the chat panel needs of the user's terminal tabs: their labels, which one is shown
// instead of the chat, opening and closing one, and a view of one. The shell hands an
// adapter over the terminals model; without one the panel has no terminal tabs.
// Main thread only.

#include <optional>
#include <string>
#include <vector>

#include <QObject>

#include "TovikKit/chat/AssistantTabs.h"

class QWidget;

namespace tovik {

class ChatTerminals : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;
  ~ChatTerminals() override = default;

  // One label per terminal tab, in tab order.
  virtual std::vector<TerminalLabel> labels() const = 0;
  // The terminal shown in place of the chat; none shows the chat.
  virtual std::optional<std::string> shown() const = 0;
  virtual void setShown(std::optional<std::string> id) = 0;
  // Opens a new terminal tab; its id.
  virtual std::string add() = 0;
  // Shuts the terminal down and removes its tab; the one at its place (or the last) is
  // shown when it was shown, else the chat.
  virtual void close(const std::string& id) = 0;
  // Whether a command runs in that terminal.
  virtual bool isRunning(const std::string& id) const = 0;
  // A fresh view of the terminal, owned by `parent`.
  virtual QWidget* makeView(const std::string& id, QWidget* parent) = 0;

 signals:
  void changed();
};

}  // namespace tovik

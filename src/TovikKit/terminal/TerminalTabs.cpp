/*
 * Forwards tab calls to one shared Terminals and merges its signals, and those of its sessions,
 * into a single `changed`, keeping no tab state of its own.
 */
#include "TovikKit/terminal/TerminalTabs.h"

#include "TovikKit/terminal/TerminalView.h"
#include "TovikKit/terminal/Terminals.h"

namespace tovik::terminal {

TerminalTabs::TerminalTabs(Terminals& terminals, QObject* parent) : ChatTerminals(parent), m_terminals(terminals) {
  connect(&m_terminals, &Terminals::shownChanged, this, &ChatTerminals::changed);
  connect(&m_terminals, &Terminals::tabsChanged, this, [this] {
    // New tabs are connected before listeners hear of the change, so a run they start in response
    // is relayed too.
    watchTabs();
    emit changed();
  });
  watchTabs();
}

void TerminalTabs::watchTabs() {
  // A tab's running state shows in the tab strip; UniqueConnection keeps one per tab.
  for (TerminalSession* session : m_terminals.tabs()) {
    // Sessions already connected come by again on each tabsChanged; Qt can spot the duplicate
    // because the target is a member function pointer, which a lambda would not allow.
    connect(session, &TerminalSession::runningChanged, this, &ChatTerminals::changed, Qt::UniqueConnection);
  }
}

std::vector<tovik::TerminalLabel> TerminalTabs::labels() const {
  std::vector<tovik::TerminalLabel> out;
  for (const auto& label : m_terminals.labels()) out.push_back({label.id, label.title});
  return out;
}

std::optional<std::string> TerminalTabs::shown() const { return m_terminals.shown(); }

void TerminalTabs::setShown(std::optional<std::string> id) { m_terminals.setShown(std::move(id)); }

std::string TerminalTabs::add() { return m_terminals.add(); }

void TerminalTabs::close(const std::string& id) { m_terminals.close(id); }

bool TerminalTabs::isRunning(const std::string& id) const {
  const TerminalSession* session = m_terminals.tab(id);
  // An id without a tab counts as not running.
  return session && session->isRunning();
}

QWidget* TerminalTabs::makeView(const std::string& id, QWidget* parent) {
  TerminalSession* session = m_terminals.tab(id);
  return session ? new TerminalView(session, parent) : nullptr;
}

}  // namespace tovik::terminal

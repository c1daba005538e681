/*
 * Keeps an ordered list of terminal sessions and the id of the one on show. The list changes
 * first, then tabsChanged goes out, and only then does setShown move the choice, so whoever
 * handles shownChanged finds the list already up to date. The choice is held as an id, not a
 * pointer, and is looked up in the list when needed.
 */
#include "TovikKit/terminal/Terminals.h"

#include <QDir>
#include <QPointer>
#include <algorithm>

#include "TovikKit/terminal/LoginEnvironment.h"

namespace tovik::terminal {

namespace {

Terminals::Options withDefaults(Terminals::Options options) {
  if (!options.environment) options.environment = [] { return LoginEnvironment::shared().current(); };
  if (options.home.empty()) options.home = QDir::homePath().toStdString();
  return options;
}

}  // namespace

Terminals::Terminals(QObject* parent) : Terminals(Options{}, parent) {}

Terminals::Terminals(Options options, QObject* parent) : QObject(parent), m_options(withDefaults(std::move(options))) {}

Terminals::~Terminals() {
  // The sessions are children and end their commands as they go.
  for (TerminalSession* session : m_tabs) delete session;
  m_tabs.clear();
}

std::string Terminals::add() {
  (void)m_options.environment();  // starts the capture before the first command is typed
  // Counts tabs made, not tabs open, so an id is not reused: after "terminal-2" is closed the next
  // is still "terminal-3".
  const int n = ++m_made;
  std::string id = "terminal-" + std::to_string(n);
  std::string title = n == 1 ? "Terminal" : "Terminal " + std::to_string(n);
  auto* session = new TerminalSession(id, title, m_options.home, m_options.environment, this, m_options.start);
  QPointer<Terminals> self(this);
  session->setOnLeave([self, id] {
    if (self) self->close(id);
  });
  m_tabs.push_back(session);
  emit tabsChanged();
  setShown(id);
  return id;
}

TerminalSession* Terminals::tab(const std::string& id) const {
  auto found = std::ranges::find_if(m_tabs, [&](TerminalSession* s) { return s->id() == id; });
  return found == m_tabs.end() ? nullptr : *found;
}

void Terminals::close(const std::string& id) {
  auto found = std::ranges::find_if(m_tabs, [&](TerminalSession* s) { return s->id() == id; });
  if (found == m_tabs.end()) return;
  TerminalSession* session = *found;
  // Taken before the erase, which invalidates `found`.
  const size_t index = static_cast<size_t>(found - m_tabs.begin());
  session->shutDown();
  m_tabs.erase(found);
  // Later: "exit" closes its own tab from inside the session's submit.
  session->deleteLater();
  // Until setShown below, m_shown may still name the removed tab; tab() gives null for it.
  emit tabsChanged();
  if (m_shown == id) {
    // The tab that slid into the gap is shown, or the new last one: closing index 2 of three gives
    // min(2, 1) = 1.
    if (m_tabs.empty()) setShown(std::nullopt);
    else setShown(m_tabs[std::min(index, m_tabs.size() - 1)]->id());
  }
}

void Terminals::closeAll() {
  for (TerminalSession* session : m_tabs) {
    session->shutDown();
    session->deleteLater();
  }
  const bool had = !m_tabs.empty();
  m_tabs.clear();
  if (had) emit tabsChanged();
  setShown(std::nullopt);
}

std::vector<TerminalLabel> Terminals::labels() const {
  std::vector<TerminalLabel> out;
  for (const TerminalSession* session : m_tabs) out.push_back({session->id(), session->title()});
  return out;
}

void Terminals::setShown(std::optional<std::string> id) {
  if (m_shown == id) return;
  m_shown = std::move(id);
  emit shownChanged();
}

}  // namespace tovik::terminal

#pragma once
// QuitSignals: SIGTERM and SIGINT (a logout, a service stop, a shutdown, Ctrl+C) take the
// app's normal quit instead of ending the process at once, so queued saves are written and
// the quit path cleans up. A second such signal ends the process as if none were handled.
//
// Main thread only. At most one exists at a time; it restores the default handling when it
// goes.

#include <functional>

#include <QObject>

class QSocketNotifier;

namespace tovik {

class QuitSignals : public QObject {
  Q_OBJECT
 public:
  // `quit` runs on the main thread, once per signal that arrives while the object lives.
  explicit QuitSignals(std::function<void()> quit, QObject* parent = nullptr);
  ~QuitSignals() override;
  QuitSignals(const QuitSignals&) = delete;
  QuitSignals& operator=(const QuitSignals&) = delete;

  // Whether the handlers were installed (a pipe could be made).
  bool isActive() const { return m_notifier != nullptr; }
  // Signals that arrive before this is called are held: a loop run during the launch (a wait,
  // a dialog) would take the quit for its own and the main loop never hear of it. Call right
  // before the main loop starts: a held signal quits as soon as it runs.
  void quitOnceTheLoopRuns();

 private:
  void arrived();

  const std::function<void()> m_quit;
  QSocketNotifier* m_notifier = nullptr;
  bool m_loopRuns = false;
  bool m_held = false;
};

}  // namespace tovik

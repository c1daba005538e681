#pragma once
// Helpers of the shell's desktop tests: a fake clock with a scheduler that runs what is due
// when the clock is moved on, waiting on the event loop, and screenshots.

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QThread>
#include <QWidget>

#include "TovikKit/shell/HotKeyPress.h"

namespace tovik::testing {

class FakeClock {
 public:
  HotKeyPress::Clock clock() {
    return [this] { return m_now; };
  }
  HotKeyPress::Scheduler scheduler() {
    return [this](double seconds, std::function<void()> run) {
      m_due.push_back({m_now + seconds, m_order++, std::move(run)});
    };
  }
  // Moves the clock to `t`, running every scheduled call due by then, in time order.
  void advanceTo(double t) {
    for (;;) {
      auto next = std::min_element(m_due.begin(), m_due.end(), [](const Due& a, const Due& b) {
        return a.at != b.at ? a.at < b.at : a.order < b.order;
      });
      if (next == m_due.end() || next->at > t + 1e-9) break;
      Due due = std::move(*next);
      m_due.erase(next);
      m_now = due.at;
      due.run();
    }
    m_now = t;
  }
  double now() const { return m_now; }

 private:
  struct Due {
    double at;
    int order;
    std::function<void()> run;
  };
  double m_now = 0.0;
  int m_order = 0;
  std::vector<Due> m_due;
};

// Runs the event loop until `done` holds or the time is up; returns `done()`.
inline bool waitUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > limit.count()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(5);
  }
  return true;
}

// Lets the event loop run for a while.
inline void settle(std::chrono::milliseconds time) {
  waitUntil([] { return false; }, time);
}

// Saves a picture of the window under $TOVIK_SCREENSHOTS, if set.
inline void screenshot(QWidget& window, const std::string& name) {
  const char* folder = std::getenv("TOVIK_SCREENSHOTS");
  if (!folder) return;
  QDir().mkpath(folder);
  window.grab().save(QString("%1/%2.png").arg(folder, QString::fromStdString(name)));
}

}  // namespace tovik::testing

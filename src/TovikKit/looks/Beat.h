#pragma once
// The program's beat: a whole one each second and, while someone asks for them, a half one
// between. The shell's idle tick runs on the whole beats, and faces and the orb at rest take
// their slow steps on them rather than on timers of their own, so a program left alone wakes
// once or twice a second for all of them together. Its timer runs only while someone
// follows it.
//
// Main thread only.

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <functional>
#include <map>
#include <optional>

namespace tovik {

class Beat final : public QObject {
  Q_OBJECT

 public:
  enum class Pace { seconds, halfSeconds };

  // The program's one.
  static Beat& instance();

  // `follower` hears the beats of its pace through `heard` (true on a whole beat) until it
  // leaves or is destroyed. Following again changes its pace and what it hears.
  void follow(QObject* follower, Pace pace, std::function<void(bool whole)> heard);
  void leave(QObject* follower);
  // Asks that the next beat fall `in` from now instead of at its own moment, when that lies
  // within half a step of it, so a follower's own next wake (a blink's frame) is the beat's
  // too. Answers whether the beat will fall there; the one asked first in a step keeps it.
  // The beats after it keep to their own moments.
  bool pull(int inMs);
  [[nodiscard]] bool follows(const QObject* follower) const { return m_followers.contains(follower); }
  [[nodiscard]] bool isRunning() const { return m_timer.isActive(); }

 private:
  Beat();
  void strike();
  // The next beat's moment anew, after those already struck; then the timer.
  void schedule();
  void arm();
  [[nodiscard]] qint64 step() const;

  struct Follower {
    Pace pace;
    std::function<void(bool)> heard;
    QMetaObject::Connection gone;
  };
  std::map<const QObject*, Follower> m_followers;
  QTimer m_timer;
  QElapsedTimer m_clock;  // beats fall on its whole and half seconds
  bool m_nextWhole = true;  // whether the beat the timer waits for is a whole one
  qint64 m_due = 0;         // the moment on the clock the next beat stands for
  qint64 m_struck = -1;     // the moment the last beat struck stood for
  std::optional<qint64> m_pulled;  // where the next beat falls instead
};

}  // namespace tovik

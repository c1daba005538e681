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
  [[nodiscard]] bool follows(const QObject* follower) const { return m_followers.contains(follower); }
  [[nodiscard]] bool isRunning() const { return m_timer.isActive(); }

 private:
  Beat();
  void strike();
  void schedule();

  struct Follower {
    Pace pace;
    std::function<void(bool)> heard;
    QMetaObject::Connection gone;
  };
  std::map<const QObject*, Follower> m_followers;
  QTimer m_timer;
  QElapsedTimer m_clock;  // beats fall on its whole and half seconds
  bool m_nextWhole = true;  // whether the beat the timer waits for is a whole one
};

}  // namespace tovik

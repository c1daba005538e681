#pragma once
// Lets a window's queued work run out before a test reads it: no fixed wait stands in for the
// passes a view queues. Header only; link Qt Widgets and Qt Test.

#include <QApplication>
#include <QEvent>
#include <QObject>
#include <QTest>
#include <functional>

namespace tovik::test {

// Runs `pump` (the posted events, or the whole loop) until what it delivers reaches no widget,
// waiting out, at most 10 s each time, a pass `busy` says is under way. False if one never ended.
inline bool settleWidgets(const std::function<void()>& pump, const std::function<bool()>& busy) {
  struct Reached final : QObject {
    bool any = false;
    bool eventFilter(QObject* object, QEvent*) override {
      any = any || object->isWidgetType();
      return false;
    }
  } reached;
  qApp->installEventFilter(&reached);
  bool settled = true;
  for (int round = 0; round < 1000; ++round) {
    reached.any = false;
    pump();
    if (busy()) {
      settled = QTest::qWaitFor([&] { return !busy(); }, 10000) && settled;
    } else if (!reached.any) {
      break;
    }
  }
  qApp->removeEventFilter(&reached);
  return settled;
}

}  // namespace tovik::test

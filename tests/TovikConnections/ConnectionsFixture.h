#pragma once
// A real Session over real files with the connections model attached, made on first use.
// The sign-in receiver takes any free port, so tests never meet the app's fixed one.

#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <memory>
#include <string>

#include "SessionFixture.h"
#include "TovikKit/connections/Connections.h"

namespace tovik::testing {

// Runs the event loop until `shown` holds, looking each time `model` says it changed and again
// once what that change set off is taken in, as a pane hears it; false after `limit`. What the
// model does without saying so is not seen here either.
template <class Shown>
bool untilChanged(Connections& model, Shown shown, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  if (shown()) return true;
  QEventLoop loop;
  bool seen = false;
  const auto look = [&] {
    if (!seen && shown()) {
      seen = true;
      loop.quit();
    }
  };
  QObject::connect(&model, &Connections::changed, &loop, [&] {
    look();
    QMetaObject::invokeMethod(&loop, look, Qt::QueuedConnection);
  });
  QTimer::singleShot(limit, &loop, &QEventLoop::quit);
  loop.exec();
  return seen;
}

// Whether connection `id` is past its start: connected, failed, off or waiting for a sign-in.
inline bool started(const Connections& model, const std::string& id) {
  return model.status(id).kind != ConnectionStatus::Kind::connecting;
}

class ConnectionsTest : public SessionTest {
 protected:
  Connections& connections() {
    if (!m_connections) {
      start();
      m_connections = std::make_unique<Connections>(secrets, Connections::TransportMaker{}, options);
      m_connections->attach(*session);
    }
    return *m_connections;
  }
  void TearDown() override { m_connections.reset(); }

  // Read when the model is first made.
  Connections::Options options{.signInPort = 0};

  std::unique_ptr<Connections> m_connections;
};

}  // namespace tovik::testing

#pragma once
// A real Session over real files with the connections model attached, made on first use.
// The sign-in receiver takes any free port, so tests never meet the app's fixed one.

#include <memory>

#include "SessionFixture.h"
#include "TovikKit/connections/Connections.h"

namespace tovik::testing {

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

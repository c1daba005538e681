#pragma once
// The service connections of the run until the connections model lands: one ConnectionHub
// (the tool provider "connections") whose transports are the local command of an entry, or
// its address over HTTP with the connection vault's authorization.

#include <memory>

#include "Connectors/ConnectionHub.h"
#include "Storage/SecretStore.h"

namespace tovik {

// Requires: `secrets` is not null. The hub keeps what it needs alive.
std::shared_ptr<ConnectionHub> makeConnectionHub(std::shared_ptr<SecretStore> secrets);

}  // namespace tovik

#pragma once
// The one place where this module meets Storage: the settings' `ConnectionEntry` record
// and the `SecretStore` contract.

#include "Storage/SecretStore.h"
#include "Storage/SettingsLists.h"

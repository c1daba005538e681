#pragma once
// PrivacySettings: opens the desktop's settings panel that governs a permission, where the
// desktop has one (GNOME's control centre). Main thread; starts the program detached and
// does not wait for it.

#include "TovikKit/transcript/NoticeAction.h"

namespace tovik::PrivacySettings {

// False when the desktop has no panel for the permission, or its program is not installed
// or could not be started.
bool open(PrivacyPane pane);

}  // namespace tovik::PrivacySettings

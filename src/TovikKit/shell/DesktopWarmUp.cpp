#include "TovikKit/shell/DesktopWarmUp.h"

#include <QDBusConnection>
#include <QFontDatabase>
#include <QStringList>

namespace tovik {

// Side by side: the bus is round trips to the bus daemon, the fonts are local files; the chat
// view waits for the one and the tray icon's face for the other.
DesktopWarmUp::DesktopWarmUp()
    : m_bus([] { (void)QDBusConnection::sessionBus(); }), m_fonts([] { (void)QFontDatabase::families(); }) {}

DesktopWarmUp::~DesktopWarmUp() = default;

}  // namespace tovik

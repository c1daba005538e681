#include "TovikKit/shell/DesktopWarmUp.h"

#include <QDBusConnection>
#include <QFontDatabase>
#include <QStringList>

namespace tovik {

DesktopWarmUp::DesktopWarmUp()
    : m_thread([] {
        // The bus first: it is a few round trips, asked for before any text is drawn.
        (void)QDBusConnection::sessionBus();
        (void)QFontDatabase::families();
      }) {}

DesktopWarmUp::~DesktopWarmUp() = default;

}  // namespace tovik

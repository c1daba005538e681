/*
 * Raises the send buffer of the socket under Qt's X11 connection and reports the size the kernel
 * then holds.
 */
#include "TovikKit/looks/DisplayPipe.h"

#include <QGuiApplication>

#include <sys/socket.h>
#include <xcb/xcb.h>

namespace tovik {

int widenDisplayPipe() {
  auto* app = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  xcb_connection_t* connection = app ? app->connection() : nullptr;
  if (!connection || xcb_connection_has_error(connection)) return 0;
  const int fd = xcb_get_file_descriptor(connection);
  int bytes = kDisplayPipeBytes;
  // Only ever widened: a buffer already larger (set by the user's environment) stays.
  int current = 0;
  socklen_t length = sizeof current;
  if (::getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &current, &length) != 0) return 0;
  if (current < bytes) ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
  // getsockopt overwrites the length, so it is set again; reading back shows what was granted, or
  // the old size if setsockopt failed.
  length = sizeof current;
  return ::getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &current, &length) == 0 ? current : 0;
}

}  // namespace tovik

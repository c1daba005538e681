#pragma once
// FileOpener for a Linux desktop: the file manager's "ShowItems" call on the session bus
// (through `gdbus`) to show an item, `xdg-open` to open addresses, folders and documents.
// Programs run as argument vectors, never through a shell. Before anything is opened the
// path's real target is checked again: only a folder or a document is opened; anything
// that would run when opened is only shown. Thread-safe. Opened programs start detached,
// in a session of their own, and are reaped in the background: outside some desktops
// `xdg-open` runs the application in the foreground, and neither the caller nor quitting
// may wait for the user to close it. The file manager call runs on a detached thread,
// bounded by its time limit.

#include <string>
#include <vector>

#include "TovikKit/transcript/FileOpener.h"

namespace tovik {

class DesktopFileOpener : public FileOpener {
 public:
  struct Options {
    // Program that makes the D-Bus call, looked up on PATH unless absolute.
    std::string dbusCaller = "gdbus";
    // Program that opens an address or a file with the desktop's default application.
    std::string opener = "xdg-open";
    // Seconds the file manager call may take.
    int dbusTimeoutSeconds = 5;
  };

  DesktopFileOpener();
  explicit DesktopFileOpener(Options options);
  // Returns at once: nothing started is waited for.
  ~DesktopFileOpener() override;

  // Only http and https addresses are handed on; anything else is ignored.
  void openAddress(const std::string& address) override;
  // Opens the real target of the path when it is a folder or a document; any other
  // existing item is revealed instead; a missing one is ignored.
  void open(const std::string& path) override;
  // Asks the file manager to show the item; when that call fails, opens its folder.
  void reveal(const std::string& path) override;

 private:
  const Options m_options;
};

}  // namespace tovik

#pragma once
// The desktop's doors for followed links: open a web address in the browser, open a folder
// or a document in its default application, or show an item in the file manager.
// Implementations return at once and do their work in the background; whether the desktop
// managed it is not reported. Must be safe to call from the thread that owns the views.

#include <string>

namespace tovik {

class FileOpener {
 public:
  virtual ~FileOpener() = default;

  // Opens an http or https address in the default web browser.
  virtual void openAddress(const std::string& address) = 0;
  // Opens a folder in the file manager or a document in its default application.
  // Requires: an absolute path.
  virtual void open(const std::string& path) = 0;
  // Shows the file manager with the item at `path` selected.
  // Requires: an absolute path.
  virtual void reveal(const std::string& path) = 0;
};

}  // namespace tovik

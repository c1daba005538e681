/*
 * Captures another program's front window over X11 as an enlarged grey picture with a margin.
 * captureFrontWindow opens a connection, replaces Xlib's error handler and asks frontWindow for a
 * window; that goes down the stacking order and judges each candidate by the properties of the
 * application window that clientWindow finds inside the frame. The pixels are then fetched in one
 * request and turned grey one by one. Windows can vanish between any two requests, so the helpers
 * report a failed request as a missing value or an empty list.
 */
#include "Platform/ScreenText.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string_view>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>


namespace tovik::platform {
namespace {

struct DisplayCloser {
  void operator()(Display* d) const { XCloseDisplay(d); }
};
using DisplayHandle = std::unique_ptr<Display, DisplayCloser>;

// Xlib's default error handler ends the process; a window that goes away while we look at
// it must only make that one call fail.
int ignoreErrors(Display*, XErrorEvent*) { return 0; }

// None when the property is absent, has another type or does not hold exactly one 32-bit value.
std::optional<long> cardinalProperty(Display* d, Window w, Atom property) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, property, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) != Success) {
    return std::nullopt;
  }
  std::optional<long> out;
  // Xlib hands over format-32 data as an array of long, even where long has 64 bits, so the cast
  // must be to long.
  if (data && count == 1 && format == 32) out = *reinterpret_cast<long*>(data);
  if (data) XFree(data);
  return out;
}

// Reads at most 32 atoms; an absent property gives an empty list.
std::vector<Atom> atomListProperty(Display* d, Window w, Atom property) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<Atom> out;
  if (XGetWindowProperty(d, w, property, 0, 32, False, XA_ATOM, &type, &format, &count, &after, &data) == Success &&
      data && format == 32) {
    auto* atoms = reinterpret_cast<Atom*>(data);
    out.assign(atoms, atoms + count);
  }
  if (data) XFree(data);
  return out;
}

// Asks for zero bytes of the value: the reply still names the type, and type None means the window
// has no such property.
bool hasProperty(Display* d, Window w, Atom property) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  bool found = XGetWindowProperty(d, w, property, 0, 0, False, AnyPropertyType, &type, &format, &count, &after,
                                  &data) == Success &&
               type != None;
  if (data) XFree(data);
  return found;
}

// The application's own window inside a window manager's frame: the first window below
// `frame` (itself included) that carries WM_STATE; the frame itself when none does.
Window clientWindow(Display* d, Window frame, Atom wmState, int depth = 0) {
  if (hasProperty(d, frame, wmState)) return frame;
  // The frame is depth 0, so windows down to four levels below it are tested and nothing deeper.
  // In the recursion 0 means "not found"; the outermost call alone turns that into the frame.
  if (depth > 3) return 0;
  Window root = 0, parent = 0, *children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(d, frame, &root, &parent, &children, &count)) return depth == 0 ? frame : 0;
  Window found = 0;
  // Topmost child first, and its whole subtree before the next sibling.
  for (unsigned int i = count; i-- > 0 && !found;) found = clientWindow(d, children[i], wmState, depth + 1);
  if (children) XFree(children);
  return found ? found : (depth == 0 ? frame : 0);
}

std::optional<Window> frontWindow(Display* d, const ScreenOptions& options) {
  Window root = DefaultRootWindow(d), parent = 0, *children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(d, root, &root, &parent, &children, &count)) return std::nullopt;
  Atom wmState = XInternAtom(d, "WM_STATE", False);
  Atom pidAtom = XInternAtom(d, "_NET_WM_PID", False);
  Atom typeAtom = XInternAtom(d, "_NET_WM_WINDOW_TYPE", False);
  Atom dock = XInternAtom(d, "_NET_WM_WINDOW_TYPE_DOCK", False);
  Atom desktop = XInternAtom(d, "_NET_WM_WINDOW_TYPE_DESKTOP", False);
  std::optional<Window> chosen;
  // XQueryTree lists children bottom to top.
  for (unsigned int i = count; i-- > 0 && !chosen;) {
    Window w = children[i];
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(d, w, &attributes)) continue;
    // Menus, tooltips and pop-ups are override-redirect; only mapped ordinary windows count.
    if (attributes.map_state != IsViewable || attributes.override_redirect || attributes.c_class != InputOutput) {
      continue;
    }
    Window client = clientWindow(d, w, wmState);
    auto pid = cardinalProperty(d, client, pidAtom);
    // A window that gives no process id cannot be recognised as ours and stays a candidate;
    // `ownProcess` 0 turns the test off.
    if (pid && options.ownProcess != 0 && *pid == options.ownProcess) continue;
    bool desktopElement = false;
    // A window may list several types; one dock or desktop entry is enough to pass it over.
    for (Atom t : atomListProperty(d, client, typeAtom)) desktopElement = desktopElement || t == dock || t == desktop;
    if (desktopElement) continue;
    if (attributes.width <= 100 || attributes.height <= 100) continue;
    // The frame is kept, not the client inside it, so the picture takes in the window manager's
    // decorations.
    chosen = w;
  }
  if (children) XFree(children);
  return chosen;
}

// Each channel is cut out by its mask and stretched to 0…255. With the mask 0xF800 the shift is 11
// and the maximum 31, so a value of 16 becomes 16 * 255 / 31 = 131. The weights add up to 1000,
// which keeps white at 255.
uint8_t greyOf(unsigned long pixel, const XImage* image) {
  auto channel = [pixel](unsigned long mask) -> unsigned {
    // Without this an empty mask would have no lowest bit to find and a maximum of zero to divide
    // by.
    if (mask == 0) return 0;
    int shift = 0;
    while (!((mask >> shift) & 1)) ++shift;
    unsigned long value = (pixel & mask) >> shift;
    unsigned long max = mask >> shift;
    return static_cast<unsigned>(value * 255 / max);
  };
  unsigned r = channel(image->red_mask), g = channel(image->green_mask), b = channel(image->blue_mask);
  return static_cast<uint8_t>((r * 299 + g * 587 + b * 114) / 1000);
}

}  // namespace

std::expected<GreyImage, PlatformError> captureFrontWindow(const ScreenOptions& options) {
  const char* name = options.display.empty() ? nullptr : options.display.c_str();
  // In a Wayland session the X server sees only the programs running through XWayland: its
  // idea of the front window would be wrong, and other windows can't be captured.
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  const char* session = std::getenv("XDG_SESSION_TYPE");
  // A display named in the options skips this test: the caller has chosen the X server. An empty
  // WAYLAND_DISPLAY counts as unset.
  if (!name && ((wayland && *wayland) || (session && std::string_view(session) == "wayland"))) {
    return std::unexpected(PlatformError{PlatformError::Code::unavailable, "a Wayland session"});
  }
  if (!name) {
    const char* env = std::getenv("DISPLAY");
    if (!env || !*env) return std::unexpected(PlatformError{PlatformError::Code::unavailable, "no X11 display"});
  }
  DisplayHandle display(XOpenDisplay(name));
  if (!display) return std::unexpected(PlatformError{PlatformError::Code::unavailable, "cannot open the X11 display"});
  auto previous = XSetErrorHandler(ignoreErrors);
  // Puts the previous handler back on each way out below.
  struct Restore {
    decltype(previous) handler;
    ~Restore() { XSetErrorHandler(handler); }
  } restore{previous};

  auto window = frontWindow(display.get(), options);
  if (!window) return std::unexpected(PlatformError{PlatformError::Code::notFound, "no window"});
  XWindowAttributes attributes;
  // Asked again because the window may have closed or changed its size since it was chosen.
  if (!XGetWindowAttributes(display.get(), *window, &attributes)) {
    return std::unexpected(PlatformError{PlatformError::Code::notFound, "the window went away"});
  }
  // What is on the screen inside the window's bounds: parts under other windows show those.
  XImage* raw = XGetImage(display.get(), *window, 0, 0, static_cast<unsigned>(attributes.width),
                          static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
  // The server can also refuse a window that reaches past the edge of the screen; ignoreErrors
  // keeps that from ending the process, and it arrives here as null.
  if (!raw) return std::unexpected(PlatformError{PlatformError::Code::failed, "XGetImage failed"});
  auto destroy = [](XImage* i) { XDestroyImage(i); };
  std::unique_ptr<XImage, decltype(destroy)> image(raw, destroy);

  const int scale = std::max(1, options.scale);
  // A margin in the window's own edge colour: Tesseract misses text that touches the border.
  const int margin = 16 * scale;
  const uint8_t edge = greyOf(XGetPixel(image.get(), 0, 0), image.get());
  GreyImage out;
  // An 800 x 600 window at scale 2 has a margin of 32 and gives 800 * 2 + 64 = 1664 by 600 * 2 +
  // 64 = 1264.
  out.width = attributes.width * scale + 2 * margin;
  out.height = attributes.height * scale + 2 * margin;
  out.pixels.assign(static_cast<size_t>(out.width) * static_cast<size_t>(out.height), edge);
  for (int y = 0; y < attributes.height; ++y) {
    for (int x = 0; x < attributes.width; ++x) {
      // Each screen pixel fills a block of scale x scale. At scale 2, pixel (10, 5) goes to
      // columns 52 and 53 of rows 42 and 43.
      uint8_t grey = greyOf(XGetPixel(image.get(), x, y), image.get());
      for (int dy = 0; dy < scale; ++dy) {
        uint8_t* row = out.pixels.data() + static_cast<size_t>(margin + y * scale + dy) * static_cast<size_t>(out.width);
        for (int dx = 0; dx < scale; ++dx) row[margin + x * scale + dx] = grey;
      }
    }
  }
  return out;
}

}  // namespace tovik::platform

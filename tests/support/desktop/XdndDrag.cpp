// Drags files onto the window under a screen point by XDND, as a file manager would, and
// hands the file list over when the drop asks for it.
//   XdndDrag [--answer=never|endless] [--type=<mime>]... [--text=<words>] <x> <y> <file>...
// With --answer, the list is never handed over: the request goes unanswered, or is answered
// in pieces without end, as a hung or runaway source would. With --type, the drag offers that
// form (such as "text/plain") instead of a file list; given more than once, all of them, as a
// file manager offers its list as text too. With --text, those words are handed over instead
// of a file list, as another program's selected text is.
// Exits 0 once the target says it took the drop, 1 when it refused it, 2 when it never
// answered in time.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "HostileX.h"

namespace {

bool isAware(xcb_connection_t* c, xcb_window_t window, xcb_atom_t aware) {
  xcb_get_property_reply_t* reply =
      xcb_get_property_reply(c, xcb_get_property(c, 0, window, aware, XCB_ATOM_ATOM, 0, 1), nullptr);
  const bool has = reply && reply->type != XCB_ATOM_NONE;
  std::free(reply);
  return has;
}

// The topmost window at the root point that takes drags (XdndAware), as a drag source finds it.
xcb_window_t targetAt(int x, int y) {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  const xcb_atom_t aware = tovik::test::internAtom(c, "XdndAware");
  xcb_window_t window = root;
  xcb_window_t found = 0;
  while (!found) {
    xcb_translate_coordinates_reply_t* reply = xcb_translate_coordinates_reply(
        c, xcb_translate_coordinates(c, root, window, static_cast<int16_t>(x), static_cast<int16_t>(y)), nullptr);
    const xcb_window_t child = reply ? reply->child : 0;
    std::free(reply);
    if (!child) break;
    window = child;
    if (isAware(c, window, aware)) found = window;
  }
  xcb_disconnect(c);
  return found;
}

template <typename Check>
bool waitFor(Check check, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!check()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  using Source = tovik::test::DragSource;
  Source::Answer answer = Source::Answer::bytes;
  if (argc > 1 && std::string(argv[1]).starts_with("--answer=")) {
    const std::string how = std::string(argv[1]).substr(9);
    answer = how == "never" ? Source::Answer::never : Source::Answer::endless;
    ++argv;
    --argc;
  }
  std::vector<std::string> types;
  while (argc > 1 && std::string(argv[1]).starts_with("--type=")) {
    types.push_back(std::string(argv[1]).substr(7));
    ++argv;
    --argc;
  }
  if (types.empty()) types.push_back("text/uri-list");
  std::string list;
  bool words = false;
  if (argc > 1 && std::string(argv[1]).starts_with("--text=")) {
    list = std::string(argv[1]).substr(7);
    words = true;
    ++argv;
    --argc;
  }
  if (argc < (words ? 3 : 4)) {
    std::fprintf(stderr,
                 "usage: XdndDrag [--answer=never|endless] [--type=<mime>]... [--text=<words>] <x> <y> <file>...\n");
    return 64;
  }
  const int x = std::atoi(argv[1]);
  const int y = std::atoi(argv[2]);
  for (int i = 3; i < argc; ++i) list += std::string("file://") + argv[i] + "\r\n";

  const xcb_window_t target = targetAt(x, y);
  if (!target) {
    std::fprintf(stderr, "no window takes drags at %d,%d\n", x, y);
    return 2;
  }
  Source source(answer, types, list);
  if (!source.owns) {
    std::fprintf(stderr, "could not own the drag's selection\n");
    return 2;
  }
  // A slow program answers late: generous bounds, each ended by the answer itself.
  constexpr std::chrono::seconds limit{60};
  source.dragOver(target, x, y);
  if (!waitFor([&] { return source.accepted.load(); }, limit)) {
    std::fprintf(stderr, "window 0x%x did not take the drag\n", target);
    return 1;
  }
  source.drop();
  if (!waitFor([&] { return source.finished.load() >= 0; }, limit)) {
    std::fprintf(stderr, "window 0x%x never finished the drop (asked: %d)\n", target, int(source.asked.load()));
    return 2;
  }
  return source.finished.load() == 1 ? 0 : 1;
}

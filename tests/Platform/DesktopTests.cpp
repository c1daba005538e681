// Tests that need an X server: they run inside the test desktop (with-desktop --x11).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dirent.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "AssistantCore/Text.h"
#include "BuiltinTools/LiveScreenReader.h"
#include "BuiltinTools/LiveSystem.h"
#include "Platform/Subprocess.h"
#include "Platform/SystemClipboard.h"
#include "support/desktop/TestDesktop.h"

extern char** environ;

namespace tovik {
namespace {

using namespace std::chrono_literals;
using tovik::testing::TestDesktop;

// A program kept running for the test's length, stopped at the end.
class Background {
 public:
  explicit Background(std::vector<std::string> argv) {
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    if (::posix_spawn(&m_pid, args[0], nullptr, nullptr, args.data(), environ) != 0) m_pid = -1;
  }
  ~Background() {
    if (m_pid > 0) {
      ::kill(m_pid, SIGTERM);
      ::waitpid(m_pid, nullptr, 0);
    }
  }
  bool running() const { return m_pid > 0; }

 private:
  pid_t m_pid = -1;
};

// A window of this test process, drawn on top of everything else.
class OwnWindow {
 public:
  OwnWindow(int x, int y, int width, int height, bool withPid, bool overrideRedirect) {
    m_display = XOpenDisplay(nullptr);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = overrideRedirect;
    attributes.background_pixel = BlackPixel(m_display, DefaultScreen(m_display));
    m_window = XCreateWindow(m_display, DefaultRootWindow(m_display), x, y, width, height, 0, CopyFromParent,
                             InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
    if (withPid) {
      long pid = ::getpid();
      XChangeProperty(m_display, m_window, XInternAtom(m_display, "_NET_WM_PID", False), XA_CARDINAL, 32,
                      PropModeReplace, reinterpret_cast<unsigned char*>(&pid), 1);
    }
    XMapRaised(m_display, m_window);
    XSync(m_display, False);
  }
  ~OwnWindow() {
    XDestroyWindow(m_display, m_window);
    XCloseDisplay(m_display);
  }

 private:
  Display* m_display = nullptr;
  Window m_window = 0;
};

// An ordinary window of grey noise, which keeps a text recognizer busy for half a minute.
class NoiseWindow {
 public:
  NoiseWindow(int width, int height) {
    m_display = XOpenDisplay(nullptr);
    const int screen = DefaultScreen(m_display);
    const Window root = DefaultRootWindow(m_display);
    const unsigned depth = static_cast<unsigned>(DefaultDepth(m_display, screen));
    auto* pixels = static_cast<uint32_t*>(std::malloc(static_cast<size_t>(width) * height * 4));
    uint32_t seed = 12345;
    for (int i = 0; i < width * height; ++i) {
      seed = seed * 1664525u + 1013904223u;
      const uint32_t grey = seed >> 24;
      pixels[i] = grey << 16 | grey << 8 | grey;
    }
    XImage* image = XCreateImage(m_display, DefaultVisual(m_display, screen), depth, ZPixmap, 0,
                                 reinterpret_cast<char*>(pixels), static_cast<unsigned>(width),
                                 static_cast<unsigned>(height), 32, 0);
    m_pixmap = XCreatePixmap(m_display, root, static_cast<unsigned>(width), static_cast<unsigned>(height), depth);
    XPutImage(m_display, m_pixmap, DefaultGC(m_display, screen), image, 0, 0, 0, 0, static_cast<unsigned>(width),
              static_cast<unsigned>(height));
    XDestroyImage(image);
    XSetWindowAttributes attributes{};
    attributes.background_pixmap = m_pixmap;
    m_window = XCreateWindow(m_display, root, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height), 0,
                             CopyFromParent, InputOutput, CopyFromParent, CWBackPixmap, &attributes);
    XMapRaised(m_display, m_window);
    XSync(m_display, False);
  }
  ~NoiseWindow() {
    XDestroyWindow(m_display, m_window);
    XFreePixmap(m_display, m_pixmap);
    XCloseDisplay(m_display);
  }

 private:
  Display* m_display = nullptr;
  Window m_window = 0;
  Pixmap m_pixmap = 0;
};

// Whether a picture helper started by this process is running.
bool pictureHelperRunning() {
  const std::string self = std::to_string(::getpid());
  std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir("/proc"), ::closedir);
  while (dirent* entry = ::readdir(proc.get())) {
    std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
    std::string line;
    if (!std::getline(stat, line) || line.find("(tovik-picture)") == std::string::npos) continue;
    // "pid (comm) state ppid ..."
    std::istringstream rest(line.substr(line.rfind(')') + 2));
    std::string state, parent;
    rest >> state >> parent;
    if (parent == self) return true;
  }
  return false;
}

std::expected<std::string, ToolError> readScreenWhenReady(const std::string& expected) {
  LiveScreenReader reader;
  std::expected<std::string, ToolError> last = std::unexpected(ToolError::failed("never read"));
  auto until = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < until) {
    last = reader.frontWindowText({});
    if (last && last->find(expected) != std::string::npos) return last;
    std::this_thread::sleep_for(100ms);
  }
  return last;
}

std::vector<std::string> message(const std::string& text) {
  // No scroll bars: their hatching beside the first letters is noise of xmessage's own.
  return {*platform::findExecutable("xmessage"), "-xrm", "*message.scrollVertical: never", "-xrm",
          "*message.scrollHorizontal: never", "-fn", "10x20", "-geometry", "640x240+20+20", text};
}

TEST(ScreenReading, ReadsTheFrontWindowOfAnotherProgram) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  Background window(message("Hello from Tovik screen test\nand a second line"));
  ASSERT_TRUE(window.running());
  auto text = readScreenWhenReady("second");
  ASSERT_TRUE(text) << text.error().message;
  auto first = text->find("Hello from Tovik screen test");
  auto second = text->find("and a second line");
  EXPECT_NE(first, std::string::npos) << *text;
  EXPECT_NE(second, std::string::npos) << *text;
  EXPECT_LT(first, second) << *text;
}

TEST(ScreenReading, PassesOverOwnSmallAndPopUpWindows) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  Background window(message("Behind the panel"));
  ASSERT_TRUE(window.running());
  ASSERT_TRUE(readScreenWhenReady("panel"));
  // Beside the message, not over it: what lies under another window is not captured.
  OwnWindow own(700, 0, 500, 600, true, false);     // our own chat panel
  OwnWindow small(700, 650, 100, 100, false, false);  // too small to count
  OwnWindow menu(0, 300, 680, 400, false, true);    // a pop-up menu
  auto text = LiveScreenReader().frontWindowText({});
  ASSERT_TRUE(text) << text.error().message;
  EXPECT_NE(text->find("Behind the panel"), std::string::npos) << *text;
}

TEST(ScreenReading, SaysSoWhenNoWindowIsOpen) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  auto text = LiveScreenReader().frontWindowText({});
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().message, "There is no window to read.");
}

TEST(ScreenReading, AStopEndsTheRecognitionAndItsProcessAtOnce) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  NoiseWindow noise(1200, 760);
  std::stop_source stop;
  std::chrono::steady_clock::time_point stoppedAt;
  std::jthread stopper([&](std::stop_token mine) {
    // Once recognition is under way: the helper is up (or, were it not used, a while later).
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (!mine.stop_requested() && !pictureHelperRunning() && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(5ms);
    }
    std::this_thread::sleep_for(500ms);
    stoppedAt = std::chrono::steady_clock::now();
    stop.request_stop();
  });
  auto text = LiveScreenReader().frontWindowText(stop.get_token());
  const auto ended = std::chrono::steady_clock::now();
  stopper.join();
  ASSERT_FALSE(text) << *text;
  EXPECT_EQ(text.error(), ToolError::cancelled());
  EXPECT_LT(ended - stoppedAt, 3s);
  EXPECT_FALSE(pictureHelperRunning());
}

TEST(Clipboard, WritesAndReadsBackPlainText) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  LiveClipboard clipboard;
  EXPECT_EQ(clipboard.readText({}), std::nullopt);
  // xclip leaves for the background before the X server has seen it take the clipboard, so a
  // read right after a write may still find the previous owner.
  const auto readSoon = [&](auto wanted) {
    std::optional<std::string> read;
    for (auto until = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < until;
         std::this_thread::sleep_for(50ms)) {
      read = clipboard.readText({});
      if (wanted(read)) break;
    }
    return read;
  };
  const std::string text = "Grüße ✓\nsecond line";
  clipboard.writeText(text, {});
  EXPECT_EQ(readSoon([&](const auto& read) { return read == text; }), text);
  clipboard.writeText("", {});
  auto empty = readSoon([](const auto& read) { return !read || read->empty(); });
  EXPECT_TRUE(!empty || empty->empty());
}

// A picture held by a real clipboard owner (xclip) comes back whole within the limit, and cut
// one byte past it above; an owner that takes the clipboard and never answers is given up on
// at the time limit.
TEST(Clipboard, ReadsAPictureWithinItsLimitAndGivesUpOnASilentOwner) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  std::string picture = "\x89PNG\r\n\x1a\n";
  for (int i = 0; i < 5000; ++i) picture += static_cast<char>(i * 7);
  const auto file = std::filesystem::temp_directory_path() / ("tovik-clip-" + std::to_string(::getpid()) + ".png");
  {
    std::ofstream out(file, std::ios::binary);
    out << picture;
  }
  {
    // In the foreground, xclip owns the clipboard until it is stopped.
    Background owner({"/usr/bin/xclip", "-quiet", "-selection", "clipboard", "-target", "image/png", "-in",
                      file.string()});
    std::optional<std::string> whole;
    // Until xclip has taken the clipboard: the owner before it (the last case's) may answer
    // with nothing.
    for (int attempt = 0; attempt < 50 && (!whole || whole->empty()); ++attempt) {
      whole = platform::readClipboardData("image/png", 1 << 20);
      if (!whole || whole->empty()) std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(whole);
    EXPECT_TRUE(*whole == picture) << whole->size() << " bytes";
    const auto cut = platform::readClipboardData("image/png", 100);
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->size(), 101u);
  }
  std::filesystem::remove(file);

  Display* silent = XOpenDisplay(nullptr);
  ASSERT_TRUE(silent);
  const Window window = XCreateSimpleWindow(silent, DefaultRootWindow(silent), 0, 0, 1, 1, 0, 0, 0);
  XSetSelectionOwner(silent, XInternAtom(silent, "CLIPBOARD", False), window, CurrentTime);
  XSync(silent, False);
  // Its requests are never read, so none is answered.
  platform::ClipboardOptions quick;
  quick.timeLimit = 1s;
  EXPECT_EQ(platform::readClipboardData("image/png", 1 << 20, quick), std::nullopt);
  XCloseDisplay(silent);
}

// A paste's whole offer (forms, files, text) under one time limit: an owner that never
// answers ends it with noAnswer, and no owner at all is empty.
TEST(Clipboard, AnOfferIsReadUnderOneTimeLimitAndASilentOwnerEndsIt) {
  TOVIK_REQUIRE_TEST_DESKTOP();
  EXPECT_EQ(platform::readClipboardOffer(1 << 20), std::unexpected(platform::ClipboardFailure::empty));

  const auto folder = std::filesystem::temp_directory_path() / ("tovik-offer-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  {
    std::ofstream(folder / "list") << "# a comment\r\nfile:///home/me/report.pdf\r\nfile:///home/me/b%20c.txt\r\n";
    std::ofstream(folder / "text") << "plain words \xe2\x9c\x93";
  }
  struct Row {
    const char* name;
    std::string target;
    std::string file;
    std::vector<std::string> uris;
    std::optional<std::string> text;
  };
  const Row rows[] = {
      {"files", "text/uri-list", "list", {"file:///home/me/report.pdf", "file:///home/me/b%20c.txt"}, std::nullopt},
      {"text", "UTF8_STRING", "text", {}, "plain words \xe2\x9c\x93"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Background owner({"/usr/bin/xclip", "-quiet", "-selection", "clipboard", "-target", row.target, "-in",
                      (folder / row.file).string()});
    std::expected<platform::ClipboardOffer, platform::ClipboardFailure> offer =
        std::unexpected(platform::ClipboardFailure::empty);
    for (int attempt = 0; attempt < 50; ++attempt) {
      offer = platform::readClipboardOffer(1 << 20);
      if (offer) break;
      std::this_thread::sleep_for(100ms);  // until xclip has taken the clipboard
    }
    ASSERT_TRUE(offer.has_value());
    EXPECT_NE(std::find(offer->types.begin(), offer->types.end(), row.target), offer->types.end());
    EXPECT_EQ(offer->uris, row.uris);
    EXPECT_EQ(offer->text, row.text);
  }
  std::filesystem::remove_all(folder);

  Display* silent = XOpenDisplay(nullptr);
  ASSERT_TRUE(silent);
  const Window window = XCreateSimpleWindow(silent, DefaultRootWindow(silent), 0, 0, 1, 1, 0, 0, 0);
  XSetSelectionOwner(silent, XInternAtom(silent, "CLIPBOARD", False), window, CurrentTime);
  XSync(silent, False);
  platform::ClipboardOptions quick;
  quick.timeLimit = 1s;
  EXPECT_EQ(platform::readClipboardOffer(1 << 20, quick), std::unexpected(platform::ClipboardFailure::noAnswer));
  // A stop ends it too, however long the limit.
  std::stop_source stop;
  stop.request_stop();
  platform::ClipboardOptions slow;
  slow.timeLimit = std::chrono::hours(1);
  EXPECT_EQ(platform::readClipboardOffer(1 << 20, slow, stop.get_token()),
            std::unexpected(platform::ClipboardFailure::noAnswer));
  XCloseDisplay(silent);
}

}  // namespace
}  // namespace tovik

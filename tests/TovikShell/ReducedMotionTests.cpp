// The desktop's wish for less motion: the XSETTINGS property read, and GSettings read
// without holding up the program.
#include "TovikKit/shell/ReducedMotion.h"

// GLib's headers name a member `signals`, which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <gio/gio.h>
#pragma pop_macro("signals")
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <QDeadlineTimer>
#include <QTemporaryDir>

#include "ShellFixture.h"

namespace tovik {
namespace {

// Builds a property as an XSETTINGS manager writes it.
class Property {
 public:
  explicit Property(bool bigEndian) : m_big(bigEndian) {
    m_bytes.push_back(bigEndian ? 1 : 0);
    m_bytes.append(3, '\0');
    number(7, 4);   // serial
    m_countAt = m_bytes.size();
    number(0, 4);
  }
  Property& integer(const std::string& name, int32_t value) {
    head(0, name);
    number(static_cast<uint32_t>(value), 4);
    return count();
  }
  Property& text(const std::string& name, const std::string& value) {
    head(1, name);
    number(static_cast<uint32_t>(value.size()), 4);
    m_bytes += value;
    pad();
    return count();
  }
  Property& colour(const std::string& name) {
    head(2, name);
    m_bytes.append(8, '\x7f');
    return count();
  }
  std::string bytes() const { return m_bytes; }

 private:
  void number(uint32_t value, size_t width) {
    for (size_t i = 0; i < width; ++i) {
      const size_t shift = 8 * (m_big ? width - 1 - i : i);
      m_bytes.push_back(static_cast<char>((value >> shift) & 0xFF));
    }
  }
  void pad() { m_bytes.append((4 - m_bytes.size() % 4) % 4, '\0'); }
  void head(uint8_t type, const std::string& name) {
    m_bytes.push_back(static_cast<char>(type));
    m_bytes.push_back('\0');
    number(static_cast<uint32_t>(name.size()), 2);
    m_bytes += name;
    pad();
    number(3, 4);  // last change
  }
  Property& count() {
    ++m_count;
    std::string counted;
    const bool big = m_big;
    for (size_t i = 0; i < 4; ++i) {
      const size_t shift = 8 * (big ? 3 - i : i);
      counted.push_back(static_cast<char>((m_count >> shift) & 0xFF));
    }
    m_bytes.replace(m_countAt, 4, counted);
    return *this;
  }

  bool m_big;
  std::string m_bytes;
  size_t m_countAt = 0;
  uint32_t m_count = 0;
};

struct Case {
  const char* name;
  std::string bytes;
  std::optional<bool> expected;
};

class XSettingsTest : public ::testing::TestWithParam<Case> {};

TEST_P(XSettingsTest, ReadsEnableAnimations) {
  EXPECT_EQ(ReducedMotion::enableAnimations(GetParam().bytes), GetParam().expected);
}

std::string cut(std::string bytes, size_t keep) { return bytes.substr(0, keep); }

INSTANTIATE_TEST_SUITE_P(
    Properties, XSettingsTest,
    ::testing::Values(
        Case{"offLittleEndian", Property(false).integer("Gtk/EnableAnimations", 0).bytes(), false},
        Case{"onBigEndian", Property(true).integer("Gtk/EnableAnimations", 1).bytes(), true},
        Case{"afterOtherKinds",
             Property(false).text("Net/ThemeName", "Adwaita").colour("Gtk/Colour").integer("Gtk/EnableAnimations", 0)
                 .integer("Xft/DPI", 98304).bytes(),
             false},
        Case{"absent", Property(false).text("Net/ThemeName", "Adwaita").bytes(), std::nullopt},
        Case{"cutShort", cut(Property(false).integer("Gtk/EnableAnimations", 0).bytes(), 30), std::nullopt},
        Case{"stringLongerThanProperty",
             cut(Property(false).text("Net/ThemeName", std::string(200, 'x')).bytes(), 60), std::nullopt},
        Case{"empty", std::string(), std::nullopt}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Waits for `done` while the event loop turns, at most 10 s; gives the answer it saw.
template <typename Predicate>
bool turnUntil(Predicate done) {
  QDeadlineTimer deadline(std::chrono::seconds(10));
  bool met = false;
  while (!(met = done()) && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  return met;
}

// The settings store is read on a worker: one that does not answer (its schema file a pipe
// no one writes yet) does not hold up the start, its answer is taken when it comes, and its
// changes are followed after.
TEST(ReducedMotionSettings, AStoreThatDoesNotAnswerDoesNotHoldUpTheStart) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  const std::string pipe = folder.filePath("gschemas.compiled").toStdString();
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  setenv("GSETTINGS_SCHEMA_DIR", folder.path().toLocal8Bit().constData(), 1);
  setenv("GSETTINGS_BACKEND", "memory", 1);
  testing::ensureApplication();

  // The store answers once the object is made, or after 20 s for a start that waits on it.
  std::mutex lock;
  std::condition_variable madeChanged;
  bool made = false;
  bool gaveUp = false;
  std::thread store([&] {
    std::unique_lock held(lock);
    gaveUp = !madeChanged.wait_for(held, std::chrono::seconds(20), [&] { return made; });
    held.unlock();
    // An end of the pipe opened and closed: the reader sees an empty file.
    QDeadlineTimer deadline(std::chrono::seconds(10));
    int end = -1;
    while ((end = open(pipe.c_str(), O_WRONLY | O_NONBLOCK)) < 0 && errno == ENXIO && !deadline.hasExpired()) {
      std::this_thread::yield();
    }
    if (end >= 0) close(end);
  });
  ReducedMotion motion;
  {
    std::lock_guard held(lock);
    made = true;
  }
  madeChanged.notify_all();
  EXPECT_FALSE(motion.reduces());
  store.join();
  EXPECT_FALSE(gaveUp) << "making the object waited for the settings store";

  // The installed schema answers now; a change of the key reaches the program.
  GSettings* settings = g_settings_new("org.gnome.desktop.interface");
  g_settings_set_boolean(settings, "enable-animations", FALSE);
  EXPECT_TRUE(turnUntil([&] { return motion.reduces(); }));
  g_settings_set_boolean(settings, "enable-animations", TRUE);
  EXPECT_TRUE(turnUntil([&] { return !motion.reduces(); }));
  g_object_unref(settings);
}

}  // namespace
}  // namespace tovik

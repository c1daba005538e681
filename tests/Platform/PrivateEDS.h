#pragma once
// A private session bus for one test process, with Evolution Data Server activated on it
// over a throwaway home. Services started on the bus take the bus's environment, so the home
// is set first. Make it before any calendar object, and destroy those before it.

#include <filesystem>
#include <string>
#include <utility>

#include <gio/gio.h>
#include <stdlib.h>
#include <sys/stat.h>

namespace tovik::testing {

class PrivateEDS {
 public:
  PrivateEDS() {
    namespace fs = std::filesystem;
    std::string pattern = (fs::temp_directory_path() / "tovik-eds-XXXXXX").string();
    m_home = ::mkdtemp(pattern.data());
    const std::pair<const char*, fs::path> folders[] = {{"HOME", m_home},
                                                        {"XDG_CONFIG_HOME", m_home / ".config"},
                                                        {"XDG_DATA_HOME", m_home / ".local/share"},
                                                        {"XDG_CACHE_HOME", m_home / ".cache"},
                                                        {"XDG_RUNTIME_DIR", m_home / "run"}};
    for (const auto& [name, path] : folders) {
      fs::create_directories(path);
      ::setenv(name, path.c_str(), 1);
    }
    ::chmod((m_home / "run").c_str(), 0700);
    ::setenv("GSETTINGS_BACKEND", "memory", 1);
    ::unsetenv("DISPLAY");
    m_bus = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_add_service_dir(m_bus, "/usr/share/dbus-1/services");
    g_test_dbus_up(m_bus);
  }

  ~PrivateEDS() {
    g_test_dbus_down(m_bus);
    g_object_unref(m_bus);
    std::error_code ec;
    std::filesystem::remove_all(m_home, ec);
  }

  PrivateEDS(const PrivateEDS&) = delete;
  PrivateEDS& operator=(const PrivateEDS&) = delete;

 private:
  std::filesystem::path m_home;
  GTestDBus* m_bus = nullptr;
};

}  // namespace tovik::testing

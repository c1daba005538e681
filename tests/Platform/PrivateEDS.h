#pragma once
// A private session bus for one test process, with Evolution Data Server activated on it
// over a throwaway home. Services started on the bus take the bus's environment, so the home
// is set first. Make it before any calendar object, and destroy those before it.

#include <filesystem>
#include <string>
#include <utility>

#include <gio/gio.h>
#include <stdlib.h>
#include <signal.h>
#include <sys/stat.h>

namespace tovik::testing {

class PrivateEDS {
 public:
  // `ownServices`: the bus starts the store from copies of its service files, which
  // takeAway and bringBack can take off the bus and give back.
  explicit PrivateEDS(bool ownServices = false) {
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
    if (ownServices) {
      m_services = m_home / "services";
      fs::create_directories(m_services);
      std::error_code ec;
      for (const auto& entry : fs::directory_iterator("/usr/share/dbus-1/services", ec)) {
        if (entry.path().filename().string().starts_with("org.gnome.evolution.dataserver.")) {
          fs::copy_file(entry.path(), m_services / entry.path().filename(), ec);
        }
      }
      g_test_dbus_add_service_dir(m_bus, m_services.c_str());
    } else {
      g_test_dbus_add_service_dir(m_bus, "/usr/share/dbus-1/services");
    }
    g_test_dbus_up(m_bus);
  }

  // Takes the service `name` off the bus, as an upgrade under a running session does: its
  // service file goes, the bus forgets it, and its process ends. Requires: ownServices.
  void takeAway(const std::string& name) {
    std::error_code ec;
    std::filesystem::rename(m_services / (name + ".service"), m_services / (name + ".away"), ec);
    call("ReloadConfig", nullptr);
    if (GVariant* owner = call("GetConnectionUnixProcessID", g_variant_new("(s)", name.c_str()))) {
      guint32 pid = 0;
      g_variant_get(owner, "(u)", &pid);
      g_variant_unref(owner);
      ::kill(static_cast<pid_t>(pid), SIGKILL);
    }
    for (int i = 0; i < 1000; ++i) {  // up to 10 s
      GVariant* owner = call("GetNameOwner", g_variant_new("(s)", name.c_str()));
      if (!owner) return;
      g_variant_unref(owner);
      g_usleep(10000);
    }
  }
  // Gives the service back; the bus starts it when next asked.
  void bringBack(const std::string& name) {
    std::error_code ec;
    std::filesystem::rename(m_services / (name + ".away"), m_services / (name + ".service"), ec);
    call("ReloadConfig", nullptr);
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
  GVariant* call(const char* method, GVariant* args) {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", method, args, nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    g_object_unref(bus);
    return reply;
  }

  std::filesystem::path m_home;
  std::filesystem::path m_services;
  GTestDBus* m_bus = nullptr;
};

}  // namespace tovik::testing

#include "Platform/EDSChanges.h"

#include <cassert>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include <libecal/libecal.h>

#include "AssistantCore/LazyLibrary.h"
#include "Storage/GLibStack.h"

namespace tovik::platform {
namespace {

// The calendar functions the watch calls; the library is opened on first use, as the store's.
#define TOVIK_EDS_CHANGE_FUNCTIONS(X) \
  X(e_source_registry_new_sync)       \
  X(e_source_registry_list_enabled)   \
  X(e_cal_client_connect_sync)        \
  X(e_cal_client_get_view_sync)       \
  X(e_cal_client_view_set_flags)      \
  X(e_cal_client_view_start)          \
  X(e_cal_client_view_stop)

struct Functions {
#define TOVIK_EDS_CHANGE_FIELD(name) decltype(&::name) name = nullptr;
  TOVIK_EDS_CHANGE_FUNCTIONS(TOVIK_EDS_CHANGE_FIELD)
#undef TOVIK_EDS_CHANGE_FIELD
};

const Functions* load(const std::vector<std::string>& names) {
  struct Loaded {
    explicit Loaded(const std::vector<std::string>& names) : library(names) {}
    LazyLibrary library;
    std::optional<Functions> table;
  };
  static std::mutex mutex;
  // Never destroyed: a watch left running at quit may still call through it.
  static auto& loaded = *new std::map<std::vector<std::string>, std::unique_ptr<Loaded>>;  // guarded by mutex
  std::lock_guard lock(mutex);
  auto& entry = loaded[names];
  if (!entry) {
    entry = std::make_unique<Loaded>(names);
    Functions table;
    // Through the GLib stack: it loads after GIO, one library at a time.
    bool complete = glib::open(entry->library);
#define TOVIK_EDS_CHANGE_RESOLVE(name) complete = complete && entry->library.resolve(table.name, #name);
    TOVIK_EDS_CHANGE_FUNCTIONS(TOVIK_EDS_CHANGE_RESOLVE)
#undef TOVIK_EDS_CHANGE_RESOLVE
    // GObject's calls too, which the library brought in.
    if (complete && glib::gio()) entry->table = table;
  }
  return entry->table ? &*entry->table : nullptr;
}

// GObject's and GIO's calls, open once the calendar library is (see load): only objects
// that library made are ever handed to them.
const glib::GIO& gio() { return **glib::gio(); }

}  // namespace

struct EDSChanges::Loop {
  explicit Loop(Options o) : options(std::move(o)) {}
  ~Loop() {
    g_main_loop_unref(loop);
    g_main_context_unref(context);
  }

  // The watch's thread: the registry, then a view of each enabled calendar, then the loop.
  void run();
  void rebuild();
  void dropViews();
  void schedule(GSource*& slot, GSourceFunc callback);
  static void unschedule(GSource*& slot);
  static gboolean tellNow(gpointer data);
  static gboolean rebuildNow(gpointer data);
  static void onObjects(ECalClientView*, gpointer, gpointer data);
  static void onBackendDied(EClient*, gpointer data);
  static void onSource(ESourceRegistry*, ESource*, gpointer data);

  // A cancellable for the calls of one rebuild: cancelled when the watch stops or when the
  // call limit passes. A timer on this thread's own context could not fire while it blocks.
  class Limit {
   public:
    explicit Limit(Loop& loop)
        : m_loop(loop),
          m_cancellable(gio().g_cancellable_new()),
          m_timer([this](std::stop_token stop) {
            std::mutex m;
            std::unique_lock lock(m);
            std::condition_variable_any cv;
            if (!cv.wait_for(lock, stop, m_loop.options.callLimit, [] { return false; }) && !stop.stop_requested()) {
              gio().g_cancellable_cancel(m_cancellable);
            }
          }) {
      std::lock_guard lock(m_loop.mutex);
      if (m_loop.stopping) gio().g_cancellable_cancel(m_cancellable);
      m_loop.running = m_cancellable;
    }
    ~Limit() {
      {
        std::lock_guard lock(m_loop.mutex);
        m_loop.running = nullptr;
      }
      m_timer.request_stop();
      m_timer.join();
      gio().g_object_unref(m_cancellable);
    }
    GCancellable* get() const { return m_cancellable; }

   private:
    Loop& m_loop;
    GCancellable* m_cancellable;
    std::jthread m_timer;
  };

  const Options options;
  // Opened on the watch's thread: the caller may be the main thread.
  const Functions* eds = nullptr;
  GMainContext* const context = g_main_context_new();
  GMainLoop* const loop = g_main_loop_new(context, FALSE);

  std::mutex mutex;
  // Guarded by mutex:
  bool stopping = false;
  GCancellable* running = nullptr;  // the calls in progress, if any
  bool ended = false;      // the thread is done with everything but freeing
  bool abandoned = false;  // the owner stopped waiting: the thread frees the loop
  std::condition_variable endedChanged;
  // Held while telling, so that no one is told after the owner is gone.
  std::mutex tellMutex;

  // The watch's thread only:
  ESourceRegistry* registry = nullptr;
  struct Watched {
    ECalClient* client;
    ECalClientView* view;
  };
  std::vector<Watched> watched;
  GSource* tellSoon = nullptr;
  GSource* rebuildSoon = nullptr;

  std::thread thread;  // started last
};

void EDSChanges::Loop::schedule(GSource*& slot, GSourceFunc callback) {
  if (slot) return;
  slot = g_timeout_source_new(static_cast<guint>(options.settle.count()));
  g_source_set_callback(slot, callback, this, nullptr);
  g_source_attach(slot, context);
}

void EDSChanges::Loop::unschedule(GSource*& slot) {
  if (!slot) return;
  g_source_destroy(slot);
  g_source_unref(slot);
  slot = nullptr;
}

gboolean EDSChanges::Loop::tellNow(gpointer data) {
  auto* loop = static_cast<Loop*>(data);
  g_source_unref(loop->tellSoon);
  loop->tellSoon = nullptr;
  std::lock_guard tell(loop->tellMutex);
  {
    std::lock_guard lock(loop->mutex);
    if (loop->stopping) return G_SOURCE_REMOVE;
  }
  loop->options.changed();
  return G_SOURCE_REMOVE;
}

gboolean EDSChanges::Loop::rebuildNow(gpointer data) {
  auto* loop = static_cast<Loop*>(data);
  g_source_unref(loop->rebuildSoon);
  loop->rebuildSoon = nullptr;
  loop->rebuild();
  return G_SOURCE_REMOVE;
}

void EDSChanges::Loop::onObjects(ECalClientView*, gpointer, gpointer data) {
  auto* loop = static_cast<Loop*>(data);
  loop->schedule(loop->tellSoon, tellNow);
}

// A calendar's service went away: its views are made again (which starts it again).
void EDSChanges::Loop::onBackendDied(EClient*, gpointer data) {
  auto* loop = static_cast<Loop*>(data);
  loop->schedule(loop->rebuildSoon, rebuildNow);
}

void EDSChanges::Loop::onSource(ESourceRegistry*, ESource*, gpointer data) {
  auto* loop = static_cast<Loop*>(data);
  loop->schedule(loop->rebuildSoon, rebuildNow);
}

void EDSChanges::Loop::dropViews() {
  for (auto& w : watched) {
    gio().g_signal_handlers_disconnect_matched(w.view, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, this);
    gio().g_signal_handlers_disconnect_matched(w.client, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, this);
    eds->e_cal_client_view_stop(w.view, nullptr);
    gio().g_object_unref(w.view);
    gio().g_object_unref(w.client);
  }
  watched.clear();
}

void EDSChanges::Loop::rebuild() {
  dropViews();
  Limit limit(*this);
  GList* sources = eds->e_source_registry_list_enabled(registry, E_SOURCE_EXTENSION_CALENDAR);
  for (GList* l = sources; l && !gio().g_cancellable_is_cancelled(limit.get()); l = l->next) {
    GError* error = nullptr;
    // (guint32)-1: don't wait for the source to say it is online.
    EClient* client = eds->e_cal_client_connect_sync(static_cast<ESource*>(l->data), E_CAL_CLIENT_SOURCE_TYPE_EVENTS,
                                                     static_cast<guint32>(-1), limit.get(), &error);
    g_clear_error(&error);
    if (!client) continue;  // a calendar that can't be opened is passed over
    auto* calendar = reinterpret_cast<ECalClient*>(client);
    ECalClientView* view = nullptr;
    if (!eds->e_cal_client_get_view_sync(calendar, "#t", &view, limit.get(), &error)) {
      g_clear_error(&error);
      gio().g_object_unref(client);
      continue;
    }
    // Only changes: the objects already there are read by the caller.
    eds->e_cal_client_view_set_flags(view, E_CAL_CLIENT_VIEW_FLAGS_NONE, nullptr);
    for (const char* signal : {"objects-added", "objects-modified", "objects-removed"}) {
      gio().g_signal_connect_data(view, signal, G_CALLBACK(onObjects), this, nullptr, GConnectFlags{});
    }
    gio().g_signal_connect_data(client, "backend-died", G_CALLBACK(onBackendDied), this, nullptr, GConnectFlags{});
    eds->e_cal_client_view_start(view, &error);
    g_clear_error(&error);
    watched.push_back({calendar, view});
  }
  g_list_free_full(sources, gio().g_object_unref);
  // Whatever changed while no view was up was not seen.
  schedule(tellSoon, tellNow);
}

void EDSChanges::Loop::run() {
  g_main_context_push_thread_default(context);
  eds = load(options.library);
  if (eds) {
    {
      Limit limit(*this);
      GError* error = nullptr;
      registry = eds->e_source_registry_new_sync(limit.get(), &error);
      g_clear_error(&error);
    }
    if (registry) {
      for (const char* signal : {"source-added", "source-removed", "source-enabled", "source-disabled"}) {
        gio().g_signal_connect_data(registry, signal, G_CALLBACK(onSource), this, nullptr, GConnectFlags{});
      }
      rebuild();
      bool stop;
      {
        std::lock_guard lock(mutex);
        stop = stopping;
      }
      // A quit posted after this check waits on the context and ends the loop at once.
      if (!stop) g_main_loop_run(loop);
      dropViews();
      gio().g_signal_handlers_disconnect_matched(registry, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, this);
      gio().g_object_unref(registry);
      registry = nullptr;
    }
  }
  unschedule(tellSoon);
  unschedule(rebuildSoon);
  g_main_context_pop_thread_default(context);
}

EDSChanges::EDSChanges(Options options) : m_loop(std::make_unique<Loop>(std::move(options))) {
  assert(m_loop->options.changed);
  m_loop->thread = std::thread([loop = m_loop.get()] {
    loop->run();
    bool free;
    {
      std::lock_guard lock(loop->mutex);
      loop->ended = true;
      free = loop->abandoned;
      loop->endedChanged.notify_all();
    }
    if (free) delete loop;
  });
}

EDSChanges::~EDSChanges() {
  {
    std::lock_guard lock(m_loop->mutex);
    m_loop->stopping = true;
    if (m_loop->running) gio().g_cancellable_cancel(m_loop->running);
  }
  // The source holds its own reference to the loop: the calendar library keeps the context
  // alive past our loop and may run a source left in it as it is torn down.
  GSource* quit = g_idle_source_new();
  g_source_set_callback(
      quit,
      [](gpointer loop) {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      g_main_loop_ref(m_loop->loop), [](gpointer loop) { g_main_loop_unref(static_cast<GMainLoop*>(loop)); });
  g_source_attach(quit, m_loop->context);
  g_source_unref(quit);
  // Once told to stop it tells no more; a finished tell is waited for.
  { std::lock_guard tell(m_loop->tellMutex); }
  {
    // Stopping a view is a call without a cancellable: a hung calendar service would hold it for
    // the bus's whole time-out. Quitting waits a second at most; then the thread ends on its own.
    std::unique_lock lock(m_loop->mutex);
    if (!m_loop->endedChanged.wait_for(lock, std::chrono::seconds(1), [&] { return m_loop->ended; })) {
      m_loop->abandoned = true;
      m_loop->thread.detach();
      (void)m_loop.release();
      return;
    }
  }
  m_loop->thread.join();
}

}  // namespace tovik::platform

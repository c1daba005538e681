/*
 * Reads and writes calendar events and tasks through Evolution Data Server, with libecal opened at
 * run time. A call that touches the store first gets the shared registry, then puts one CallGuard
 * over the rest of its work, checks that there is some source of its kind, and connects a client
 * to each source it visits. Loading comes before everything else: the function table and gio() are
 * usable only after loadEDS has succeeded. A stop or a time-out ends the whole call, while another
 * failure to open or query one source is passed over so that the remaining ones still count.
 */
#include "Platform/EDSStore.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <cstring>
#include <ctime>
#include <thread>

#include <map>

#include <libecal/libecal.h>

#include "AssistantCore/LazyLibrary.h"
#include "AssistantCore/Text.h"
#include "Storage/GLibStack.h"

namespace tovik::platform {
namespace {

// Every calendar function we call, by its own name. libecal brings libedataserver and
// libical-glib in as its own dependencies, and a look-up through its handle finds theirs too.
#define TOVIK_EDS_FUNCTIONS(X)                                                                                  \
  X(e_cal_client_connect_sync)                                                                                 \
  X(e_cal_client_set_default_timezone)                                                                         \
  X(e_cal_client_get_object_list_sync)                                                                         \
  X(e_cal_client_generate_instances_for_object_sync)                                                           \
  X(e_cal_client_create_object_sync)                                                                           \
  X(e_cal_client_get_object_sync)                                                                              \
  X(e_cal_client_modify_object_sync)                                                                           \
  X(e_cal_util_component_is_instance)                                                                          \
  X(e_cal_util_mark_task_complete_sync)                                                                        \
  X(isodate_from_time_t)                                                                                       \
  X(e_source_registry_new_sync)                                                                                \
  X(e_source_registry_list_enabled)                                                                            \
  X(e_source_registry_list_sources)                                                                            \
  X(e_source_registry_ref_default_calendar)                                                                    \
  X(e_source_registry_ref_default_task_list)                                                                   \
  X(e_source_get_display_name)                                                                                 \
  X(e_client_get_backend_property_sync)                                                                        \
  X(e_client_is_readonly)                                                                                      \
  X(e_util_generate_uid)                                                                                       \
  X(i_cal_timezone_get_builtin_timezone)                                                                       \
  X(i_cal_timezone_get_utc_timezone)                                                                           \
  X(i_cal_time_get_year)                                                                                       \
  X(i_cal_time_get_month)                                                                                      \
  X(i_cal_time_get_day)                                                                                        \
  X(i_cal_time_get_timezone)                                                                                   \
  X(i_cal_time_as_timet_with_zone)                                                                             \
  X(i_cal_time_is_date)                                                                                        \
  X(i_cal_time_is_null_time)                                                                                   \
  X(i_cal_time_clone)                                                                                          \
  X(i_cal_time_adjust)                                                                                         \
  X(i_cal_component_new_from_string)                                                                           \
  X(i_cal_component_isa)                                                                                       \
  X(i_cal_component_get_first_property)                                                                        \
  X(i_cal_component_get_next_property)                                                                         \
  X(i_cal_component_get_summary)                                                                               \
  X(i_cal_component_get_uid)                                                                                   \
  X(i_cal_component_get_location)                                                                              \
  X(i_cal_component_get_description)                                                                           \
  X(i_cal_component_get_status)                                                                                \
  X(i_cal_component_get_due)                                                                                   \
  X(i_cal_property_get_attendee)                                                                               \
  X(i_cal_property_get_url)                                                                                    \
  X(i_cal_property_get_first_parameter)                                                                        \
  X(i_cal_parameter_get_partstat)

// One pointer for each name in the list above, typed from libecal's own headers. decltype does not
// evaluate its operand, so naming the functions here creates no link-time need for the library. A
// newly used function has only to be added to the list: the field and its look-up both follow from
// it.
struct EDS {
#define TOVIK_EDS_FIELD(name) decltype(&::name) name = nullptr;
  TOVIK_EDS_FUNCTIONS(TOVIK_EDS_FIELD)
#undef TOVIK_EDS_FIELD
};

// The calendar functions from the first of `names` that loads, or why none could be had:
// unavailable without a calendar store, cannotLoad with the loader's words when the store is
// there but its library would not load (a broken or partial install).
// Opened on first use, not at start: the libraries and theirs are large, and most sessions
// never touch the calendar. Each set of names loads once; the libraries stay open for good.
std::expected<const EDS*, PlatformError> loadEDS(const std::vector<std::string>& names) {
  // What one set of names led to, good or bad. The table's pointers lead into the library, so both
  // are kept in the same object and neither is ever let go.
  struct Loaded {
    explicit Loaded(const std::vector<std::string>& names) : library(names) {}
    LazyLibrary library;
    std::optional<EDS> table;
    PlatformError failure;
  };
  // Held through the whole load, so that threads asking at the same time wait for the one load and
  // then find its entry.
  static std::mutex mutex;
  // Never destroyed: a turn's tool may still be reading the calendar when the program quits.
  static auto& loaded = *new std::map<std::vector<std::string>, std::unique_ptr<Loaded>>;  // guarded by mutex
  std::lock_guard lock(mutex);
  auto& entry = loaded[names];
  // A failure is remembered like a success: later calls with the same names get the stored error
  // back without another try, for as long as the program runs.
  if (!entry) {
    entry = std::make_unique<Loaded>(names);
    EDS table;
    // Through the GLib stack: it loads after GIO, one library at a time.
    bool complete = glib::open(entry->library);
// A single missing function spoils the table: the && skips the remaining look-ups, and the table
// is stored only when complete. Callers therefore never test one of its pointers for null.
#define TOVIK_EDS_RESOLVE(name) complete = complete && entry->library.resolve(table.name, #name);
    TOVIK_EDS_FUNCTIONS(TOVIK_EDS_RESOLVE)
#undef TOVIK_EDS_RESOLVE
    // GObject's calls too, which the library brought in.
    auto objects = glib::gio();
    if (!complete && !glib::calendarStore()) {
      entry->failure = {PlatformError::Code::unavailable, "no calendar store on the session bus"};
    } else if (!complete) {
      // The loader's words name the library; bounded, as they may quote a file's contents.
      entry->failure = {PlatformError::Code::cannotLoad, text::prefix(entry->library.failure(), 400)};
    } else if (!objects) {
      entry->failure = {PlatformError::Code::cannotLoad, text::prefix(objects.error(), 400)};
    } else {
      entry->table = table;
    }
  }
  if (!entry->table) return std::unexpected(entry->failure);
  // The pointer stays good for the life of the program, as entries are neither removed nor
  // replaced, so callers and detached threads may keep it.
  return &*entry->table;
}

// GObject's and GIO's calls, open once the calendar library is (see loadEDS): only
// objects that library made are ever handed to them.
const glib::GIO& gio() { return **glib::gio(); }

// Drops one reference through the run-time table, so a Ref holding an object may exist only after
// loadEDS has succeeded. Each Ref stands for exactly one reference, which it takes over without
// adding another.
template <typename T>
struct Unref {
  void operator()(T* p) const {
    if (p) gio().g_object_unref(p);
  }
};
template <typename T>
using Ref = std::unique_ptr<T, Unref<T>>;

struct ErrorFree {
  void operator()(GError* e) const {
    if (e) g_error_free(e);
  }
};
using ErrorHandle = std::unique_ptr<GError, ErrorFree>;

// A cancellable for one call: cancelled when the caller's stop token is requested or when
// the call's time limit passes, whichever comes first.
class CallGuard {
 public:
  // The order of the members matters. The cancellable is made first because the callback and the
  // timer both use it, and m_timedOut comes before the thread that sets it. On the way out the
  // timer is stopped and joined first, then the callback is withdrawn, and only then is the
  // cancellable released. If the stop was requested beforehand, the callback runs right here and
  // the guard starts out cancelled.
  CallGuard(std::stop_token stop, std::chrono::milliseconds limit)
      : m_cancellable(gio().g_cancellable_new()),
        m_onStop(stop, [c = m_cancellable.get()] { gio().g_cancellable_cancel(c); }),
        m_timer([this, limit](std::stop_token timerStop) {
          // The mutex and condition are local because nobody notifies them: they only make a sleep
          // that the thread's own stop token can cut short.
          std::mutex m;
          std::unique_lock lock(m);
          std::condition_variable_any cv;
          // The predicate is always false, so wait_for returns false for the time limit and for
          // the stop alike. The second test tells them apart: a guard that is merely being
          // destroyed must not count as timed out.
          if (!cv.wait_for(lock, timerStop, limit, [] { return false; }) && !timerStop.stop_requested()) {
            // Set before the cancel, so that a call woken by the cancellation finds the reason
            // already in place when it builds its error.
            m_timedOut = true;
            gio().g_cancellable_cancel(m_cancellable.get());
          }
        }) {}

  GCancellable* get() const { return m_cancellable.get(); }

  // The error for a failed call: cancellation is told apart from the time limit.
  PlatformError error(const GError* e, PlatformError::Code otherwise, const std::string& what) const {
    // The cancellable is asked before the error is looked at: once the guard has fired, any
    // failure counts as the interruption, whatever the library said about it.
    if (gio().g_cancellable_is_cancelled(m_cancellable.get())) {
      return {m_timedOut ? PlatformError::Code::timedOut : PlatformError::Code::cancelled, what};
    }
    // The library's words follow ours, as in "query: " and its message; without a GError only ours
    // are given.
    return {otherwise, what + (e ? std::string(": ") + e->message : std::string())};
  }
  // For steps that report no failure of their own, where a cut-short result would otherwise look
  // complete.
  bool stopped() const { return gio().g_cancellable_is_cancelled(m_cancellable.get()); }

 private:
  Ref<GCancellable> m_cancellable;
  std::stop_callback<std::function<void()>> m_onStop;
  std::atomic<bool> m_timedOut{false};
  std::jthread m_timer;
};

// The sources having the given extension, each holding its own reference. Callers ask with
// enabledOnly false just to learn whether any exist, and with true for the ones to work on, so
// "none set up" and "all switched off" stay different answers.
std::vector<Ref<ESource>> sourceList(const EDS& eds, ESourceRegistry* registry, const char* extension,
                                     bool enabledOnly) {
  GList* list = enabledOnly ? eds.e_source_registry_list_enabled(registry, extension)
                            : eds.e_source_registry_list_sources(registry, extension);
  std::vector<Ref<ESource>> out;
  for (GList* l = list; l; l = l->next) out.emplace_back(static_cast<ESource*>(l->data));  // takes the list's refs
  // Frees the list's nodes alone: the sources now belong to `out`.
  g_list_free(list);
  return out;
}

std::string displayName(const EDS& eds, ESource* source) {
  const char* name = eds.e_source_get_display_name(source);
  return name ? name : "";
}

// An unknown or empty zone name falls back to UTC, so the result can be passed on without a test.
// The zone stays the library's: no caller releases it.
ICalTimezone* zoneNamed(const EDS& eds, const std::string& name) {
  ICalTimezone* zone = eds.i_cal_timezone_get_builtin_timezone(name.c_str());
  return zone ? zone : eds.i_cal_timezone_get_utc_timezone();
}

// Plain casts between the client types: the checked casts would call into the library for
// the type id.
EClient* asClient(ECalClient* client) { return reinterpret_cast<EClient*>(client); }

bool readOnly(const EDS& eds, ECalClient* client) { return eds.e_client_is_readonly(asClient(client)); }

// Opens one source as a calendar client. The error goes through the guard, so callers can tell an
// interruption, which ends their whole call, from a source that merely can't be opened.
std::expected<Ref<ECalClient>, PlatformError> connect(const EDS& eds, ESource* source, ECalClientSourceType type,
                                                      const std::string& zone, const CallGuard& guard) {
  GError* raw = nullptr;
  // (guint32)-1: don't wait for the source to report itself online (local sources are at once).
  EClient* client = eds.e_cal_client_connect_sync(source, type, static_cast<guint32>(-1), guard.get(), &raw);
  ErrorHandle error(raw);
  if (!client) return std::unexpected(guard.error(error.get(), PlatformError::Code::failed, "connect"));
  Ref<ECalClient> cal(reinterpret_cast<ECalClient*>(client));  // the connect makes calendar clients
  // Times without a zone of their own are then taken in the user's zone when the client works out
  // queries and instances.
  eds.e_cal_client_set_default_timezone(cal.get(), zoneNamed(eds, zone));
  return cal;
}

// Tells failures that end the whole call from those of a single source. One guard serves all the
// sources of a call, so once it has fired each further source would fail as well, and going on
// would only pass off an interruption as unreadable calendars.
bool interrupted(const PlatformError& e) {
  return e.code == PlatformError::Code::cancelled || e.code == PlatformError::Code::timedOut;
}

// Seconds since 1970 as an iCalendar UTC time: 0 gives "19700101T000000Z". gmtime_r fills our own
// buffer, so threads don't share one as they would with gmtime.
std::string utcStamp(int64_t instant) {
  time_t t = static_cast<time_t>(instant);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y%m%dT%H%M%SZ", &tm);
  return buffer;
}

// Zero-padded to the fixed width iCalendar wants: year 2024, month 3, day 5 gives "20240305".
// Months count from 1.
std::string dateStamp(const CivilDate& d) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%04d%02d%02d", d.year, d.month, d.day);
  return buffer;
}

// An iCalendar property line for a time to write.
std::string timeLine(const char* name, const EDSTime& time) {
  // A date wins over an instant when both are set. 5 March 2024 as DTSTART gives
  // "DTSTART;VALUE=DATE:20240305"; an instant is written in UTC, so the component needs no time
  // zone definition beside it.
  if (time.date) return std::string(name) + ";VALUE=DATE:" + dateStamp(*time.date) + "\r\n";
  // The caller has to set one of the two: with neither, the start of 1970 is written.
  return std::string(name) + ":" + utcStamp(time.instant.value_or(0)) + "\r\n";
}

// TEXT values escape backslashes, semicolons, commas and line breaks.
std::string escapedText(const std::string& text) {
  // Besides keeping the text readable, this keeps it on one line: a raw line break in a title
  // would end the property, and what follows would be read as a property of its own.
  std::string out;
  for (char c : text) {
    if (c == '\\' || c == ';' || c == ',') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      // A line break becomes a backslash and an "n". Carriage returns are dropped, so a CR LF pair
      // gives one break, not two.
      out += "\\n";
    } else if (c != '\r') {
      out += c;
    }
  }
  return out;
}

// The library hands over an allocated string, which is copied and then freed with GLib's own
// function.
std::string newUID(const EDS& eds) {
  gchar* uid = eds.e_util_generate_uid();
  std::string out(uid);
  g_free(uid);
  return out;
}

CivilDate civil(const EDS& eds, ICalTime* t) {
  return {eds.i_cal_time_get_year(t), eds.i_cal_time_get_month(t), eds.i_cal_time_get_day(t)};
}

// A time's own zone wins. Only a time without one is read in `zone`, where an unknown name means
// UTC.
int64_t instantOf(const EDS& eds, ICalTime* t, const std::string& zone) {
  ICalTimezone* own = eds.i_cal_time_get_timezone(t);
  return static_cast<int64_t>(eds.i_cal_time_as_timet_with_zone(t, own ? own : zoneNamed(eds, zone)));
}

// What onInstance needs, handed through the library's C callback as a plain pointer. It borrows
// the table and the output list, which is enough because the instances are generated synchronously
// while both are still in scope in events().
struct Collect {
  const EDS* eds;
  std::vector<EDSEvent>* out;
  std::string calendar;
  std::string zone;
  std::string me;  // the calendar's own address, "" when it has none
};

// The library gives null for a property that is not there, and a std::string must not be built
// from null.
std::string textOf(const char* value) { return value ? value : ""; }

// Another program's words, cut to what a line of ours can hold: an invitation from anyone can
// put megabytes in a title, and every view and every request would carry them whole.
std::string boundedText(const char* value, size_t most) {
  if (!value) return "";
  // Looks at one byte more than may be kept: a length of most + 1 means "too long", and the rest
  // of a huge text is never even measured.
  const std::string_view v(value, strnlen(value, most + 1));
  if (v.size() <= most) return std::string(v);
  // The cut must not split a UTF-8 character. v[keep] is the first byte dropped; while it is a
  // continuation byte the cut moves back. With most = 4 and "abc" followed by a two-byte letter,
  // v[4] is that letter's second byte, so keep becomes 3 and the whole letter goes.
  size_t keep = most;
  while (keep > 0 && (static_cast<unsigned char>(v[keep]) & 0xC0) == 0x80) --keep;
  // The ellipsis comes on top of the kept bytes, so the result can be slightly longer than `most`.
  return std::string(v.substr(0, keep)) + "\u2026";
}

// Bytes kept of each: titles and places fit a line or two, notes a short read.
constexpr size_t kTitleBytes = 1000;
constexpr size_t kPlaceBytes = 1000;
constexpr size_t kNotesBytes = 8000;
// Unlike the other three, not a length to cut to: onInstance drops a longer address whole.
constexpr size_t kURLBytes = 4000;

// Whether the first attendee that is the calendar's own address declined.
bool declinedBy(const EDS& eds, ICalComponent* component, const std::string& me) {
  // Without an address of our own nobody can be matched, so the event counts as not declined.
  if (me.empty()) return false;
  bool declined = false;
  // Each property comes with a reference of its own, which both ways out of the loop's body give
  // back.
  for (ICalProperty* p = eds.i_cal_component_get_first_property(component, I_CAL_ATTENDEE_PROPERTY); p;
       p = eds.i_cal_component_get_next_property(component, I_CAL_ATTENDEE_PROPERTY)) {
    std::string address = textOf(eds.i_cal_property_get_attendee(p));
    // Attendees are written as mailto: addresses, in either case. The prefix is taken off so that
    // the rest compares with the plain address in `me`.
    if (address.size() >= 7 && g_ascii_strncasecmp(address.c_str(), "mailto:", 7) == 0) address = address.substr(7);
    if (g_ascii_strcasecmp(address.c_str(), me.c_str()) == 0) {
      // An attendee without a stated answer leaves `declined` false.
      if (ICalParameter* partstat = eds.i_cal_property_get_first_parameter(p, I_CAL_PARTSTAT_PARAMETER)) {
        declined = eds.i_cal_parameter_get_partstat(partstat) == I_CAL_PARTSTAT_DECLINED;
        gio().g_object_unref(partstat);
      }
      gio().g_object_unref(p);
      break;
    }
    gio().g_object_unref(p);
  }
  return declined;
}

std::string urlOf(const EDS& eds, ICalComponent* component) {
  ICalProperty* p = eds.i_cal_component_get_first_property(component, I_CAL_URL_PROPERTY);
  if (!p) return "";
  // Copied before the property is released, since the text belongs to it.
  std::string url = textOf(eds.i_cal_property_get_url(p));
  gio().g_object_unref(p);
  return url;
}

// The address the calendar's backend knows its user by. A failure is not reported: it gives "",
// with which declinedBy finds no one. If the cause was a stop or the time limit, events() notices
// that through the guard afterwards.
std::string ownAddress(const EDS& eds, ECalClient* client, GCancellable* cancellable) {
  gchar* value = nullptr;
  if (!eds.e_client_get_backend_property_sync(asClient(client), E_CAL_BACKEND_PROPERTY_CAL_EMAIL_ADDRESS, &value,
                                              cancellable, nullptr)) {
    return "";
  }
  std::string out = textOf(value);
  g_free(value);
  return out;
}

// Called by the library once for each occurrence in the range, so a weekly event arrives several
// times with the same component. The start and end to use are therefore the arguments, while the
// words come from the component. The library keeps ownership of all it passes in.
gboolean onInstance(ICalComponent* component, ICalTime* start, ICalTime* end, gpointer data, GCancellable*, GError**) {
  auto* collect = static_cast<Collect*>(data);
  const EDS& eds = *collect->eds;
  EDSEvent event;
  event.title = boundedText(eds.i_cal_component_get_summary(component), kTitleBytes);
  event.calendar = collect->calendar;
  event.uid = textOf(eds.i_cal_component_get_uid(component));
  event.location = boundedText(eds.i_cal_component_get_location(component), kPlaceBytes);
  event.notes = boundedText(eds.i_cal_component_get_description(component), kNotesBytes);
  event.url = urlOf(eds, component);
  // A link cut short goes somewhere else: one that long is left out.
  if (event.url.size() > kURLBytes) event.url.clear();
  // Cancelled and declined events are reported with their marks, not left out; the choice is the
  // caller's.
  event.cancelled = eds.i_cal_component_get_status(component) == I_CAL_STATUS_CANCELLED;
  event.declinedByMe = declinedBy(eds, component, collect->me);
  event.allDay = eds.i_cal_time_is_date(start);
  // Whole days stay civil dates. Turned into instants, they would move to another day when read in
  // another zone.
  if (event.allDay) {
    event.startDate = civil(eds, start);
    // An end date is exclusive, as in iCalendar: a one-day event on 5 March ends on 6 March.
    if (end && !eds.i_cal_time_is_null_time(end)) {
      event.endDate = civil(eds, end);
    } else {
      // Without an end the event lasts one day. The start is the library's, so a copy is moved;
      // the adjustment carries over month ends, so 31 January gives 1 February.
      ICalTime* next = eds.i_cal_time_clone(start);
      eds.i_cal_time_adjust(next, 1, 0, 0, 0);
      event.endDate = civil(eds, next);
      gio().g_object_unref(next);
    }
  } else {
    event.start = instantOf(eds, start, collect->zone);
    // A timed event without an end takes no time: its end equals its start.
    event.end = end && !eds.i_cal_time_is_null_time(end) ? instantOf(eds, end, collect->zone) : event.start;
  }
  collect->out->push_back(std::move(event));
  // TRUE asks for the next occurrence; FALSE would end the run early.
  return TRUE;
}

}  // namespace

// Owns the registry's one reference. It is handed out as a shared_ptr, so a call still using it
// keeps it alive even when the store is destroyed meanwhile. The table is not owned, as it is
// never freed.
struct EDSStore::Registry {
  const EDS* eds = nullptr;
  ESourceRegistry* registry = nullptr;
  ~Registry() {
    if (registry) gio().g_object_unref(registry);
  }
};

namespace {

// A successful result on its way out of makeRegistry. Nothing here releases the registry, so
// whoever receives it must take over its reference.
struct Made {
  const EDS* eds;
  ESourceRegistry* registry;
};

// Loads the library if need be and then connects to the registry. It blocks for as long as both
// take, and so runs only on the detached thread that EDSStore::registry starts.
std::expected<Made, PlatformError> makeRegistry(const std::vector<std::string>& library,
                                                std::chrono::milliseconds limit) {
  auto loaded = loadEDS(library);
  if (!loaded) return std::unexpected(loaded.error());
  const EDS& eds = **loaded;
  // An empty stop token: the registry is shared by all who wait for it, so one caller's stop must
  // not end the attempt for the others. Only the time limit does.
  CallGuard guard({}, limit);
  GError* raw = nullptr;
  ESourceRegistry* made = eds.e_source_registry_new_sync(guard.get(), &raw);
  ErrorHandle error(raw);
  if (!made) return std::unexpected(guard.error(error.get(), PlatformError::Code::unavailable, "registry"));
  return Made{&eds, made};
}

}  // namespace

// The registry, made on a thread of its own that nobody waits for: the calendar service may
// hold the call well past any limit (the library does not always heed the cancellable), and a
// quit must not wait on it. The thread holds this state, so the store may go first.
struct EDSStore::Shared {
  // Guards the fields below. It is not held while the registry is being made, so waiting callers
  // can still give up on time.
  std::mutex mutex;
  // The _any kind, because its waits accept a stop token.
  std::condition_variable_any changed;
  // Guarded by mutex:
  std::shared_ptr<Registry> registry;
  // True from the start of the maker thread until it has left its result, so there is one such
  // thread at most.
  bool making = false;
  // Lets a waiter see that an attempt ended after it began to wait, which a failure stored earlier
  // could not tell it.
  uint64_t attempts = 0;  // finished ones
  PlatformError failure{PlatformError::Code::unavailable, "registry"};
};

// Constructing loads and connects nothing; the first call that needs the registry does.
EDSStore::EDSStore(Options options) : m_options(std::move(options)), m_shared(std::make_shared<Shared>()) {}

std::string EDSStore::zoneNow() const {
  // The function is asked afresh each time, so a change of zone while the program runs takes
  // effect with the next use. When it is not set or gives an empty name, the fixed zone from the
  // options stands in.
  if (m_options.zone) {
    if (std::string zone = m_options.zone(); !zone.empty()) return zone;
  }
  return m_options.timeZone;
}
EDSStore::~EDSStore() = default;

std::optional<std::string> EDSStore::libraryFailure(const std::vector<std::string>& library) {
  auto loaded = loadEDS(library);
  // Having no calendar store is not a fault of the library, so it gives none, just as a successful
  // load does. Asking loads the library if that has not been tried yet.
  if (loaded || loaded.error().code != PlatformError::Code::cannotLoad) return std::nullopt;
  return loaded.error().message;
}

// Asks about the library names a store uses by default, without needing a store.
std::optional<std::string> EDSStore::libraryFailure() { return libraryFailure(Options{}.library); }

bool EDSStore::cameAfterStart() { return !glib::calendarStore() && glib::calendarStoreNow(); }

// Gives the shared registry, making it on first need. A caller that finds an attempt under way
// joins it. A stop or the deadline ends only the caller's wait, never the attempt, whose result
// then serves later calls. A failed attempt isn't final: the next call starts a new one.
std::expected<std::shared_ptr<EDSStore::Registry>, PlatformError> EDSStore::registry(std::stop_token stop) {
  Shared& shared = *m_shared;
  std::unique_lock lock(shared.mutex);
  if (shared.registry) return shared.registry;
  // Read under the lock, before a new attempt can finish: if 2 have ended so far, the wait below
  // is over when the count becomes 3.
  const uint64_t before = shared.attempts;
  if (!shared.making) {
    shared.making = true;
    // Everything is captured by value, with m_shared as a shared_ptr, because the detached thread
    // may outlive the store and must not touch `this`.
    std::thread([state = m_shared, library = m_options.library, limit = m_options.callLimit] {
      // Done without the lock, as it may take the whole time limit.
      auto made = makeRegistry(library, limit);
      std::lock_guard lock(state->mutex);
      if (made) {
        // The Registry takes over the reference here and gives it back when its last holder goes.
        state->registry = std::make_shared<Registry>();
        state->registry->eds = made->eds;
        state->registry->registry = made->registry;
      } else {
        state->failure = made.error();
      }
      // Result, flag and count change under one lock, so a woken waiter sees them together.
      state->making = false;
      ++state->attempts;
      state->changed.notify_all();
    }).detach();
  }
  // A little past the limit, so that the call's own time-out is what is told when it comes.
  const auto deadline = std::chrono::steady_clock::now() + m_options.callLimit + std::chrono::milliseconds(500);
  // False means that no attempt ended in time; the stop token then tells a cancelled wait from one
  // that ran out.
  if (!shared.changed.wait_until(lock, stop, deadline, [&] { return shared.attempts != before; })) {
    return std::unexpected(PlatformError{
        stop.stop_requested() ? PlatformError::Code::cancelled : PlatformError::Code::timedOut, "registry"});
  }
  // An attempt leaves either a registry or a failure, so without a registry the failure is the one
  // to tell.
  if (shared.registry) return shared.registry;
  return std::unexpected(shared.failure);
}

// Lists the occurrences from the enabled calendars that overlap the range. For each one it opens a
// client, lets the service pick the matching components, and has the library expand them into
// instances, which onInstance collects. Waiting for the registry has a limit of its own, so the
// whole call may take longer than one callLimit.
std::expected<EDSEvents, PlatformError> EDSStore::events(int64_t from, int64_t to, std::stop_token stop) {
  auto reg = registry(stop);
  if (!reg) return std::unexpected(reg.error());
  const EDS& eds = *(*reg)->eds;
  CallGuard guard(stop, m_options.callLimit);
  auto all = sourceList(eds, (*reg)->registry, E_SOURCE_EXTENSION_CALENDAR, false);
  // Disabled calendars count here: none at all is an error, while having only disabled ones gives
  // an empty result.
  if (all.empty()) return std::unexpected(PlatformError{PlatformError::Code::unavailable, "no calendars"});
  gchar* a = eds.isodate_from_time_t(static_cast<time_t>(from));
  gchar* b = eds.isodate_from_time_t(static_cast<time_t>(to));
  // The range goes to the service as a search expression with UTC times, so only components with
  // an occurrence in it are sent over; a start of 0 is written as "19700101T000000Z".
  std::string sexp = std::string("(occur-in-time-range? (make-time \"") + a + "\") (make-time \"" + b + "\"))";
  g_free(a);
  g_free(b);
  EDSEvents out;
  // A calendar that can't be read is passed over and named, but when none could be, nothing was
  // read: that is no empty day.
  std::optional<PlatformError> failed;
  bool anyRead = false;
  for (const auto& source : sourceList(eds, (*reg)->registry, E_SOURCE_EXTENSION_CALENDAR, true)) {
    auto client = connect(eds, source.get(), E_CAL_CLIENT_SOURCE_TYPE_EVENTS, zoneNow(), guard);
    if (!client) {
      if (interrupted(client.error())) return std::unexpected(client.error());
      // Kept as the reason to give if no calendar can be read; a later failure replaces it.
      failed = client.error();
      out.unread.push_back(displayName(eds, source.get()));
      continue;
    }
    GSList* objects = nullptr;
    GError* raw = nullptr;
    if (!eds.e_cal_client_get_object_list_sync(client->get(), sexp.c_str(), &objects, guard.get(), &raw)) {
      ErrorHandle error(raw);
      auto failure = guard.error(error.get(), PlatformError::Code::failed, "query");
      if (interrupted(failure)) return std::unexpected(failure);
      failed = failure;
      out.unread.push_back(displayName(eds, source.get()));
      continue;
    }
    anyRead = true;
    // Rebuilt for each calendar, as its name and the user's address in it differ; the output list
    // is the same one throughout.
    Collect collect{&eds, &out.events, displayName(eds, source.get()), zoneNow(),
                    ownAddress(eds, client->get(), guard.get())};
    for (GSList* l = objects; l; l = l->next) {
      auto* component = static_cast<ICalComponent*>(l->data);
      if (eds.e_cal_util_component_is_instance(component)) continue;  // exceptions come with their master
      // Hands each occurrence between `from` and `to` to onInstance, which has finished with
      // `collect` when this returns. It gives no result to test, hence the check after the loop.
      eds.e_cal_client_generate_instances_for_object_sync(client->get(), component, static_cast<time_t>(from),
                                                      static_cast<time_t>(to), guard.get(), onInstance, &collect);
    }
    // Frees the list and drops the reference each component came with.
    g_slist_free_full(objects, gio().g_object_unref);
    // An interruption while instances were generated shows only here. Without this check a
    // cut-short list would be returned as a complete one.
    if (guard.stopped()) return std::unexpected(guard.error(nullptr, PlatformError::Code::failed, "events"));
  }
  // With one calendar read and another failed, the result stands and `unread` names the missing
  // one. Only when each calendar tried has failed does the call fail, with the last reason.
  if (!anyRead && failed) return std::unexpected(PlatformError{PlatformError::Code::failed, failed->message});
  return out;
}

// The names of the enabled calendars that can be written to, which takes a connection to each, as
// only an open client knows whether it is read-only.
std::expected<std::vector<std::string>, PlatformError> EDSStore::calendarNames(std::stop_token stop) {
  auto reg = registry(stop);
  if (!reg) return std::unexpected(reg.error());
  const EDS& eds = *(*reg)->eds;
  CallGuard guard(stop, m_options.callLimit);
  auto all = sourceList(eds, (*reg)->registry, E_SOURCE_EXTENSION_CALENDAR, false);
  if (all.empty()) return std::unexpected(PlatformError{PlatformError::Code::unavailable, "no calendars"});
  std::vector<std::string> names;
  // As with events: when no calendar could be opened, there is no list to give.
  std::optional<PlatformError> failed;
  bool anyRead = false;
  for (const auto& source : sourceList(eds, (*reg)->registry, E_SOURCE_EXTENSION_CALENDAR, true)) {
    auto client = connect(eds, source.get(), E_CAL_CLIENT_SOURCE_TYPE_EVENTS, zoneNow(), guard);
    if (!client) {
      if (interrupted(client.error())) return std::unexpected(client.error());
      failed = client.error();
      continue;
    }
    // A read-only calendar counts as read though its name is left out, so an empty list can be a
    // proper answer.
    anyRead = true;
    if (!readOnly(eds, client->get())) names.push_back(displayName(eds, source.get()));
  }
  // Not reached with an error when no calendar is enabled: `failed` is then unset and the empty
  // list is returned.
  if (!anyRead && failed) return std::unexpected(PlatformError{PlatformError::Code::failed, failed->message});
  return names;
}

namespace {

// The first writable source of exactly that name, else the default one; none when neither.
struct Target {
  // Already connected, so the caller can write through it at once.
  Ref<ECalClient> client;
  // The name of the source really chosen, which need not be the one asked for.
  std::string name;
};

// Three outcomes: a source, no source (an empty optional), or an error, which here is always an
// interruption. Keeping the last two apart lets addEvent and addTask report notFound for the one
// and pass on the other.
std::expected<std::optional<Target>, PlatformError> target(const EDS& eds, ESourceRegistry* registry,
                                                           const char* extension, ECalClientSourceType type,
                                                           const std::optional<std::string>& wanted,
                                                           const std::string& zone, const CallGuard& guard) {
  if (wanted) {
    for (const auto& source : sourceList(eds, registry, extension, true)) {
      // An exact match, case included. Names need not be unique, so after one that can't be opened
      // or is read-only the search goes on to the next of that name.
      if (displayName(eds, source.get()) != *wanted) continue;
      auto client = connect(eds, source.get(), type, zone, guard);
      if (!client) {
        if (interrupted(client.error())) return std::unexpected(client.error());
        continue;
      }
      if (readOnly(eds, client->get())) continue;
      return std::optional<Target>(Target{std::move(*client), displayName(eds, source.get())});
    }
  }
  // Reached without a wanted name, and also when no source of that name could be used. The default
  // comes with a reference, which the Ref gives back.
  Ref<ESource> fallback(type == E_CAL_CLIENT_SOURCE_TYPE_EVENTS
                            ? eds.e_source_registry_ref_default_calendar(registry)
                            : eds.e_source_registry_ref_default_task_list(registry));
  if (!fallback) return std::optional<Target>();
  auto client = connect(eds, fallback.get(), type, zone, guard);
  if (!client) {
    if (interrupted(client.error())) return std::unexpected(client.error());
    // A default that can't be opened counts as having none.
    return std::optional<Target>();
  }
  return std::optional<Target>(Target{std::move(*client), displayName(eds, fallback.get())});
}

// Parses the text into a component and stores it. The text must be one whole component with its
// BEGIN and END lines; text that can't be parsed fails before the service is asked.
std::expected<void, PlatformError> create(const EDS& eds, ECalClient* client, const std::string& ical,
                                          const CallGuard& guard) {
  Ref<ICalComponent> component(eds.i_cal_component_new_from_string(ical.c_str()));
  if (!component) return std::unexpected(PlatformError{PlatformError::Code::failed, "bad component"});
  GError* raw = nullptr;
  // The service reports the new object's id in an allocated string; it isn't needed here and is
  // just freed.
  gchar* uid = nullptr;
  bool ok =
      eds.e_cal_client_create_object_sync(client, component.get(), E_CAL_OPERATION_FLAG_NONE, &uid, guard.get(), &raw);
  ErrorHandle error(raw);
  g_free(uid);
  if (!ok) return std::unexpected(guard.error(error.get(), PlatformError::Code::failed, "create"));
  return {};
}

}  // namespace

// Writes the event to the wanted calendar or else the default one, and returns the name of the
// calendar used, so that the caller can tell the user where it went.
std::expected<std::string, PlatformError> EDSStore::addEvent(const std::string& title, const EDSTime& start,
                                                             const EDSTime& end,
                                                             const std::optional<std::string>& calendar,
                                                             std::stop_token stop) {
  auto reg = registry(stop);
  if (!reg) return std::unexpected(reg.error());
  const EDS& eds = *(*reg)->eds;
  CallGuard guard(stop, m_options.callLimit);
  if (sourceList(eds, (*reg)->registry, E_SOURCE_EXTENSION_CALENDAR, false).empty()) {
    return std::unexpected(PlatformError{PlatformError::Code::unavailable, "no calendars"});
  }
  auto chosen = target(eds, (*reg)->registry, E_SOURCE_EXTENSION_CALENDAR, E_CAL_CLIENT_SOURCE_TYPE_EVENTS, calendar,
                       zoneNow(), guard);
  if (!chosen) return std::unexpected(chosen.error());
  // There are calendars, but neither the wanted name nor the default gave one that could be
  // opened.
  if (!*chosen) return std::unexpected(PlatformError{PlatformError::Code::notFound, "no calendar"});
  // Lines end in CR LF, as iCalendar requires, and the title is escaped so that it stays one
  // property. The end is written as given, and an end date is exclusive: a one-day event on 5
  // March 2024 needs 6 March as its end.
  std::string ical = "BEGIN:VEVENT\r\nUID:" + newUID(eds) + "\r\nDTSTAMP:" + utcStamp(std::time(nullptr)) +
                     "\r\nSUMMARY:" + escapedText(title) + "\r\n" + timeLine("DTSTART", start) +
                     timeLine("DTEND", end) + "END:VEVENT\r\n";
  auto created = create(eds, (*chosen)->client.get(), ical, guard);
  if (!created) return std::unexpected(created.error());
  return (*chosen)->name;
}

// Collects the tasks of the enabled lists. After a query its components are held locally, so
// reading them makes no further calls to the service and needs no check of the guard at the end,
// as events() does.
std::expected<std::vector<EDSTask>, PlatformError> EDSStore::tasks(bool includeCompleted, std::stop_token stop) {
  auto reg = registry(stop);
  if (!reg) return std::unexpected(reg.error());
  const EDS& eds = *(*reg)->eds;
  CallGuard guard(stop, m_options.callLimit);
  if (sourceList(eds, (*reg)->registry, E_SOURCE_EXTENSION_TASK_LIST, false).empty()) {
    return std::unexpected(PlatformError{PlatformError::Code::unavailable, "no task lists"});
  }
  std::vector<EDSTask> out;
  // A list that can't be read is passed over, but when none could be, nothing was read: that
  // is no empty list of reminders.
  std::optional<PlatformError> failed;
  bool anyRead = false;
  for (const auto& source : sourceList(eds, (*reg)->registry, E_SOURCE_EXTENSION_TASK_LIST, true)) {
    auto client = connect(eds, source.get(), E_CAL_CLIENT_SOURCE_TYPE_TASKS, zoneNow(), guard);
    if (!client) {
      if (interrupted(client.error())) return std::unexpected(client.error());
      failed = client.error();
      continue;
    }
    GSList* objects = nullptr;
    GError* raw = nullptr;
    // The service does the filtering, so finished tasks aren't sent over when they aren't wanted;
    // "#t" matches everything.
    const char* sexp = includeCompleted ? "#t" : "(not (is-completed?))";
    if (!eds.e_cal_client_get_object_list_sync(client->get(), sexp, &objects, guard.get(), &raw)) {
      ErrorHandle error(raw);
      auto failure = guard.error(error.get(), PlatformError::Code::failed, "query");
      if (interrupted(failure)) return std::unexpected(failure);
      failed = failure;
      continue;
    }
    anyRead = true;
    for (GSList* l = objects; l; l = l->next) {
      auto* component = static_cast<ICalComponent*>(l->data);
      // Single instances of a repeating task are skipped; the task itself stands for them.
      if (eds.e_cal_util_component_is_instance(component)) continue;
      EDSTask task;
      const char* uid = eds.i_cal_component_get_uid(component);
      const char* summary = eds.i_cal_component_get_summary(component);
      task.uid = uid ? uid : "";
      task.title = boundedText(summary, kTitleBytes);
      task.list = displayName(eds, source.get());
      ICalProperty* completedAt = eds.i_cal_component_get_first_property(component, I_CAL_COMPLETED_PROPERTY);
      // Either sign is enough: a task may carry a completion time without the matching status, or
      // the status without the time.
      task.completed = eds.i_cal_component_get_status(component) == I_CAL_STATUS_COMPLETED || completedAt;
      if (completedAt) gio().g_object_unref(completedAt);
      if (ICalTime* due = eds.i_cal_component_get_due(component)) {
        // A task without a due time can show up as a null pointer or as a null time; both leave
        // the two due fields unset.
        if (!eds.i_cal_time_is_null_time(due)) {
          // At most one field is set: dueDate for a whole day, due for a moment.
          if (eds.i_cal_time_is_date(due)) {
            task.dueDate = civil(eds, due);
          } else {
            task.due = instantOf(eds, due, zoneNow());
          }
        }
        gio().g_object_unref(due);
      }
      out.push_back(std::move(task));
    }
    g_slist_free_full(objects, gio().g_object_unref);
  }
  if (!anyRead && failed) return std::unexpected(PlatformError{PlatformError::Code::failed, failed->message});
  return out;
}

// The task-list counterpart of calendarNames: it gives the enabled lists that can be written to
// and fails only when none of those tried could be opened.
std::expected<std::vector<std::string>, PlatformError> EDSStore::taskListNames(std::stop_token stop) {
  auto reg = registry(stop);
  if (!reg) return std::unexpected(reg.error());
  const EDS& eds = *(*reg)->eds;
  CallGuard guard(stop, m_options.callLimit);
  if (sourceList(eds, (*reg)->registry, E_SOURCE_EXTENSION_TASK_LIST, false).empty()) {
    return std::unexpected(PlatformError{PlatformError::Code::unavailable, "no task lists"});
  }
  std::vector<std::string> names;
  std::optional<PlatformError> failed;
  bool anyRead = false;
  for (const auto& source : sourceList(eds, (*reg)->registry, E_SOURCE_EXTENSION_TASK_LIST, true)) {
    auto client = connect(eds, source.get(), E_CAL_CLIENT_SOURCE_TYPE_TASKS, zoneNow(), guard);
    if (!client) {
      if (interrupted(client.error())) return std::unexpected(client.error());
      failed = client.error();
      continue;
    }
    anyRead = true;
    if (!readOnly(eds, client->get())) names.push_back(displayName(eds, source.get()));
  }
  if (!anyRead && failed) return std::unexpected(PlatformError{PlatformError::Code::failed, failed->message});
  return names;
}

// Builds the task as iCalendar text and stores it in the wanted list or else the default one,
// whose name it returns. Without a due time neither a DUE line nor an alarm is written.
std::expected<std::string, PlatformError> EDSStore::addTask(const std::string& title, const std::optional<EDSTime>& due,
                                                            const std::optional<std::string>& list,
                                                            std::stop_token stop) {
  auto reg = registry(stop);
  if (!reg) return std::unexpected(reg.error());
  const EDS& eds = *(*reg)->eds;
  CallGuard guard(stop, m_options.callLimit);
  if (sourceList(eds, (*reg)->registry, E_SOURCE_EXTENSION_TASK_LIST, false).empty()) {
    return std::unexpected(PlatformError{PlatformError::Code::unavailable, "no task lists"});
  }
  auto chosen = target(eds, (*reg)->registry, E_SOURCE_EXTENSION_TASK_LIST, E_CAL_CLIENT_SOURCE_TYPE_TASKS, list,
                       zoneNow(), guard);
  if (!chosen) return std::unexpected(chosen.error());
  if (!*chosen) return std::unexpected(PlatformError{PlatformError::Code::notFound, "no task list"});
  std::string ical = "BEGIN:VTODO\r\nUID:" + newUID(eds) + "\r\nDTSTAMP:" + utcStamp(std::time(nullptr)) +
                     "\r\nSUMMARY:" + escapedText(title) + "\r\nSTATUS:NEEDS-ACTION\r\n";
  if (due) {
    ical += timeLine("DUE", *due);
    // Only a moment can ring; a due date alone says no hour, so it gets no alarm. The trigger is
    // the due instant itself in UTC, so the reminder comes when the task is due, not ahead of it.
    if (due->instant) {
      ical += "BEGIN:VALARM\r\nACTION:DISPLAY\r\nDESCRIPTION:" + escapedText(title) +
              "\r\nTRIGGER;VALUE=DATE-TIME:" + utcStamp(*due->instant) + "\r\nEND:VALARM\r\n";
    }
  }
  // Added last, since the due line and the alarm must lie inside the task.
  ical += "END:VTODO\r\n";
  auto created = create(eds, (*chosen)->client.get(), ical, guard);
  if (!created) return std::unexpected(created.error());
  return (*chosen)->name;
}

// The id doesn't tell which list holds the task, so the enabled lists are asked in turn and the
// first task found is completed. The change is made in two steps: the component is marked in
// memory, then sent back to the service.
std::expected<void, PlatformError> EDSStore::completeTask(const std::string& uid, std::stop_token stop) {
  auto reg = registry(stop);
  if (!reg) return std::unexpected(reg.error());
  const EDS& eds = *(*reg)->eds;
  CallGuard guard(stop, m_options.callLimit);
  if (sourceList(eds, (*reg)->registry, E_SOURCE_EXTENSION_TASK_LIST, false).empty()) {
    return std::unexpected(PlatformError{PlatformError::Code::unavailable, "no task lists"});
  }
  for (const auto& source : sourceList(eds, (*reg)->registry, E_SOURCE_EXTENSION_TASK_LIST, true)) {
    auto client = connect(eds, source.get(), E_CAL_CLIENT_SOURCE_TYPE_TASKS, zoneNow(), guard);
    if (!client) {
      if (interrupted(client.error())) return std::unexpected(client.error());
      // A list that can't be opened is passed over; if no other list has the task, the answer is
      // notFound.
      continue;
    }
    ICalComponent* found = nullptr;
    GError* raw = nullptr;
    if (!eds.e_cal_client_get_object_sync(client->get(), uid.c_str(), nullptr, &found, guard.get(), &raw)) {
      ErrorHandle error(raw);
      auto failure = guard.error(error.get(), PlatformError::Code::notFound, "lookup");
      if (interrupted(failure)) return std::unexpected(failure);
      // Failing to find the id is the normal answer of a list that doesn't hold the task, so other
      // look-up errors are treated the same way and the search goes on.
      continue;
    }
    Ref<ICalComponent> task(found);
    // The id may belong to some other kind of component, which can't be completed.
    if (eds.i_cal_component_isa(task.get()) != I_CAL_VTODO_COMPONENT) continue;
    GError* markRaw = nullptr;
    // A time of -1 stands for now. The && keeps an unmarked task from being sent, and lets both
    // calls share one error pointer: the second runs only after the first succeeded and left it
    // null.
    bool ok = eds.e_cal_util_mark_task_complete_sync(task.get(), static_cast<time_t>(-1), client->get(), guard.get(),
                                                     &markRaw) &&
              eds.e_cal_client_modify_object_sync(client->get(), task.get(), E_CAL_OBJ_MOD_ALL,
                                                  E_CAL_OPERATION_FLAG_NONE, guard.get(), &markRaw);
    ErrorHandle markError(markRaw);
    if (!ok) return std::unexpected(guard.error(markError.get(), PlatformError::Code::failed, "complete"));
    // Done with the first match: the remaining lists aren't searched for another task of the same
    // id.
    return {};
  }
  return std::unexpected(PlatformError{PlatformError::Code::notFound, "no task " + uid});
}

}  // namespace tovik::platform

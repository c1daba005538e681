#include "TovikKit/voice/SystemSpeaker.h"

#include <libspeechd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <csignal>
#include <chrono>
#include <future>
#include <thread>
#include <map>
#include <mutex>
#include <set>
#include <string_view>
#include <utility>

#include "AssistantCore/LazyLibrary.h"

namespace tovik {

struct SystemSpeaker::Library {
  decltype(&spd_open2) open2;
  decltype(&spd_close) close;
  decltype(&spd_get_client_id) getClientId;
  decltype(&spd_send_data) sendData;
  decltype(&spd_say) say;
  decltype(&spd_cancel) cancel;
  decltype(&spd_set_notification_on) setNotificationOn;
  decltype(&spd_set_synthesis_voice) setSynthesisVoice;
  decltype(&spd_set_language) setLanguage;
  decltype(&spd_get_volume) getVolume;
};

std::shared_ptr<const SystemSpeaker::Library> SystemSpeaker::openLibrary(LazyLibrary& speechd) {
  auto t = std::make_shared<Library>();
  if (!speechd.resolveAll(t->open2, "spd_open2", t->close, "spd_close", t->getClientId, "spd_get_client_id",
                          t->sendData, "spd_send_data", t->say, "spd_say", t->cancel, "spd_cancel",
                          t->setNotificationOn, "spd_set_notification_on", t->setSynthesisVoice,
                          "spd_set_synthesis_voice", t->setLanguage, "spd_set_language", t->getVolume,
                          "spd_get_volume")) {
    return nullptr;
  }
  return t;
}

std::shared_ptr<const SystemSpeaker::Library> SystemSpeaker::systemLibrary() {
  // Opened on first use: speech-dispatcher's client is not linked.
  static const std::shared_ptr<const Library> table = [] {
    static LazyLibrary speechd({"libspeechd.so.2"});
    return openLibrary(speechd);
  }();
  return table;
}

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// How long a server that is still starting (ours or another program's) is waited for.
constexpr auto kStartPatience = 3s;

// Every connection is made here: two made at once would both spawn the server, and the one
// that loses the race fails before the winner listens.
std::mutex g_startMutex;
std::atomic<int> g_answered{-1};  // -1 not tried yet, 0 no answer, 1 answered

SPDConnection* openConnection(const SystemSpeaker::Library& spd, const char* component, SPDConnectionMode mode,
                              std::stop_token stop) {
  // The client writes to the server's socket: a server gone (crashed, or stopped at a logout)
  // must fail that write, not end the program with SIGPIPE.
  static std::once_flag ignoring;
  std::call_once(ignoring, [] { ::signal(SIGPIPE, SIG_IGN); });
  const auto deadline = Clock::now() + kStartPatience;
  while (true) {
    SPDConnection* connection;
    {
      std::lock_guard lock(g_startMutex);
      char* error = nullptr;
      connection = spd.open2("Tovik", component, nullptr, mode, nullptr, 1, &error);
      free(error);
    }
    if (connection || stop.stop_requested() || Clock::now() + 500ms > deadline) {
      g_answered = connection ? 1 : 0;
      return connection;
    }
    std::mutex m;
    std::unique_lock lock(m);
    std::condition_variable_any().wait_for(lock, stop, 500ms, [] { return false; });
  }
}

// "en-us" → "en-US": speech-dispatcher's codes as language tags.
std::string languageTag(const char* code) {
  std::string tag = code ? code : "";
  bool region = false;
  for (char& c : tag) {
    if (c == '-' || c == '_') {
      c = '-';
      region = true;
    } else {
      c = static_cast<char>(region ? std::toupper(static_cast<unsigned char>(c))
                                   : std::tolower(static_cast<unsigned char>(c)));
    }
  }
  return tag;
}

// The voices as speech-dispatcher lists them, read from its reply in one pass (the client
// library's own list reader is quadratic, and espeak-ng lists thousands of voice variants).
// Only base voices are kept: a variant is a modifier of its voice, not a voice of its own.
std::vector<VoiceOption> voicesOf(const SystemSpeaker::Library& spd, SPDConnection* connection) {
  std::vector<VoiceOption> out;
  char* reply = spd.sendData(connection, "LIST SYNTHESIS_VOICES\r\n", SPD_WAIT_REPLY);
  if (!reply) return out;
  std::string_view rest = reply;
  while (!rest.empty()) {
    const size_t end = rest.find("\r\n");
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 2);
    // "249-<name>\t<language>\t<variant>"; the last line is "249 OK ...".
    if (!line.starts_with("249-")) continue;
    line.remove_prefix(4);
    const size_t tab1 = line.find('\t');
    const size_t tab2 = tab1 == std::string_view::npos ? tab1 : line.find('\t', tab1 + 1);
    if (tab2 == std::string_view::npos) continue;
    const std::string_view name = line.substr(0, tab1);
    const std::string language(line.substr(tab1 + 1, tab2 - tab1 - 1));
    const std::string_view variant = line.substr(tab2 + 1);
    if (name.empty() || (variant != "none" && !variant.empty())) continue;
    out.push_back({std::string(name), std::string(name), languageTag(language.c_str()), 1});
  }
  free(reply);
  return out;
}

}  // namespace

// What the connection's notification thread and the speaking threads share.
struct SystemSpeaker::State {
  std::mutex mutex;
  std::condition_variable changed;
  // Guarded by mutex:
  std::shared_ptr<const Library> spd;  // set with the first connection
  SPDConnection* connection = nullptr;
  size_t client = 0;  // the connection's id, asked once: a silent server would hold a later ask
  std::set<size_t> over;        // messages that ended or were cancelled
  std::map<size_t, std::chrono::steady_clock::time_point> begun;  // messages that began playing, and when
  uint64_t waiter = 0;          // raised to release the waiting `speak`
  std::stop_source speaking;    // stopped with the waiter's release
  std::vector<SPDConnection*> retired;  // broken connections, closed at the end
  bool cancelling = false;      // a cancel is out and has not come back
  bool calling = false;         // a bounded call is out and has not come back

  ~State() {
    for (SPDConnection* c : retired) spd->close(c);
  }
};

namespace {

// speech-dispatcher's callbacks carry no context but the client id.
std::mutex g_registryMutex;
std::map<size_t, std::weak_ptr<SystemSpeaker::State>> g_registry;

void notified(size_t message, size_t client, SPDNotificationType type) {
  std::shared_ptr<SystemSpeaker::State> state;
  {
    std::lock_guard lock(g_registryMutex);
    if (auto found = g_registry.find(client); found != g_registry.end()) state = found->second.lock();
  }
  if (!state) return;
  {
    std::lock_guard lock(state->mutex);
    if (type == SPD_EVENT_BEGIN) {
      state->begun[message] = std::chrono::steady_clock::now();
      if (state->begun.size() > 256) state->begun.erase(state->begun.begin());
    } else {
      state->over.insert(message);
      // Messages nobody waits for any more (superseded ones) must not pile up.
      if (state->over.size() > 256) state->over.erase(state->over.begin());
    }
  }
  state->changed.notify_all();
}

}  // namespace

std::optional<bool> SystemSpeaker::serviceAnswered() {
  const int answered = g_answered.load();
  if (answered < 0) return std::nullopt;
  return answered == 1;
}

std::vector<VoiceOption> SystemSpeaker::installedVoices() {
  const std::shared_ptr<const Library> spd = systemLibrary();
  if (!spd) {
    g_answered = 0;
    return {};
  }
  SPDConnection* connection = openConnection(*spd, "voices", SPD_MODE_SINGLE, {});
  if (!connection) return {};
  auto voices = voicesOf(*spd, connection);
  spd->close(connection);
  return voices;
}

SystemSpeaker::SystemSpeaker(VoiceIdentifier voiceIdentifier, LibraryOpener library, VoiceLister voices)
    : m_voiceIdentifier(std::move(voiceIdentifier)),
      m_library(std::move(library)),
      m_voices(std::move(voices)),
      m_state(std::make_shared<State>()) {}

namespace {

// How long a call into speech-dispatcher's client that may block (a server that stopped
// answering holds it) is waited for; it then finishes on its own thread, which holds what it
// uses.
constexpr auto kClientPatience = 1s;

void cancelBounded(const std::shared_ptr<SystemSpeaker::State>& state, SPDConnection* connection) {
  {
    // A cancel still out means the server is not answering: another would only queue behind
    // it in the client, one more thread and one more wait each time.
    std::lock_guard lock(state->mutex);
    if (state->cancelling) return;
    state->cancelling = true;
  }
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  std::thread([state, connection, done] {
    state->spd->cancel(connection);
    {
      std::lock_guard lock(state->mutex);
      state->cancelling = false;
    }
    done->set_value();
  }).detach();
  finished.wait_for(kClientPatience);
}

// How long a voice choice or a text handed to the server is waited for: it answers these at
// once unless it has stopped.
constexpr auto kCallPatience = 2s;
// While a text plays: how often the server is asked whether it still answers, and how long
// its answer is waited for.
constexpr auto kAskEvery = 1s;
constexpr std::chrono::milliseconds kAskPatience = 1500ms;

// Runs `call` on a thread of its own, which holds what it uses, and waits for its answer
// until `patience` passes or `stop`; none without one. A server that stopped answering holds
// the client's connection: while one call is out, the next waits for it within its own
// patience instead of queueing another thread behind it.
std::optional<int> boundedCall(const std::shared_ptr<SystemSpeaker::State>& state, std::function<int()> call,
                               std::stop_token stop, std::chrono::milliseconds patience = kCallPatience) {
  const auto deadline = Clock::now() + patience;
  {
    // A call still out (a moment's one, or one a silent server holds) is waited for within the
    // same patience: never a second thread queued behind it.
    std::unique_lock lock(state->mutex);
    while (state->calling) {
      if (stop.stop_requested() || Clock::now() >= deadline) return std::nullopt;
      state->changed.wait_for(lock, 20ms);
    }
    state->calling = true;
  }
  auto answer = std::make_shared<std::promise<int>>();
  auto answered = answer->get_future();
  std::thread([state, call = std::move(call), answer] {
    const int value = call();
    {
      std::lock_guard lock(state->mutex);
      state->calling = false;
    }
    state->changed.notify_all();
    answer->set_value(value);
  }).detach();
  while (answered.wait_for(20ms) != std::future_status::ready) {
    if (stop.stop_requested() || Clock::now() >= deadline) return std::nullopt;
  }
  return answered.get();
}

}  // namespace

SystemSpeaker::~SystemSpeaker() {
  SPDConnection* connection;
  size_t client;
  {
    std::lock_guard lock(m_state->mutex);
    connection = std::exchange(m_state->connection, nullptr);
    client = m_state->client;
    // Closed with the state, once no call still running uses it.
    if (connection) m_state->retired.push_back(connection);
  }
  if (!connection) return;
  {
    std::lock_guard lock(g_registryMutex);
    g_registry.erase(client);
  }
  cancelBounded(m_state, connection);
}

// Opens the connection unless it is open. Called with no lock held, from `speak` only.
bool SystemSpeaker::connect(std::stop_token stop) {
  {
    std::lock_guard lock(m_state->mutex);
    if (m_state->connection) return true;
  }
  const std::shared_ptr<const Library> spd = m_library ? m_library() : nullptr;
  if (!spd) {
    g_answered = 0;
    return false;
  }
  SPDConnection* connection = openConnection(*spd, "speaker", SPD_MODE_THREADED, std::move(stop));
  if (!connection) return false;
  connection->callback_begin = notified;
  connection->callback_end = notified;
  connection->callback_cancel = notified;
  spd->setNotificationOn(connection, SPD_BEGIN);
  spd->setNotificationOn(connection, SPD_END);
  spd->setNotificationOn(connection, SPD_CANCEL);
  const auto client = static_cast<size_t>(spd->getClientId(connection));
  {
    std::lock_guard lock(g_registryMutex);
    g_registry[client] = m_state;
  }
  std::lock_guard lock(m_state->mutex);
  m_state->spd = spd;
  m_state->connection = connection;
  m_state->client = client;
  return true;
}

bool SystemSpeaker::chooseVoice(std::stop_token stop) {
  // First: the choice is resolved among the voices this may have to wait for.
  const std::vector<VoiceOption> voices = m_voices ? m_voices(stop) : std::vector<VoiceOption>{};
  const std::optional<std::string> wanted = m_voiceIdentifier ? m_voiceIdentifier() : std::nullopt;
  SPDConnection* connection;
  const Library* spd;
  {
    std::lock_guard lock(m_state->mutex);
    connection = m_state->connection;
    spd = m_state->spd.get();
  }
  const auto named = [&](const std::string& id) {
    return std::find_if(voices.begin(), voices.end(), [&](const VoiceOption& v) { return v.id == id; });
  };
  const auto english = std::find_if(voices.begin(), voices.end(), [](const VoiceOption& v) { return v.language == "en-US"; });
  std::optional<std::string> voice;
  if (wanted && named(*wanted) != voices.end()) {
    voice = *wanted;
  } else if (english != voices.end()) {
    voice = english->id;
  }
  const auto answered = boundedCall(
      m_state,
      [spd, connection, voice] {
        return voice ? spd->setSynthesisVoice(connection, voice->c_str()) : spd->setLanguage(connection, "en-US");
      },
      stop);
  return answered.has_value() || stop.stop_requested();
}

bool SystemSpeaker::speak(const std::string& text) {
  // An earlier `speak` still waiting returns now; its text plays on, in order.
  uint64_t me;
  std::stop_token stop;
  {
    std::lock_guard lock(m_state->mutex);
    me = ++m_state->waiter;
    m_state->speaking.request_stop();
    m_state->speaking = std::stop_source();
    stop = m_state->speaking.get_token();
  }
  m_state->changed.notify_all();
  if (text.empty()) return true;

  int message = -1;
  for (int attempt = 0; attempt < 2 && message < 0; ++attempt) {
    // Stopped while the server was being waited for: nothing was to be heard.
    if (!connect(stop)) return stop.stop_requested();
    if (!chooseVoice(stop)) {
      // The server has stopped answering: nothing will be heard of this text.
      g_answered = 0;
      return false;
    }
    if (stop.stop_requested()) return true;
    SPDConnection* connection;
    const Library* spd;
    {
      std::lock_guard lock(m_state->mutex);
      connection = m_state->connection;
      spd = m_state->spd.get();
    }
    {
      // A `stop` or a later `speak` while the voice was being chosen: this text is not said.
      std::lock_guard lock(m_state->mutex);
      if (m_state->waiter != me) return true;
    }
    const auto said = boundedCall(m_state, [spd, connection, text] { return spd->say(connection, SPD_TEXT, text.c_str()); },
                                  stop);
    if (!said) {
      if (stop.stop_requested()) return true;
      g_answered = 0;
      return false;
    }
    message = *said;
    if (message < 0) {
      // The server went away: a fresh connection, once.
      std::lock_guard lock(m_state->mutex);
      if (m_state->connection == connection) {
        m_state->connection = nullptr;
        std::lock_guard registry(g_registryMutex);
        g_registry.erase(m_state->client);
      }
      // Closed only at the end: `stop` may be using it right now.
      m_state->retired.push_back(connection);
    }
  }
  if (message < 0) return false;

  // A generous bound of the text's playing time. A message waits unbegun while another
  // program's speech goes first; once begun, it ends within its playing time, unless the
  // sound output hangs. So the bound counts from the beginning when there is one; from the
  // say when none comes (a lost notice must not hold the caller for ever).
  const auto playing = std::chrono::seconds(5) + std::chrono::milliseconds(150) * text.size();
  const auto said = Clock::now();
  const auto id = static_cast<size_t>(message);
  // A long text's bound is long: a server stopped in the middle of it is found sooner by
  // asking it something cheap now and then, which it answers at once while it runs.
  auto nextAsk = said + kAskEvery;
  std::unique_lock lock(m_state->mutex);
  SPDConnection* const asked = m_state->connection;
  const Library* const spd = m_state->spd.get();
  bool hung = false;
  while (m_state->waiter == me && !m_state->over.contains(id)) {
    const auto begun = m_state->begun.find(id);
    const auto deadline = (begun == m_state->begun.end() ? said : begun->second) + playing;
    const auto now = Clock::now();
    if (now >= deadline) {
      hung = begun != m_state->begun.end();
      break;
    }
    if (now >= nextAsk && asked && spd) {
      lock.unlock();
      const auto answered =
          boundedCall(m_state, [spd, asked] { return spd->getVolume(asked); }, stop, kAskPatience);
      lock.lock();
      if (!answered) {
        if (stop.stop_requested()) break;
        // The server stopped answering in the middle: nothing more of this text is heard.
        g_answered = 0;
        hung = true;
        break;
      }
      nextAsk = Clock::now() + kAskEvery;
      continue;
    }
    m_state->changed.wait_until(lock, std::min<Clock::time_point>(deadline, nextAsk));
  }
  m_state->over.erase(id);
  m_state->begun.erase(id);
  if (!hung) return true;
  // Begun and never ended: nothing is heard. Silenced, so it does not burst out later.
  SPDConnection* connection = m_state->connection;
  lock.unlock();
  if (connection) cancelBounded(m_state, connection);
  return false;
}

void SystemSpeaker::stop() {
  SPDConnection* connection;
  {
    std::lock_guard lock(m_state->mutex);
    connection = m_state->connection;
    ++m_state->waiter;
    m_state->speaking.request_stop();
  }
  m_state->changed.notify_all();
  if (connection) cancelBounded(m_state, connection);
}

}  // namespace tovik

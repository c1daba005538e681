/*
 * Keeps the list of models in step with the connection in the settings. A settings or key change
 * is compared by loadID(); if the connection differs, restart() empties the old results and starts
 * the pause, whose end calls load(). The answer fills m_state, is announced by stateChanged(), and
 * may store a first model through the session. Automatic loads run only between appear() and
 * disappear(), while checkConnection() goes straight to load().
 */
#include "TovikKit/sections/BackendFields.h"

#include <QPointer>

#include "TovikKit/session/Notices.h"
#include "TovikKit/session/ServerPreset.h"
#include "TovikKit/session/SettingsChanges.h"

namespace tovik {

namespace {

constexpr const char* kNeedsKey = "Add an API key to load the models.";

std::string connectedMessage(size_t count) {
  if (count == 0) return "Connected. The server lists no models.";
  if (count == 1) return "Connected. 1 model to choose from.";
  return "Connected. " + std::to_string(count) + " models to choose from.";
}

}  // namespace

BackendFields::BackendFields(Session& session, Options options, QObject* parent)
    : QObject(parent), m_session(session), m_options(options) {
  // Single shot, and started anew by each restart(): address changes at 0 and 300 ms with the
  // default pause of 500 ms give one load, at 800 ms.
  m_pause.setSingleShot(true);
  connect(&m_pause, &QTimer::timeout, this, [this] {
    if (m_shown) load();
  });
  connect(&m_session, &Session::settingsChanged, this, &BackendFields::connectionMayHaveChanged);
  connect(&m_session, &Session::storedKeysChanged, this, &BackendFields::connectionMayHaveChanged);
}

BackendFields::BackendFields(Session& session, QObject* parent) : BackendFields(session, Options(), parent) {}

BackendFields::~BackendFields() = default;

void BackendFields::setKeyDraft(std::string text) {
  // An unchanged draft sends no signal, so clearing an empty one causes no needless refresh of the
  // listeners.
  if (m_state.keyDraft == text) return;
  m_state.keyDraft = std::move(text);
  emit stateChanged();
}

// The chosen model is not part of the identity, so storing a model name starts no new load.
std::string BackendFields::loadID(const Session& session) {
  const AppSettings& settings = session.settings();
  std::string address;
  switch (Backends::inUse(settings, Edition::personal)) {
    case BackendKind::ollama: address = settings.ollamaBaseURL; break;
    case BackendKind::openai: address = settings.openAIBaseURL; break;
    default: break;
  }
  const auto account = KeyAccount::name(settings, Edition::personal);
  const bool keyStored = account && session.storedKeys().contains(*account);
  return settings.backend + "|" + address + "|" + (keyStored ? "true" : "false");
}

void BackendFields::appear() {
  m_shown = true;
  restart();
}

void BackendFields::disappear() {
  m_shown = false;
  m_pause.stop();
}

void BackendFields::connectionMayHaveChanged() {
  if (m_shown && loadID(m_session) != m_taskID) restart();
}

void BackendFields::restart() {
  m_taskID = loadID(m_session);
  // Stopped before the early returns below, so that a load planned for the previous connection
  // cannot run when the new one has a bad address or lacks its key.
  m_pause.stop();
  m_state.models.clear();
  m_state.checkMessage.clear();
  m_state.checking = false;
  emit stateChanged();

  const AppSettings& settings = m_session.settings();
  // The red caption already says what is wrong with the address.
  if (Notices::baseURLProblem(settings)) return;
  // A server on this machine needs no key; the others are not asked without one.
  const auto account = KeyAccount::name(settings, Edition::personal);
  // All three must hold to stop here: the connection has a key account, no key is stored for it,
  // and content would leave this computer. A local server without a stored key goes on to the
  // pause.
  if (account && !m_session.storedKeys().contains(*account) && Notices::sendsContentOffMac(settings)) {
    m_state.checkMessage = kNeedsKey;
    emit stateChanged();
    return;
  }
  m_pause.start(m_options.pause);
}

void BackendFields::chooseKind(BackendKind kind) {
  m_session.updateSettings(SettingsChanges::backend(kind));
  // saveKey() in the section looks up the account when pressed, so a draft kept from the earlier
  // backend could be stored under the new one's account.
  m_state.keyDraft.clear();
  m_state.typingModel = false;
  emit stateChanged();
}

std::string BackendFields::serverSelection() const {
  if (const auto preset = ServerPreset::matching(m_session.settings().openAIBaseURL)) return preset->name;
  return std::string(otherRowTag);
}

void BackendFields::chooseServer(std::string_view tag) {
  std::optional<ServerPreset> chosen;
  for (const ServerPreset& preset : ServerPreset::all()) {
    if (preset.name == tag) {
      chosen = preset;
      break;
    }
  }
  if (!chosen) return;
  m_session.updateSettings([address = chosen->baseURL](AppSettings& settings) {
    settings.openAIBaseURL = address;
    settings.model.clear();
  });
  m_state.keyDraft.clear();
  m_state.typingModel = false;
  emit stateChanged();
}

std::string BackendFields::modelSelection() const {
  return m_state.typingModel ? std::string(otherRowTag) : m_session.settings().model;
}

void BackendFields::chooseModel(std::string_view tag) {
  if (tag == otherRowTag) {
    // The tag itself is never stored as a model; the settings keep the current name until another
    // is typed.
    m_state.typingModel = true;
    emit stateChanged();
    return;
  }
  // Cleared before the settings change, so that a refresh caused by that change reads
  // modelSelection() as the chosen model and not as otherRowTag.
  m_state.typingModel = false;
  emit stateChanged();
  m_session.updateSettings([model = std::string(tag)](AppSettings& settings) { settings.model = model; });
}

void BackendFields::checkConnection() { load(); }

void BackendFields::load() {
  // The answer is compared with this snapshot, since the user may switch the backend, address or
  // key while the server is still being asked.
  const std::string remembered = loadID(m_session);
  m_state.checking = true;
  m_state.checkMessage.clear();
  emit stateChanged();

  Session* session = &m_session;
  QPointer<BackendFields> self(this);
  // Called only while the session lives; the section may be gone.
  m_session.checkConnection([session, self, remembered](ConnectionCheck result) {
    // A change of the connection meanwhile already started its own load.
    if (loadID(*session) != remembered) return;
    // Stands in for the state when the section has been destroyed, so the code below can still
    // build the list and pick a model from it.
    State gone;
    State& state = self ? self->m_state : gone;
    state.checking = false;
    if (const auto* failed = result.failedValue()) {
      state.models.clear();
      state.checkMessage = failed->sentence;
      state.checkFailed = true;
    } else {
      state.models = ModelChoices::usable(result.okValue()->models);
      // Counts the names left after filtering: five listed names of which three are usable are
      // reported as 3 models.
      state.checkMessage = connectedMessage(state.models.size());
      state.checkFailed = false;
    }
    if (self) emit self->stateChanged();
    if (result.failedValue()) return;
    const AppSettings& settings = session->settings();
    if (const auto model = ModelChoices::pick(state.models, settings.model, settings, Edition::personal)) {
      // Changes the model alone, so loadID() stays the same and this does not lead to another
      // load.
      session->updateSettings([name = *model](AppSettings& copy) { copy.model = name; });
    }
  });
}

}  // namespace tovik

#include "TovikKit/connections/Connections.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QMetaObject>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <utility>

#include "AssistantCore/Log.h"
#include "AssistantCore/OutsideText.h"
#include "AssistantCore/Text.h"
#include "AssistantCore/UUID.h"
#include "Connectors/ConnectionAddress.h"
#include "Connectors/ConnectionNames.h"
#include "Connectors/ConnectionPreset.h"
#include "Connectors/HTTPTransport.h"
#include "Connectors/LoopbackReceiver.h"
#include "Connectors/StdioTransport.h"
#include "Connectors/WebSender.h"
#include "TovikKit/connections/ConnectionDraft.h"
#include "TovikKit/connections/Errands.h"
#include "TovikKit/connections/SecretsDue.h"
#include "TovikKit/session/AppPost.h"
#include "TovikKit/session/BackendKind.h"
#include "TovikKit/session/Edition.h"
#include "TovikKit/session/Session.h"
#include "TovikKit/transcript/JiraSite.h"

namespace tovik {

namespace {

const std::vector<std::string> kSiteFinders = {"getAccessibleAtlassianResources"};

std::vector<std::string> joined(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  std::vector<std::string> all = a;
  all.insert(all.end(), b.begin(), b.end());
  return all;
}

// Sign-in pages are shown only over https, or over http on this machine.
bool isSafeSignInPage(const std::string& url) { return ConnectionAddress::url(url).has_value(); }

// A locked keyring is said as such; any other failure (no reply, no service) is not one the
// user can unlock.
std::string keyringRefusedText(const std::string& what, const KeychainError& error) {
  if (!error.isLocked()) return Connections::keyringUnansweredText();
  return "Your keyring didn't take the " + what +
         ", so the connection wasn't added. Check that the keyring is unlocked, then try again.";
}

void openWithDesktop(const std::string& url) {
  appPost([url] { QDesktopServices::openUrl(QUrl(QString::fromStdString(url))); });
}

// Deletes the secrets that are due, one connection at a time, asking again every `every`
// while the keyring does not answer; one such errand at a time, ending when nothing is left.
// A keyring that stays locked (its prompt dismissed) is not asked again in this run.
void deleteDue(const std::shared_ptr<SecretsDue>& due, const std::shared_ptr<ConnectionVault>& vault,
               const std::shared_ptr<Errands>& errands, std::chrono::milliseconds every) {
  if (!due->claim()) return;
  errands->start([due, vault, every](std::stop_token stop) {
    // Said once for as long as the keyring keeps failing the same way.
    std::string said;
    while (!stop.stop_requested()) {
      bool unanswered = false;
      for (const std::string& id : due->ready()) {
        if (stop.stop_requested()) return;
        const auto turn = due->turn();
        // Kept again meanwhile, for a connection added under the same id.
        if (!due->stillReady(id)) continue;
        const auto gone = vault->forget(id);
        if (gone) {
          due->drop(id);
        } else if (gone.error().isLocked()) {
          log().warn("Secrets of a connection that is gone stay in the locked keyring until the next start");
          due->park(id);
        } else {
          if (std::exchange(said, gone.error().detail) != gone.error().detail) {
            log().warn("Secrets of a connection that is gone could not be deleted yet: {}", gone.error().detail);
          }
          unanswered = true;
        }
      }
      if (!unanswered) {
        if (due->release()) return;
        continue;
      }
      due->pause(every, stop);
    }
  });
}

}  // namespace

Connections::Connections(std::shared_ptr<SecretStore> secrets, TransportMaker makeTransport, Options options)
    : m_options(std::move(options)), m_sender(std::make_shared<WebSender>()), m_errands(std::make_shared<Errands>()) {
  m_oauth = std::make_shared<OAuthSignIn>(std::make_shared<WebSender>(),
                                          std::make_shared<LoopbackReceiver>(m_options.signInPort));
  m_vault = std::make_shared<ConnectionVault>(std::move(secrets), m_oauth);
  if (!makeTransport) makeTransport = &Connections::transport;
  m_due = std::make_shared<SecretsDue>(m_options.secretsDueFile);
  m_hub = std::make_shared<ConnectionHub>(
      [maker = std::move(makeTransport), vault = m_vault](const ConnectionEntry& entry) { return maker(entry, *vault); });
  m_hub->setOnChange([this] {
    // From the hub's threads: hop to the main thread; dropped if the model is gone.
    QMetaObject::invokeMethod(this, [this] { hubChanged(); }, Qt::QueuedConnection);
  });
  // A session is ended as an errand: a server slow to answer its closing holds neither the
  // next switch, retry or addition nor quitting for longer than the errands' wait. The errand
  // keeps the vault its transport asks for credentials.
  m_hub->setCloser([errands = std::weak_ptr<Errands>(m_errands), vault = m_vault](std::shared_ptr<MCPSession> session,
                                                                                  std::stop_token) {
    if (const std::shared_ptr<Errands> alive = errands.lock()) {
      alive->start([session, vault](std::stop_token stop) { session->close(stop); });
    }
  });
}

Connections::~Connections() {
  m_hub->setOnChange({});
  // Quitting waits a bounded time: a thread still running holds only shared parts.
  m_errands->stopAll(m_options.quitWait);
}

std::expected<std::unique_ptr<MCPTransport>, MCPError> Connections::transport(const ConnectionEntry& entry,
                                                                              ConnectionVault& vault) {
  const std::string command = text::trimWhitespace(entry.command);
  if (!command.empty()) return std::make_unique<StdioTransport>(command);
  const std::optional<std::string> address = ConnectionAddress::url(entry.address);
  if (!address) return std::unexpected(MCPError::unreachable());
  if (entry.auth == ConnectionEntry::kAuthSignIn && !vault.isSignedIn(entry.id)) {
    return std::unexpected(MCPError::unauthorized(""));
  }
  if (entry.auth == ConnectionEntry::kAuthToken && !vault.hasToken(entry.id)) {
    return std::unexpected(MCPError::unauthorized(""));
  }
  static const std::shared_ptr<HTTPSender> sender = std::make_shared<WebSender>();
  const std::string id = entry.id;
  return std::make_unique<HTTPTransport>(*address, sender, [&vault, id](std::stop_token stop) {
    return vault.authorization(id, stop);
  });
}

void Connections::attach(Session& session) {
  m_session = &session;
  QPointer<Connections> self(this);
  QPointer<Session> weakSession(&session);
  session.connectedTools = [self, weakSession]() -> ConnectedTools {
    if (!self || !weakSession) return {};
    const AppSettings& settings = weakSession->settings();
    if (self->antigravityInUse()) return {};
    const std::string assistant = settings.activeAssistant().id;
    ConnectionHub::IDSet ids;
    for (const ConnectionEntry& entry : settings.connectionsFor(assistant)) ids.insert(entry.id);
    self->m_hub->allow(ids, weakSession->settings().activeAssistant().id);
    return {self->m_hub->offered(ids), self->m_hub->promptSection(ids)};
  };
  // The pane follows the list however it changed (here, in the settings or in a reset), and a
  // change of back end to or from one that reaches no connections.
  connect(&session, &Session::settingsChanged, this,
          [this, shown = entries(), antigravity = antigravityInUse()]() mutable {
            std::vector<ConnectionEntry> now = entries();
            const bool nowAntigravity = antigravityInUse();
            if (now == shown && nowAntigravity == antigravity) return;
            shown = std::move(now);
            antigravity = nowAntigravity;
            emit changed();
          });
  sync();
  // What an earlier run could not delete (the record is read by the errand).
  if (!m_options.secretsDueFile.empty()) deleteDueSecrets();
}

bool Connections::antigravityInUse() const {
  // The Antigravity program reaches no connections of ours.
  return m_session && Backends::inUse(m_session->settings(), Edition::personal) == BackendKind::antigravity;
}

std::vector<ConnectionEntry> Connections::entries() const {
  return m_session ? m_session->settings().connections : std::vector<ConnectionEntry>{};
}

ConnectionStatus Connections::status(const std::string& id) const { return m_hub->status(id); }

std::string Connections::rememberedClientID(const std::string& presetID) const {
  if (!m_session) return {};
  const auto& ids = m_session->settings().presetClientIDs;
  const auto found = ids.find(presetID);
  return found == ids.end() ? std::string() : found->second;
}

std::vector<ConnectionEntry> Connections::withShownNames(std::vector<ConnectionEntry> entries) {
  // The model names services by their slug, so two names with one slug would reach one service.
  std::set<std::string> taken;
  for (ConnectionEntry& entry : entries) {
    std::string name = entry.name;
    for (int number = 2; taken.contains(ConnectionNames::slug(name)); ++number) {
      name = entry.name + " (" + std::to_string(number) + ")";
    }
    taken.insert(ConnectionNames::slug(name));
    entry.name = std::move(name);
  }
  return entries;
}

std::string Connections::shownName(const std::string& id) const {
  for (const ConnectionEntry& entry : withShownNames(entries())) {
    if (entry.id == id) return entry.name;
  }
  return {};
}

std::string Connections::redirectAddress() const { return m_oauth->redirectURI(); }

namespace {

struct Refusal {
  std::string text;
  // The keyring did not say no: a write it took but did not answer in time may land later.
  bool mayLand = false;
};

Refusal refusal(const std::string& what, const KeychainError& error) {
  return {keyringRefusedText(what, error), error.isUnanswered() || (!error.isLocked() && !error.isServiceMissing())};
}

// Keeps a new connection's secrets; a refused one leaves nothing behind that the keyring
// answered for, and gives the reason.
std::optional<Refusal> keepSecrets(ConnectionVault& vault, const std::string& id, const std::string& token,
                                   const std::string& clientSecret) {
  if (!token.empty()) {
    if (auto stored = vault.setToken(token, id); !stored) {
      log().warn("The token of a new connection could not be stored: {}", stored.error().detail);
      return refusal("token", stored.error());
    }
  }
  if (!clientSecret.empty()) {
    if (auto stored = vault.setClientSecret(clientSecret, id); !stored) {
      log().warn("The client secret of a new connection could not be stored: {}", stored.error().detail);
      Refusal refused = refusal("client secret", stored.error());
      // The token went in: it may be left behind when this deletion does not answer either.
      if (!vault.forget(id)) refused.mayLand = true;
      return refused;
    }
  }
  return std::nullopt;
}

}  // namespace

std::expected<std::string, std::string> Connections::add(const ConnectionEntry& entry, const std::string& token,
                                                         const std::string& clientSecret) {
  // A secret the keyring refused leaves nothing behind: the sheet stays open with the text.
  if (!token.empty() || !clientSecret.empty()) {
    std::optional<Refusal> refused;
    {
      const auto turn = m_due->turn();
      refused = keepSecrets(*m_vault, entry.id, token, clientSecret);
      if (!refused) m_due->kept(entry.id);
    }
    if (refused) {
      if (refused->mayLand) forgetSecrets(entry.id);
      return std::unexpected(refused->text);
    }
  }
  if (m_session) {
    m_session->updateSettings([entry](AppSettings& settings) {
      settings.connections.push_back(entry);
      settings.giveConnectionToActiveAssistant(entry.id);
      if (!entry.preset.empty() && !entry.clientID.empty()) settings.presetClientIDs[entry.preset] = entry.clientID;
    });
  }
  sync();
  return entry.id;
}

std::stop_source Connections::addLater(const ConnectionEntry& entry, const std::string& token,
                                       const std::string& clientSecret,
                                       std::function<void(std::expected<std::string, std::string>)> done) {
  std::stop_source asker;
  if (token.empty() && clientSecret.empty()) {
    done(add(entry, token, clientSecret));
    return asker;
  }
  // Told once on the main thread: the keyring's answer, or that it did not answer in time.
  // Either way of giving up stops the asker, so the write's errand sees it too. Secrets kept
  // after that, or whose write the keyring never answered, are deleted once it answers.
  auto told = std::make_shared<bool>(false);
  QPointer<Connections> self(this);
  QTimer::singleShot(m_options.keyringWait, this, [told, asker, done]() mutable {
    if (asker.stop_requested() || std::exchange(*told, true)) return;
    asker.request_stop();
    done(std::unexpected(keyringUnansweredText()));
  });
  std::weak_ptr<Errands> errands = m_errands;
  work([vault = m_vault, due = m_due, every = m_options.keyringRetry, errands, self, entry, token, clientSecret,
        told, asker, done](std::stop_token) {
    // On record before the keyring is asked: a write it answers late, even after a quit, is
    // deleted again unless the connection was added.
    due->hold(entry.id);
    std::optional<Refusal> refused;
    {
      const auto turn = due->turn();
      refused = keepSecrets(*vault, entry.id, token, clientSecret);
      if (!refused) due->kept(entry.id);
    }
    const std::shared_ptr<Errands> alive = errands.lock();
    if (asker.stop_requested() || (refused && refused->mayLand)) {
      due->owe(entry.id);
      if (alive) deleteDue(due, vault, alive, every);
    } else if (refused) {
      due->drop(entry.id);
    }
    if (!alive) return;
    alive->unlessStopped([&] {
      QMetaObject::invokeMethod(
          self.data(),
          [self, entry, refused, told, asker, done] {
            if (!self) return;
            if (asker.stop_requested() || std::exchange(*told, true)) {
              if (!refused) self->forgetSecrets(entry.id);
              return;
            }
            if (refused) return done(std::unexpected(refused->text));
            const auto added = self->add(entry, "", "");
            // The connection's secrets are its own now.
            self->m_errands->start([due = self->m_due, id = entry.id](std::stop_token) { due->drop(id); });
            done(added);
          },
          Qt::QueuedConnection);
    });
  });
  return asker;
}

void Connections::forgetSecrets(const std::string& id) {
  // The keyring may wait on its unlock prompt, or never answer: quitting waits for it only as
  // long as it waits for errands. On record first, so a keyring that never answers in this
  // run is asked again at the next start.
  work([vault = m_vault, due = m_due, errands = std::weak_ptr<Errands>(m_errands), every = m_options.keyringRetry,
        id, keeps = m_due->keeps(id)](std::stop_token) {
    const auto turn = due->turn();
    // Kept again since this was asked (the same entry added after all): the items are its own.
    if (due->keeps(id) != keeps) return;
    due->owe(id);
    const auto gone = vault->forget(id);
    if (gone) {
      due->drop(id);
      return;
    }
    log().warn("A connection's secrets could not be deleted yet: {}", gone.error().detail);
    if (gone.error().isLocked()) return due->park(id);
    if (const std::shared_ptr<Errands> alive = errands.lock()) deleteDue(due, vault, alive, every);
  });
}

void Connections::deleteDueSecrets() { deleteDue(m_due, m_vault, m_errands, m_options.keyringRetry); }

bool Connections::endSignIn(const std::string& id) {
  // Tokens the sign-in brings later are dropped: its saving checks the stop under the same lock.
  if (const auto running = m_signInStops.find(id); running != m_signInStops.end()) {
    m_errands->unlessStopped([&] { running->second.request_stop(); });
    m_signInStops.erase(running);
  }
  m_signInStarted.erase(id);
  return m_signingIn.erase(id) > 0;
}

void Connections::remove(const std::string& id) {
  const bool wasSigningIn = endSignIn(id);
  if (m_session) {
    m_session->updateSettings([id](AppSettings& settings) {
      std::erase_if(settings.connections, [&](const ConnectionEntry& entry) { return entry.id == id; });
    });
  }
  // The entry is gone from the settings already, so nothing reads the secrets again.
  forgetSecrets(id);
  const bool wasSignedIn = m_signedIn.erase(id) > 0;
  if (m_messages.erase(id) > 0 || wasSigningIn || wasSignedIn) emit changed();
  sync();
}

void Connections::setEnabled(bool on, const std::string& id) {
  // A connection switched off keeps no failure of its own.
  if (!on && m_messages.erase(id) > 0) emit changed();
  if (m_session) {
    m_session->updateSettings([on, id](AppSettings& settings) {
      for (ConnectionEntry& entry : settings.connections) {
        if (entry.id == id) {
          entry.enabled = on;
          break;
        }
      }
    });
  }
  sync();
}

void Connections::retry(const std::string& id) {
  if (m_messages.erase(id) > 0) emit changed();
  if (std::optional<ConnectionHub::Start> start = m_hub->restart(id)) startConnection(id, std::move(*start));
}

void Connections::signOut(const std::string& id) {
  // The tokens are dropped as the connection's errand, then it tries again without them.
  const bool wasSignedIn = m_signedIn.erase(id) > 0;
  if (m_messages.erase(id) > 0 || wasSignedIn) emit changed();
  QPointer<Connections> self(this);
  startConnection(id, [vault = m_vault, hub = m_hub, errands = std::weak_ptr<Errands>(m_errands), self,
                       id](std::stop_token stop) {
    if (!vault->signOut(id)) log().warn("A connection's sign-in could not be dropped");
    // A keyring that refused keeps the tokens: the menu shows what it holds.
    if (const std::shared_ptr<Errands> alive = errands.lock()) {
      alive->unlessStopped([&] {
        QMetaObject::invokeMethod(self.data(), [self] { if (self) self->readSignIns(); }, Qt::QueuedConnection);
      });
    }
    if (stop.stop_requested()) return;
    if (std::optional<ConnectionHub::Start> start = hub->restart(id, stop)) (*start)(stop);
  });
}

void Connections::signIn(const std::string& id) {
  const auto began = m_options.clock ? m_options.clock() : std::chrono::steady_clock::now();
  // A second press soon after the first (a double click) does not open the browser twice.
  if (const auto started = m_signInStarted.find(id);
      started != m_signInStarted.end() && began - started->second < kSignInRepeat) {
    return;
  }
  const std::vector<ConnectionEntry> all = entries();
  const auto entry = std::find_if(all.begin(), all.end(), [&](const ConnectionEntry& e) { return e.id == id; });
  if (entry == all.end()) return;
  const std::optional<std::string> address = ConnectionAddress::url(entry->address);
  if (!address) return;
  // The browser's answer comes back to one port: a sign-in left waiting in the browser gives
  // way to the one asked for now instead of holding the port for its five minutes.
  for (const std::string& waiting : std::set<std::string>(m_signingIn)) endSignIn(waiting);
  m_signingIn.insert(id);
  m_signInStarted[id] = began;
  m_messages.erase(id);
  emit changed();

  const std::optional<ConnectionPreset> preset = ConnectionPreset::find(entry->preset);
  OAuthSignIn::Request request;
  request.server = *address;
  if (!entry->clientID.empty()) request.clientID = entry->clientID;
  if (preset) {
    request.scopes = preset->scopes;
    request.extra = preset->extra;
  }
  auto opener = m_options.openInBrowser ? m_options.openInBrowser : openWithDesktop;
  // The thread holds shared parts only, never the model itself.
  std::weak_ptr<Errands> errands = m_errands;
  QPointer<Connections> self(this);
  auto work = [errands, self, id, began, request, opener, sender = m_sender, oauth = m_oauth, vault = m_vault,
               hub = m_hub](std::stop_token stop) mutable {
    request.challenge = challenge(sender, request.server, stop);
    request.clientSecret = vault->clientSecret(id);
    // A sign-in page from a server's metadata is opened only when it is safe; otherwise the
    // sign-in is stopped at once instead of waiting for a redirect that cannot come.
    std::stop_source abandon;
    std::stop_callback forward(stop, [&abandon] { abandon.request_stop(); });
    bool unsafePage = false;
    const auto result = oauth->signIn(
        request,
        [&](const std::string& url) {
          if (isSafeSignInPage(url)) {
            opener(url);
          } else {
            unsafePage = true;
            abandon.request_stop();
          }
        },
        abandon.get_token());
    const std::shared_ptr<Errands> alive = errands.lock();
    if (!alive || stop.stop_requested()) return;
    std::optional<std::string> message;
    bool saved = false;
    if (unsafePage) {
      message = unsafeSignInPageText();
    } else if (!result) {
      message = ConnectionMessages::text(result.error());
    } else {
      // Saved only while the connection is still there: removing it stops the sign-in under
      // the same lock, so late tokens never outlive the connection.
      alive->unlessStopped([&] {
        if (stop.stop_requested()) return;
        saved = true;
        if (!vault->save(*result, id)) message = ConnectionMessages::otherSignInFailure();
      });
      if (!saved) return;
      if (!message) hub->reconnect(id, stop);
    }
    alive->unlessStopped([&] {
      if (stop.stop_requested()) return;
      QMetaObject::invokeMethod(
          self.data(), [self, id, began, message] { if (self) self->finishSignIn(id, began, message); },
          Qt::QueuedConnection);
    });
  };
  m_signInStops[id] = m_errands->start(std::move(work));
}

void Connections::finishSignIn(const std::string& id, std::chrono::steady_clock::time_point began,
                               std::optional<std::string> message) {
  // A connection removed meanwhile keeps no message; a sign-in started again is not this one.
  const auto started = m_signInStarted.find(id);
  if (started == m_signInStarted.end() || started->second != began) return;
  m_signInStops.erase(id);
  m_signInStarted.erase(id);
  if (!m_signingIn.contains(id)) return;
  readSignIns();
  if (message) {
    m_messages[id] = *message;
  } else if (m_options.bringToFront) {
    m_options.bringToFront();
  }
  m_signingIn.erase(id);
  emit changed();
}

std::string Connections::challenge(const std::shared_ptr<HTTPSender>& sender, const std::string& address,
                                   std::stop_token stop) {
  HTTPTransport probe(address, sender, {});
  const JSONValue ping = JSONValue::object({{"jsonrpc", "2.0"}, {"id", 0}, {"method", "ping"}});
  const auto reply = probe.send(ping, stop);
  if (!reply && reply.error().code == MCPError::Code::unauthorized) return reply.error().text;
  return {};
}

std::string Connections::unsafeSignInPageText() { return ConnectionMessages::text(OAuthError::unsafePage()); }

std::string Connections::keyringUnansweredText() {
  return "Tovik can't reach your keyring: it did not answer, so the connection wasn't added. Try again once it "
         "answers.";
}

void Connections::sync() {
  const std::vector<ConnectionEntry> list = withShownNames(entries());
  std::set<std::string> live;
  for (const ConnectionEntry& entry : list) live.insert(entry.id);
  m_due->setLive(std::move(live));
  // Before the hub was first given the list there is nothing to take down, so an empty list
  // needs no work.
  if (list.empty() && !m_synced) return;
  m_synced = true;
  // The records follow the list at once, in the order the changes came; only the starts wait.
  for (auto& [id, start] : m_hub->reconcile(list)) startConnection(id, std::move(start));
  // A connection gone or switched off stops its start (or sign-out) under way.
  for (auto it = m_starts.begin(); it != m_starts.end();) {
    const bool on = std::ranges::any_of(list, [&](const ConnectionEntry& e) { return e.id == it->first && e.enabled; });
    if (on) {
      ++it;
      continue;
    }
    it->second.request_stop();
    it = m_starts.erase(it);
  }
  // A connection switched off or removed leaves the hub without a session to close: its
  // status changes all the same.
  QMetaObject::invokeMethod(this, [this] { hubChanged(); }, Qt::QueuedConnection);
}

std::stop_source Connections::work(Job job) { return m_errands->start(std::move(job)); }

void Connections::startConnection(const std::string& id, Job job) {
  if (const auto running = m_starts.find(id); running != m_starts.end()) running->second.request_stop();
  // The errand holds the hub its start runs on.
  m_starts[id] = work([hub = m_hub, job = std::move(job)](std::stop_token stop) { job(stop); });
}

void Connections::readSignIns() {
  if (m_signInReadQueued) {
    m_signInReadAgain = true;
    return;
  }
  std::vector<std::string> ids;
  for (const ConnectionEntry& entry : entries()) {
    if (entry.auth == ConnectionEntry::kAuthSignIn) ids.push_back(entry.id);
  }
  if (ids.empty()) {
    if (m_signedIn.empty()) return;
    m_signedIn.clear();
    emit changed();
    return;
  }
  m_signInReadQueued = true;
  QPointer<Connections> self(this);
  work([vault = m_vault, errands = std::weak_ptr<Errands>(m_errands), self, ids](std::stop_token stop) {
    std::set<std::string> found;
    for (const std::string& id : ids) {
      if (stop.stop_requested()) return;
      if (vault->isSignedIn(id)) found.insert(id);
    }
    const std::shared_ptr<Errands> alive = errands.lock();
    if (!alive) return;
    alive->unlessStopped([&] {
      QMetaObject::invokeMethod(
          self.data(), [self, found = std::move(found)] { if (self) self->signInsRead(found); },
          Qt::QueuedConnection);
    });
  });
}

void Connections::signInsRead(const std::set<std::string>& found) {
  m_signInReadQueued = false;
  // Only the rows still there are kept.
  std::set<std::string> kept;
  for (const ConnectionEntry& entry : entries()) {
    if (found.contains(entry.id)) kept.insert(entry.id);
  }
  if (kept != m_signedIn) {
    m_signedIn = std::move(kept);
    emit changed();
  }
  if (std::exchange(m_signInReadAgain, false)) readSignIns();
}

void Connections::hubChanged() {
  ++m_revision;
  readSignIns();
  emit changed();
  findJiraSite();
}

// ---- Tickets ----

bool Connections::hasJira() const { return m_hub->tool(joined(TicketCards::getters(), kSiteFinders)).has_value(); }

bool Connections::canShowTickets() const { return m_hub->tool(TicketCards::getters()).has_value(); }

std::string Connections::jiraSite() const { return m_session ? m_session->settings().jiraSite : std::string(); }

template <typename Call>
auto Connections::bounded(std::stop_token stop, Call call) {
  // One stop for the caller's, the model's going and the lookup limit.
  std::stop_source both;
  std::stop_callback forward(stop, [&both] { both.request_stop(); });
  std::stop_source watch = m_errands->start(
      [both](std::stop_token ended) mutable {
        std::mutex lock;
        std::condition_variable_any never;
        std::unique_lock guard(lock);
        never.wait(guard, ended, [] { return false; });
        both.request_stop();
      },
      m_options.lookupLimit);
  if (watch.stop_requested()) both.request_stop();  // the model is going
  auto result = call(both.get_token());
  watch.request_stop();
  return result;
}

void Connections::findJiraSite() {
  if (m_siteLookupStarted || !m_session) return;
  if (!text::trimSpacesAndTabs(m_session->settings().jiraSite).empty()) return;
  const std::optional<ConnectionHub::NamedAction> finder = m_hub->tool(kSiteFinders);
  if (!finder) return;
  m_siteLookupStarted = true;
  QPointer<Connections> self(this);
  QPointer<Session> session = m_session;
  const std::string shown = finder->shown;
  std::weak_ptr<Errands> errands = m_errands;
  m_errands->start(
      [errands, self, session, shown, hub = m_hub](std::stop_token stop) {
        const auto reply = hub->runAction(ToolCall{newUUID(), shown, JSONValue::object()}, stop);
        if (!reply || stop.stop_requested()) return;
        const std::optional<std::string> site = JiraSite::detected(*reply);
        if (!site) return;
        const std::shared_ptr<Errands> alive = errands.lock();
        if (!alive) return;
        alive->unlessStopped([&] {
          QMetaObject::invokeMethod(
              self.data(),
              [session, site = *site] {
                // A site the user typed meanwhile is kept.
                if (!session || !text::trimSpacesAndTabs(session->settings().jiraSite).empty()) return;
                session->updateSettings([site](AppSettings& settings) { settings.jiraSite = site; });
              },
              Qt::QueuedConnection);
        });
      },
      m_options.lookupLimit);
}

namespace {

std::optional<std::vector<TicketCard>> searchMine(ConnectionHub& hub, const std::string& site, std::stop_token stop) {
  const std::optional<ConnectionHub::NamedAction> tool = hub.tool(TicketCards::searchers());
  if (!tool) return std::nullopt;
  const std::optional<JSONValue> arguments = TicketCards::searchArguments(&tool->schema, site);
  if (!arguments) return std::nullopt;
  const auto reply = hub.runAction(ToolCall{newUUID(), tool->shown, *arguments}, stop);
  if (!reply) return std::nullopt;
  return TicketCards::parseList(*reply);
}

TicketLookup lookUp(ConnectionHub& hub, const std::string& key, const std::string& site, std::stop_token stop) {
  const std::string noTool = "No connected service can show this ticket.";
  const std::optional<ConnectionHub::NamedAction> tool = hub.tool(TicketCards::getters());
  if (!tool) return TicketLookup::failure(noTool);
  const std::optional<JSONValue> arguments = TicketCards::arguments(&tool->schema, key, site);
  if (!arguments) return TicketLookup::failure(noTool);
  const auto reply = hub.runAction(ToolCall{newUUID(), tool->shown, *arguments}, stop);
  if (!reply) {
    const MCPError* error = std::get_if<MCPError>(&reply.error());
    if (error && error->code == MCPError::Code::unauthorized) {
      return TicketLookup::failure("Jira needs you to sign in again. Do that in Settings \u203A Connections.");
    }
    return TicketLookup::failure(key + " could not be fetched. Open it in Jira instead.");
  }
  if (std::optional<TicketCard> card = TicketCards::parse(*reply, key)) return TicketLookup::ofCard(std::move(*card));
  const std::string trimmed = text::trimWhitespace(*reply);
  if (trimmed.empty()) return TicketLookup::failure("Jira returned nothing for " + key + ".");
  return TicketLookup::ofText(text::visibleControls(text::prefix(trimmed, 1500)));
}

}  // namespace

std::optional<std::vector<TicketCard>> Connections::myTickets(const std::string& site, std::stop_token stop) {
  return bounded(stop, [&](std::stop_token limited) { return searchMine(*m_hub, site, limited); });
}

TicketLookup Connections::ticket(const std::string& key, const std::string& site, std::stop_token stop) {
  return bounded(stop, [&](std::stop_token limited) { return lookUp(*m_hub, key, site, limited); });
}

std::stop_source Connections::lookUpTicket(const std::string& key, std::function<void(TicketLookup)> done) {
  const std::string site = jiraSite();
  return answerLater<TicketLookup>(
      [hub = m_hub, key, site](std::stop_token stop) { return lookUp(*hub, key, site, stop); }, std::move(done));
}

std::stop_source Connections::findMyTickets(std::function<void(std::optional<std::vector<TicketCard>>)> done) {
  const std::string site = jiraSite();
  return answerLater<std::optional<std::vector<TicketCard>>>(
      [hub = m_hub, site](std::stop_token stop) { return searchMine(*hub, site, stop); }, std::move(done));
}

template <typename Result>
std::stop_source Connections::answerLater(std::function<Result(std::stop_token)> work,
                                          std::function<void(Result)> done) {
  QPointer<Connections> self(this);
  std::weak_ptr<Errands> errands = m_errands;
  // The asker's stop is kept apart from the errand's, which the time limit also requests:
  // an answer cut short by the limit is still told (the sheet would wait on it for ever);
  // one the asker no longer wants is not.
  std::stop_source asker;
  (void)m_errands->start(
      [errands, self, asker, work = std::move(work), done = std::move(done)](std::stop_token limited) {
    std::stop_source either;
    const std::stop_callback byLimit(limited, [&either] { either.request_stop(); });
    const std::stop_callback byAsker(asker.get_token(), [&either] { either.request_stop(); });
    Result result = work(either.get_token());
    const std::stop_token asked = asker.get_token();
    const std::shared_ptr<Errands> alive = errands.lock();
    if (!alive || asked.stop_requested()) return;
    // Not at all once the model has begun to go.
    alive->unlessStopped([&] {
      // Looked at again on delivery: a sheet closed while the answer was on its way hears nothing.
      QMetaObject::invokeMethod(
          self.data(), [self, done, result, asked] { if (self && !asked.stop_requested()) done(result); },
          Qt::QueuedConnection);
    });
  },
      m_options.lookupLimit);
  return asker;
}

int Connections::runningErrands() const { return m_errands->running(); }

}  // namespace tovik

#pragma once
// Connections: the app's one model of the user's service connections. It owns the hub (one
// live session per enabled connection), the per-connection secrets and the browser sign-in;
// it changes the connection list only through the session's settings update path, lends the
// active assistant its connection tools, and answers the app's Jira ticket questions.
//
// Main-thread object: every public member is called on the thread that made it. The hub's
// records are brought in line on the main thread, in the order the changes came; each
// connection's start, and each piece of keyring work, runs as an errand of its own, so one
// slow connection or a keyring that does not answer holds no other. Sign-ins and ticket
// lookups run on threads of their own too, and all report back on the main thread.
// Blocking members say so.

#include <QObject>
#include <QPointer>

#include <chrono>
#include <condition_variable>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "Connectors/ConnectionHub.h"
#include "Connectors/ConnectionVault.h"
#include "Connectors/HTTPSender.h"
#include "Connectors/OAuthSignIn.h"
#include "Storage/SecretStore.h"
#include "Storage/SettingsLists.h"
#include "TovikKit/connections/TicketCards.h"

namespace tovik {

class Errands;
class SecretsDue;
class Session;

struct ConnectionsOptions {
  // The loopback port of the sign-in's redirect receiver.
  uint16_t signInPort = 47823;
  // Shows a sign-in address in the browser; the default opens it with the desktop.
  std::function<void(const std::string& url)> openInBrowser;
  // Brings the app to the front after a sign-in; may be empty.
  std::function<void()> bringToFront;
  // The whole time a ticket lookup, ticket search or site lookup may take.
  std::chrono::milliseconds lookupLimit{std::chrono::seconds(30)};
  // How long the model, when it goes, waits for its threads to stop.
  std::chrono::milliseconds quitWait{std::chrono::seconds(1)};
  // How long adding a connection waits for the keyring to keep its secrets.
  std::chrono::milliseconds keyringWait{std::chrono::seconds(10)};
  // The record of connection secrets the keyring has still to delete, kept beside the
  // settings; empty: kept for the run only.
  std::filesystem::path secretsDueFile;
  // How often secrets still to delete are asked for again while the keyring does not answer.
  std::chrono::milliseconds keyringRetry{std::chrono::seconds(5)};
  // The clock a sign-in's press is timed by, against a double click; empty: the steady clock.
  std::function<std::chrono::steady_clock::time_point()> clock;
};

class Connections final : public QObject {
  Q_OBJECT

 public:
  using TransportMaker =
      std::function<std::expected<std::unique_ptr<MCPTransport>, MCPError>(const ConnectionEntry&, ConnectionVault&)>;

  using Options = ConnectionsOptions;

  // `makeTransport` empty: Connections::transport.
  explicit Connections(std::shared_ptr<SecretStore> secrets, TransportMaker makeTransport = {},
                       Options options = Options());
  ~Connections() override;

  // The standard transport of one connection: a local command when it has one, else the web
  // address with the credentials its sign-in way needs. Errors: unreachable (no acceptable
  // address), unauthorized with an empty challenge (credentials missing).
  static std::expected<std::unique_ptr<MCPTransport>, MCPError> transport(const ConnectionEntry& entry,
                                                                          ConnectionVault& vault);

  // Links the model to the session, gives the session its connection tools and starts the
  // first reconciliation. Called once, after the Session exists.
  void attach(Session& session);

  ConnectionHub& hub() { return *m_hub; }
  ConnectionVault& vault() { return *m_vault; }

  // ---- Reading ----
  std::vector<ConnectionEntry> entries() const;
  // The back end in use is the Antigravity program, which reaches none of the connections.
  bool antigravityInUse() const;
  ConnectionStatus status(const std::string& id) const;
  int revision() const { return m_revision; }
  const std::map<std::string, std::string>& messages() const { return m_messages; }
  const std::set<std::string>& signingIn() const { return m_signingIn; }
  // Whether the connection holds the tokens of a browser sign-in, as last read from the keyring
  // off the main thread (false until the first read has answered).
  bool signedIn(const std::string& id) const { return m_signedIn.contains(id); }
  std::string rememberedClientID(const std::string& presetID) const;
  // The name a connection is shown under, to the user and to the model: its own, or, when an
  // earlier connection already goes by that name, the name with " (2)", " (3)"... added.
  std::string shownName(const std::string& id) const;
  // The entries with their shown names, in order.
  static std::vector<ConnectionEntry> withShownNames(std::vector<ConnectionEntry> entries);
  std::string redirectAddress() const;

  // ---- Changing ----
  // Stores the given secrets, adds the entry for the active assistant; returns its id.
  // Errors: the sentence to show when the keyring refused a secret; nothing is added then.
  [[nodiscard]] std::expected<std::string, std::string> add(const ConnectionEntry& entry, const std::string& token,
                                                            const std::string& clientSecret);
  // `add` with the secrets kept off the main thread; `done` gets the id or the sentence to
  // show on the main thread, unless the model is gone by then. A keyring that does not answer
  // within Options::keyringWait is said to have not answered, and adds nothing then or later.
  // The returned source gives up the addition (the sheet was cancelled): `done` is not called,
  // and secrets the keyring keeps late are deleted, once it answers.
  std::stop_source addLater(const ConnectionEntry& entry, const std::string& token, const std::string& clientSecret,
                            std::function<void(std::expected<std::string, std::string>)> done);
  void remove(const std::string& id);
  void setEnabled(bool on, const std::string& id);
  void retry(const std::string& id);
  void signIn(const std::string& id);
  void signOut(const std::string& id);

  // ---- Tickets ----
  bool hasJira() const;
  bool canShowTickets() const;
  // Finds and stores the Jira site while the settings hold none; at most one lookup per run.
  void findJiraSite();
  // The user's open tickets, or none when no search can be made, it failed, or it was
  // stopped (by `stop`, by the model going, or after Options::lookupLimit). Blocks on the
  // service: call it off the main thread (`site` read on the main thread with jiraSite()).
  std::optional<std::vector<TicketCard>> myTickets(const std::string& site, std::stop_token stop = {});
  // One ticket by key, stopped like `myTickets`. Blocks on the service: call it off the
  // main thread.
  TicketLookup ticket(const std::string& key, const std::string& site, std::stop_token stop = {});
  // The settings' Jira site as stored (empty without a session).
  std::string jiraSite() const;
  // `ticket` on a thread of its own; `done` is called on the main thread unless the model
  // is gone by then, also when the lookup limit ended it (with the failure sentence). The
  // returned source stops the lookup (a sheet closed early); `done` is then not called.
  std::stop_source lookUpTicket(const std::string& key, std::function<void(TicketLookup)> done);
  // `myTickets` on a thread of its own, holding only shared parts, called back like
  // `lookUpTicket`.
  std::stop_source findMyTickets(std::function<void(std::optional<std::vector<TicketCard>>)> done);
  // Threads of sign-ins and lookups still running (finished ones are let go at once).
  int runningErrands() const;

  // The sentence for a sign-in address that is not safe to open.
  static std::string unsafeSignInPageText();
  // The sentence for a connection not added because the keyring did not answer.
  static std::string keyringUnansweredText();

 signals:
  // The revision, messages or sign-ins changed, or antigravityInUse().
  void changed();

 private:
  using Job = std::function<void(std::stop_token)>;
  void sync();
  // Runs `job` as one of the errands the connections stop and wait for as they end; returns its stop.
  std::stop_source work(Job job);
  // Runs `job` as the one start (or sign-out and start) of connection `id`: a start of it
  // still under way is stopped, as is one of a connection gone or switched off.
  void startConnection(const std::string& id, Job job);
  void hubChanged();
  // Reads off the main thread which sign-in connections hold tokens; `changed` when that moved.
  void readSignIns();
  void signInsRead(const std::set<std::string>& found);
  // Deletes a connection's secrets as an errand; while the keyring does not answer they stay
  // due, and are deleted once it answers, in this run or the next.
  void forgetSecrets(const std::string& id);
  // Deletes, as an errand of its own, whatever is due and ready.
  void deleteDueSecrets();
  // The end of the sign-in of `id` that began at `began`; one started again since is left alone.
  void finishSignIn(const std::string& id, std::chrono::steady_clock::time_point began,
                    std::optional<std::string> message);
  // Stops the sign-in of `id` under way, if any; whether there was one.
  bool endSignIn(const std::string& id);
  static std::string challenge(const std::shared_ptr<HTTPSender>& sender, const std::string& address,
                               std::stop_token stop);
  // Runs `call` with a stop that also follows the model's going and the lookup limit.
  template <typename Call>
  auto bounded(std::stop_token stop, Call call);
  // Runs `work` as an errand under the lookup limit and hands its result to `done` on the
  // main thread, also when the limit cut it short; not after the returned source's stop
  // or once the model goes.
  template <typename Result>
  std::stop_source answerLater(std::function<Result(std::stop_token)> work, std::function<void(Result)> done);

  const Options m_options;
  std::shared_ptr<HTTPSender> m_sender;  // shared by every web transport and the probe
  std::shared_ptr<OAuthSignIn> m_oauth;
  // Shared with the threads of sign-ins and lookups, which may outlive the model briefly.
  std::shared_ptr<ConnectionVault> m_vault;
  std::shared_ptr<ConnectionHub> m_hub;
  QPointer<Session> m_session;
  int m_revision = 0;
  std::map<std::string, std::string> m_messages;
  std::set<std::string> m_signingIn;
  std::set<std::string> m_signedIn;
  // A read of the sign-ins is queued; another was asked for meanwhile.
  bool m_signInReadQueued = false;
  bool m_signInReadAgain = false;
  bool m_siteLookupStarted = false;

  // Whether the hub was ever given the connections: until then an empty list needs no work.
  bool m_synced = false;
  // The stop of each connection's start under way.
  std::map<std::string, std::stop_source> m_starts;

  std::shared_ptr<Errands> m_errands;
  // Shared with the errands that write the keyring.
  std::shared_ptr<SecretsDue> m_due;
  // The stop of each connection's browser sign-in, so that removing it ends the sign-in.
  std::map<std::string, std::stop_source> m_signInStops;
  // When each sign-in under way began; a press again within kSignInRepeat is ignored.
  std::map<std::string, std::chrono::steady_clock::time_point> m_signInStarted;
  static constexpr std::chrono::seconds kSignInRepeat{2};
};

}  // namespace tovik

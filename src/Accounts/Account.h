#pragma once
// Account: the user's account with the account service: who is signed in, whether a one-time
// code is awaited, the last problem to show, whether a request runs, and the memory storage
// figures. Signs in by e-mail code or sign-in link, keeps the session in the secret store,
// renews the access token shortly before it runs out, signs out and deletes the account.
//
// Thread-safe: state sits behind one lock that is never held across a request. Operations
// block while their requests run, so call them off the main thread. Only one renewal of the
// access token runs at a time; callers that need the token meanwhile wait for it and share its
// outcome (parallel renewals with a rotating refresh token would sign the user out).

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "Accounts/AccountProblem.h"
#include "Accounts/AccountService.h"
#include "Accounts/AccountSession.h"
#include "AssistantCore/JSONValue.h"
#include "Storage/SecretStore.h"

namespace tovik {

class Account {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  // The observable state, read as one consistent snapshot.
  struct State {
    std::optional<AccountSession> session;
    std::optional<int64_t> storageUsed;
    std::optional<int64_t> storageRoom;
    std::optional<std::string> awaitingCode;
    std::optional<std::string> problem;
    bool busy = false;

    bool isSignedIn() const { return session.has_value(); }
    // True at 90 % use or more; false while either figure is unknown or the room is below 1.
    bool storageNearlyFull() const;
    bool operator==(const State&) const = default;
  };

  static constexpr std::string_view secretName = "account-session";
  static bool isLinkScheme(std::string_view lowerCaseScheme) {
    return lowerCaseScheme == "tovik" || lowerCaseScheme == "crestwarden";
  }

  // Restores the kept session from `secrets` (an unreadable text is left untouched).
  // `signedOutMark` (empty: none) is the file that says a sign-out is not yet undone in
  // `secrets`: it is written before the session's removal and deleted once the removal, or
  // the next sign-in's write, lands. While it is there the kept session is removed, never
  // restored, so a keyring that did not take the removal cannot sign the user back in.
  // Requires: `web` and `secrets` are not null.
  Account(AccountService service, std::shared_ptr<AccountSending> web, std::shared_ptr<SecretStore> secrets,
          Clock now = [] { return std::chrono::system_clock::now(); }, std::filesystem::path signedOutMark = {});

  State state() const;
  // Reads the kept session again (the keyring was locked at first); a session already in
  // force stays, and an unreadable or absent one changes nothing.
  void reloadKept();
  bool isSignedIn() const { return state().isSignedIn(); }
  // Called after each change of the state, outside the lock, on the thread that changed it.
  void setObserver(std::function<void()> observer);
  // Called, outside the lock and on the thread that asked, when the secret store did not take
  // a sign-out's removal and was not locked (it did not answer, say): the caller may then run
  // finishSignOut off the main thread.
  void setOnSignOutUnfinished(std::function<void()> unfinished);
  // True while a sign-out's removal the store did not take waits to be asked again.
  bool signOutUnfinished() const;
  // Asks the store again, every `every`, to remove the session a sign-out left in it, until
  // the removal lands, the store is locked (asking again would prompt again; the mark keeps
  // it for the next start), a sign-in comes, or `stop`. Blocks; one caller at a time does the
  // asking, any other returns at once.
  void finishSignOut(std::stop_token stop, std::chrono::milliseconds every);

  void sendCode(std::string_view address);
  void signIn(std::string_view code);
  void signIn(std::string_view appleToken, std::string_view nonce, std::optional<std::string> code);
  // True when `link` is a sign-in link, whatever came of it.
  bool signInWithLink(std::string_view link);
  void startOver();
  void loadRoom();
  void signOut();
  void signInWasRefused();
  void deleteAccount();
  void report(std::string text);
  // Ends every request in flight and refuses later ones (quitting); the state stays.
  void stop() { m_stop.request_stop(); }

  // The access token, renewed first when it runs out within 60 seconds.
  [[nodiscard]] std::expected<std::string, AccountProblem> token();
  std::optional<std::string> currentToken();

  // The request path under the service's address; fails only with an AccountProblem.
  [[nodiscard]] std::expected<JSONValue, AccountProblem> call(std::string_view path, std::string_view method,
                                                              const JSONValue* body,
                                                              const std::optional<std::string>& token);

 private:
  template <class F>
  void change(F&& edit);
  // As above, with `beforeTelling` run after the edit and before the observer hears of it.
  template <class F, class G>
  void change(F&& edit, G&& beforeTelling);
  void attempt(const std::function<std::expected<void, AccountProblem>()>& work);
  // Stores the session of a sign-in or, with `renewing` (the refresh token renewed), of a
  // renewal, which is dropped when that session is no longer the current one.
  [[nodiscard]] std::expected<void, AccountProblem> keep(const JSONValue& reply, std::optional<std::string> email,
                                                         std::optional<std::string> renewing = std::nullopt);
  void forgetSession(std::optional<std::string> problem, bool setProblem);
  // Brings the secret store up to the session as it stands now. One write runs at a time;
  // a change made during it is written by that same writer after it, so the store always
  // ends with the latest session whatever order threads finish in.
  void storeSession();
  // Whether the sign-out mark is on disk (any entry there that is not plainly the mark counts).
  bool signOutMarked() const;
  // Makes the mark match `signedOut`; false when it could not be written.
  bool markSignedOut(bool signedOut);
  [[nodiscard]] std::expected<void, AccountProblem> signInWork(std::string email, std::string digits);

  const AccountService m_service;
  const std::shared_ptr<AccountSending> m_web;
  const std::shared_ptr<SecretStore> m_secrets;
  const Clock m_now;
  const std::filesystem::path m_signedOutMark;
  std::stop_source m_stop;

  mutable std::mutex m_mutex;
  // Guarded by m_mutex:
  State m_state;
  std::function<void()> m_observer;
  bool m_storeWanted = false;  // the session changed since the secret store was written
  bool m_storing = false;      // a thread is writing the secret store
  bool m_removalOwed = false;  // the store did not take the last removal, and was not locked
  bool m_finishing = false;    // a thread is in finishSignOut
  std::function<void()> m_onSignOutUnfinished;
  std::condition_variable_any m_wake;  // ends finishSignOut's pause

  // Serialises renewals; held across the renewal request on purpose.
  std::mutex m_renewMutex;
  // Guarded by m_renewMutex: how many renewals have ended, and the last one's failure.
  uint64_t m_renewals = 0;
  std::optional<AccountProblem> m_lastRenewalFailure;
};

}  // namespace tovik

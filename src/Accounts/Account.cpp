/*
 * Keeps one account session: it is obtained with an emailed code, a sign-in link or an Apple
 * token, renewed shortly before it ends, and kept in the secret store between runs. User actions
 * mostly run through attempt(), which shows progress and problems in the state; requests go
 * through call(), and replies with a session through keep(). m_mutex guards the state, and
 * change() edits it and then tells the observer with the lock released. storeSession() brings the
 * secret store in line with the state, while a mark on disk lets a sign-out be finished at the
 * next start.
 */
#include "Account.h"

#include <algorithm>
#include <memory>
#include <system_error>

#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "AssistantCore/AtomicFile.h"
#include "AssistantCore/Log.h"
#include "AssistantCore/Text.h"
#include "Net/URLParts.h"

namespace tovik {

namespace {

// Shown when a reply that should carry a session lacks a token or the user's id; see keep().
const char* kNotUnderstood = "The account service answered in a way the app does not understand.";
const char* kSignedOut = "You have been signed out. Sign in again.";

bool matchesEmailRule(const std::string& address) {
  UErrorCode status = U_ZERO_ERROR;
  static const std::unique_ptr<icu::RegexPattern> pattern(
      icu::RegexPattern::compile(icu::UnicodeString::fromUTF8("^[^@\\s]+@[^@\\s]+\\.[^@\\s]+$"), 0, status));
  if (!pattern) return false;
  std::unique_ptr<icu::RegexMatcher> m(pattern->matcher(icu::UnicodeString::fromUTF8(address), status));
  return U_SUCCESS(status) && m->matches(status) && U_SUCCESS(status);
}

// The sign-out mark's text, and the most of a file in its place that is read.
const char* kSignedOutText = "{\"signedOut\":true}";
// A longer file is not read in full, but signOutMarked() still takes it for a mark.
constexpr uintmax_t kLargestMark = 4096;

// Token lifetimes are clamped to this: a longer stated one would only postpone renewing past
// the real end, and a huge one would overflow the clock.
constexpr double kLongestLifetime = 24 * 3600;

// The whole part of `number` when it fits a signed 64-bit integer; none otherwise.
std::optional<int64_t> wholeNumber(double number) {
  // 2^63 is exact as a double; every double below it (and at or above -2^63) converts.
  constexpr double kLimit = 9223372036854775808.0;
  // Written as a negated range so that NaN, which fails every comparison, is refused as well. 12.9
  // gives 12, and 2^63 itself gives none because the largest result is one less.
  if (!(number >= -kLimit && number < kLimit)) return std::nullopt;
  return static_cast<int64_t>(number);
}

// Wider than the ASCII digits: characters with a numeric value in Unicode, such as "½" or "٣",
// count too.
bool isNumberCharacter(UChar32 c) { return u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE; }

// The characters of `text` that are numbers, in order.
std::string numbersOnly(std::string_view text) {
  std::string out;
  for (const auto& ch : text::characters(text)) {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(ch);
    // An entry of several code points, such as a digit with a combining mark, is left out. What is
    // kept stays as typed and is not turned into ASCII: "12-34 5" gives "12345".
    if (u.countChar32() == 1 && isNumberCharacter(u.char32At(0))) out += ch;
  }
  return out;
}

struct Link {
  std::string scheme;
  std::string host;
  std::optional<std::vector<std::pair<std::string, std::string>>> query;
};

// Splits an address into components without resolving it against anything.
std::optional<Link> splitLink(std::string_view url) {
  // The scheme ends at the first colon; text without one, or starting with one, is no link.
  size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  Link link;
  link.scheme = text::lowercased(url.substr(0, colon));
  for (char c : link.scheme)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return std::nullopt;
  std::string_view rest = url.substr(colon + 1);
  // The fragment goes first, so that a "?" inside it is not taken for the start of the query.
  size_t hash = rest.find('#');
  if (hash != std::string_view::npos) rest = rest.substr(0, hash);
  std::string_view queryText;
  bool hasQuery = false;
  if (size_t q = rest.find('?'); q != std::string_view::npos) {
    queryText = rest.substr(q + 1);
    rest = rest.substr(0, q);
    hasQuery = true;
  }
  if (rest.starts_with("//")) {
    std::string_view authority = rest.substr(2);
    authority = authority.substr(0, authority.find('/'));
    if (size_t at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
    if (size_t port = authority.find(':'); port != std::string_view::npos) authority = authority.substr(0, port);
    link.host = text::lowercased(net::percentDecodeLeniently(authority));
  }
  if (hasQuery) {
    std::vector<std::pair<std::string, std::string>> items;
    if (!queryText.empty()) {
      // Split first and decoded after, so an encoded "&" or "=" stays part of its value. Only the
      // first "=" divides: "a=b=c" is the name "a" with the value "b=c", and a part without "="
      // has an empty value.
      for (const auto& part : text::split(queryText, '&')) {
        size_t eq = part.find('=');
        if (eq == std::string::npos) {
          items.emplace_back(net::percentDecodeLeniently(part), "");
        } else {
          items.emplace_back(net::percentDecodeLeniently(part.substr(0, eq)), net::percentDecodeLeniently(part.substr(eq + 1)));
        }
      }
    }
    link.query = std::move(items);
  }
  return link;
}

}  // namespace

// True from nine tenths up: 90 of 100 gives 900 >= 900, while 89 of 100 gives 890 and is false.
// Unknown figures, or a room below 1, are never nearly full.
bool Account::State::storageNearlyFull() const {
  if (!storageUsed || !storageRoom || *storageRoom < 1) return false;
  // Wide enough that no stated figure overflows.
  return static_cast<__int128>(*storageUsed) * 10 >= static_cast<__int128>(*storageRoom) * 9;
}

Account::Account(AccountService service, std::shared_ptr<AccountSending> web, std::shared_ptr<SecretStore> secrets,
                 Clock now, std::filesystem::path signedOutMark)
    : m_service(std::move(service)),
      m_web(std::move(web)),
      m_secrets(std::move(secrets)),
      m_now(std::move(now)),
      m_signedOutMark(std::move(signedOutMark)) {
  if (signOutMarked()) {
    // A sign-out the keyring did not take last time: finish it instead of reading the session.
    log().info("A sign-out is still to be finished in the secret store");
    // The state holds no session yet, so this takes the removal path. The mark goes only once the
    // removal has succeeded.
    storeSession();
    return;
  }
  auto kept = m_secrets->secret(secretName);
  if (kept && *kept) {
    // A kept text that does not parse leaves the account signed out, without a problem shown.
    if (auto session = AccountSession::fromJSON(**kept)) m_state.session = *session;
  }
}

// Reads the secret store again, for a session that could not be had at construction. With a mark
// in place it tries the owed removal instead, unless someone has signed in since: storing then
// belongs to that session.
void Account::reloadKept() {
  if (signOutMarked()) {
    if (!state().session) storeSession();
    return;
  }
  auto kept = m_secrets->secret(secretName);
  if (!kept || !*kept) return;
  auto session = AccountSession::fromJSON(**kept);
  if (!session) return;
  change([&](State& s) {
    // Checked again under the lock, because a sign-in may have landed while the store was being
    // read, and the newer session must win.
    if (!s.session) s.session = *session;
  });
}

// The callback runs on the thread that was storing, without the lock, and again for each further
// removal that fails.
void Account::setOnSignOutUnfinished(std::function<void()> unfinished) {
  std::lock_guard lock(m_mutex);
  m_onSignOutUnfinished = std::move(unfinished);
}

bool Account::signOutUnfinished() const {
  std::lock_guard lock(m_mutex);
  return m_removalOwed;
}

// Blocks the caller and tries the owed removal again after each pause of `every`, the first one
// included. It ends when nothing is owed, someone signs in, the account quits or `stop` is
// requested.
void Account::finishSignOut(std::stop_token stop, std::chrono::milliseconds every) {
  {
    std::lock_guard lock(m_mutex);
    // One thread retries at a time; a second caller returns at once.
    if (m_finishing) return;
    m_finishing = true;
  }
  // Quitting ends the pause too.
  std::stop_callback quitting(m_stop.get_token(), [this] { m_wake.notify_all(); });
  std::unique_lock lock(m_mutex);
  const auto done = [&] { return !m_removalOwed || m_state.session || m_stop.stop_requested(); };
  while (!m_wake.wait_for(lock, stop, every, done) && !stop.stop_requested()) {
    // Released for the attempt, since storeSession() takes the same lock and may spend long in the
    // secret store.
    lock.unlock();
    storeSession();
    lock.lock();
  }
  m_finishing = false;
}

// Gives a copy, so the caller reads one consistent moment. Two calls may see different ones, which
// is why methods that need several fields, or the session twice, take it once.
Account::State Account::state() const {
  std::lock_guard lock(m_mutex);
  return m_state;
}

void Account::setObserver(std::function<void()> observer) {
  std::lock_guard lock(m_mutex);
  m_observer = std::move(observer);
}

template <class F>
void Account::change(F&& edit) {
  change(std::forward<F>(edit), [] {});
}

// Runs `edit` under the lock, then `beforeTelling` and the observer without it, all on the calling
// thread. `edit` must therefore not call state() or change(), while the observer may.
// `beforeTelling` runs even when the edit changed nothing.
template <class F, class G>
void Account::change(F&& edit, G&& beforeTelling) {
  std::function<void()> observer;
  {
    std::lock_guard lock(m_mutex);
    State before = m_state;
    edit(m_state);
    // An equal value is no change.
    if (before != m_state) observer = m_observer;
  }
  beforeTelling();
  if (observer) observer();
}

// Sends one request and sorts the answer. Kind::failed matters to callers: sendCode() and the
// sign-ins replace it with their own wording, and token() ends the session on it, so trouble on
// the way or at the service must not come back as a plain refusal.
std::expected<JSONValue, AccountProblem> Account::call(std::string_view path, std::string_view method,
                                                       const JSONValue* body, const std::optional<std::string>& token) {
  std::string base = m_service.url;
  // The path is joined as text, so a base with a query would swallow it. A path with a scheme or a
  // leading slash is refused, which keeps the request under the configured address.
  if (base.find_first_of("?#") != std::string::npos || path.find("://") != std::string_view::npos || path.starts_with("/"))
    return std::unexpected(AccountProblem::failed("Bad address."));
  if (!base.ends_with("/")) base += "/";
  AccountRequest request;
  request.url = base + std::string(path);
  request.method = std::string(method);
  // Without a user's token the service key stands in as the bearer, as for the requests that sign
  // in.
  request.headers = {{"apikey", m_service.key}, {"Authorization", "Bearer " + (token ? *token : m_service.key)}};
  if (body && method != "GET") {
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = body->serialized();
  }
  if (m_stop.stop_requested()) return std::unexpected(AccountProblem::unreached(-999));
  auto sent = m_web->send(request, m_stop.get_token());
  if (!sent) {
    log().info("Account request to {} failed with transport code {}", path, sent.error().code);
    return std::unexpected(AccountProblem::unreached(sent.error().code));
  }
  auto [status, bytes] = std::move(*sent);
  JSONValue reply;
  // A body that does not parse leaves `reply` at its default. The status still decides below, so a
  // 2xx answer succeeds even then, and callers check for the fields they need.
  if (auto parsed = JSONValue::parse(text::validUTF8(bytes))) reply = std::move(*parsed);

  if (status == 429) return std::unexpected(AccountProblem::tooSoon());
  // Server errors normally become "unavailable". Two cases keep the service's own words: a
  // function that sent a message, and a code that could not be sent, which sendCode() reports as
  // not sent.
  if (status >= 500) {
    if (path.starts_with("functions/")) {
      if (auto message = reply.string("message")) return std::unexpected(AccountProblem::failed(*message));
    }
    auto code = reply.string("error_code");
    auto msg = reply.string("msg");
    if (code == "unexpected_failure" && msg && msg->find("sending") != std::string::npos)
      return std::unexpected(AccountProblem::failed(*msg));
    return std::unexpected(AccountProblem::unavailable(status));
  }
  if (status >= 200 && status <= 299) return reply;
  // The service words its refusals under different names; the first one present is shown, and the
  // status number only when there is none.
  for (const char* key : {"msg", "error_description", "message"}) {
    if (auto text = reply.string(key)) return std::unexpected(AccountProblem::failed(*text));
  }
  return std::unexpected(
      AccountProblem::failed("The account service refused that (" + std::to_string(status) + ")."));
}

// Wraps a user action: busy goes on and the old problem off, the work runs on the calling thread
// without the lock, and then its error and the end of busy arrive in one change. An observer never
// sees the work ended with its problem still to come.
void Account::attempt(const std::function<std::expected<void, AccountProblem>()>& work) {
  change([](State& s) {
    s.busy = true;
    s.problem.reset();
  });
  auto result = work();
  change([&](State& s) {
    if (!result) s.problem = result.error().message();
    s.busy = false;
  });
}

// Turns a reply into the session and stores it. `email` is used when the reply names none;
// `renewing` is the refresh token a renewal was sent with, and is absent for a sign-in, which
// replaces whatever session is there.
std::expected<void, AccountProblem> Account::keep(const JSONValue& reply, std::optional<std::string> email,
                                                  std::optional<std::string> renewing) {
  auto access = reply.string("access_token");
  auto refresh = reply.string("refresh_token");
  const JSONValue* user = reply.get("user");
  auto id = user ? user->string("id") : std::nullopt;
  if (!access || !refresh || !id) return std::unexpected(AccountProblem::failed(kNotUnderstood));
  double lifetime = 3600;
  if (auto* e = reply.get("expires_in"); e && e->doubleValue()) lifetime = *e->doubleValue();
  // Also catches NaN, which is not >= 0. With the cap below, -5 becomes 0, 3600 stays an hour and
  // 1e300 becomes a day; without a stated lifetime an hour is assumed.
  if (!(lifetime >= 0)) lifetime = 0;
  lifetime = std::min(lifetime, kLongestLifetime);
  AccountSession session;
  session.userID = *id;
  session.accessToken = *access;
  session.refreshToken = *refresh;
  session.expires = m_now() + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                  std::chrono::duration<double>(lifetime));
  if (auto mail = user->string("email")) {
    session.email = *mail;
  } else if (email) {
    session.email = *email;
  } else {
    // Read here and not in the edit below, which runs with the lock held.
    auto current = state().session;
    session.email = current ? current->email : "";
  }
  bool kept = true;
  change(
      [&](State& s) {
        // A renewal never brings back a session that was signed out while it ran.
        kept = !renewing || (s.session && s.session->refreshToken == *renewing);
        if (kept) s.session = session;
      },
      // Kept before anyone hears of it: the first sign-in's relaunch ends the process at once.
      [&] {
        if (kept) storeSession();
      });
  // A renewal that lost to a sign-out, or to another session, leaves the state as it was, and its
  // tokens are dropped.
  if (!kept) return std::unexpected(AccountProblem::failed("Not signed in."));
  return {};
}

// Lets one thread at a time write, and always the newest state. If A is storing when B signs out,
// B only sets m_storeWanted and returns, and A goes round again and removes the session. A caller
// may thus return before its change is stored.
void Account::storeSession() {
  {
    std::lock_guard lock(m_mutex);
    m_storeWanted = true;
    if (m_storing) return;  // the thread writing now writes this change too, after its own
    m_storing = true;
  }
  while (true) {
    std::optional<AccountSession> session;
    {
      std::lock_guard lock(m_mutex);
      // Checked and m_storing cleared under one lock, so a request cannot slip in between and be
      // left unwritten.
      if (!m_storeWanted) {
        m_storing = false;
        return;
      }
      m_storeWanted = false;
      // Taken at the time of writing, not when the store was asked for, so changes that came in
      // quick succession end in one write of the last.
      session = m_state.session;
    }
    // Marked first: a removal the keyring does not take is finished at the next start.
    if (!session && !markSignedOut(true)) {
      log().warn("The sign-out could not be marked on disk");
    }
    auto stored = session ? m_secrets->setSecret(session->json(), secretName)
                          : m_secrets->setSecret(std::nullopt, secretName);
    if (!stored) {
      // A session kept only in memory stays in force for this run; a mark stays until a
      // write lands.
      log().warn("The account session could not be {} the secret store ({} {})", session ? "kept in" : "removed from",
                 stored.error().domain, stored.error().status);
      // Copied under the lock and called after it. m_storing is still set then, so a
      // storeSession() from inside the callback only asks for another round of this loop.
      std::function<void()> unfinished;
      {
        std::lock_guard lock(m_mutex);
        // A locked store is not asked again in this run: that would prompt again.
        m_removalOwed = !session && !stored.error().isLocked();
        if (m_removalOwed) unfinished = m_onSignOutUnfinished;
      }
      if (unfinished) unfinished();
    } else {
      bool later;
      {
        std::lock_guard lock(m_mutex);
        // A stored session removes the mark as well; left behind, it would have the next start
        // throw that session away.
        later = m_storeWanted;
        m_removalOwed = false;
      }
      // A later change writes again and settles the mark itself.
      if (!later) (void)markSignedOut(false);
    }
  }
}

// Only the file's presence counts, not its text. An empty path means no marks are kept, and a file
// that does not exist is the only other "no".
bool Account::signOutMarked() const {
  if (m_signedOutMark.empty()) return false;
  auto read = readRegularFile(m_signedOutMark, kLargestMark);
  if (read) return true;
  if (read.error() == std::errc::no_such_file_or_directory) return false;
  // Whatever is in its place (unreadable, too big, not a file) is not taken for "signed in".
  log().warn("The sign-out mark could not be read: {}", read.error().message());
  return true;
}

// Returns whether the mark is now as asked. Without a path there is nothing to do, which counts as
// done; removing a mark that is not there is no error either.
bool Account::markSignedOut(bool signedOut) {
  if (m_signedOutMark.empty()) return true;
  if (signedOut) {
    auto written = writeFileAtomically(m_signedOutMark, kSignedOutText);
    if (!written) log().warn("The sign-out mark could not be written: {}", written.error().message());
    return written.has_value();
  }
  std::error_code failed;
  std::filesystem::remove(m_signedOutMark, failed);
  if (failed) log().warn("The sign-out mark could not be removed: {}", failed.message());
  return !failed;
}

// `setProblem` tells "leave the problem alone" from "clear it". token() and deleteAccount() leave
// it, because their result reaches the user through the caller.
void Account::forgetSession(std::optional<std::string> problem, bool setProblem) {
  change([&](State& s) {
    s.session.reset();
    s.awaitingCode.reset();
    if (setProblem) s.problem = problem;
  });
  storeSession();
}

void Account::sendCode(std::string_view typed) {
  std::string address = text::lowercased(text::trimWhitespace(typed));
  attempt([&]() -> std::expected<void, AccountProblem> {
    // Checked inside attempt(), so a bad address shows as a problem like any other, and no request
    // is sent.
    if (!matchesEmailRule(address)) return std::unexpected(AccountProblem::badEmail());
    JSONValue body = JSONValue::object({{"email", address}, {"create_user", true}});
    auto reply = call("auth/v1/otp", "POST", &body, std::nullopt);
    if (!reply) {
      if (reply.error().kind == AccountProblem::Kind::failed) return std::unexpected(AccountProblem::notSent(address));
      return std::unexpected(reply.error());
    }
    // Set only once the service has taken the request; after a failure an earlier awaited address
    // stays.
    change([&](State& s) { s.awaitingCode = address; });
    return {};
  });
}

std::expected<void, AccountProblem> Account::signInWork(std::string email, std::string digits) {
  JSONValue body = JSONValue::object({{"type", "email"}, {"email", email}, {"token", digits}});
  auto reply = call("auth/v1/verify", "POST", &body, std::nullopt);
  if (!reply) {
    // A refusal here is told as a wrong code. awaitingCode stays set, so the user can type the
    // code again without asking for a new one.
    if (reply.error().kind == AccountProblem::Kind::failed) return std::unexpected(AccountProblem::badCode());
    return std::unexpected(reply.error());
  }
  if (auto kept = keep(*reply, email); !kept) return kept;
  // Cleared after the session is in place, so an observer never sees a state with neither a
  // session nor an awaited code in between.
  change([](State& s) { s.awaitingCode.reset(); });
  return {};
}

void Account::signIn(std::string_view code) {
  auto email = state().awaitingCode;
  // Without an awaited address there is nothing to check the code against, and the call does
  // nothing.
  if (!email) return;
  // Lets a code be typed or pasted with gaps: "123 456" is sent as "123456".
  std::string digits = numbersOnly(code);
  attempt([&] { return signInWork(*email, digits); });
}

void Account::signIn(std::string_view appleToken, std::string_view nonce, std::optional<std::string> code) {
  attempt([&]() -> std::expected<void, AccountProblem> {
    JSONValue body =
        JSONValue::object({{"provider", "apple"}, {"id_token", std::string(appleToken)}, {"nonce", std::string(nonce)}});
    auto reply = call("auth/v1/token?grant_type=id_token", "POST", &body, std::nullopt);
    if (!reply) {
      if (reply.error().kind == AccountProblem::Kind::failed)
        return std::unexpected(AccountProblem::failed("Signing in with Apple did not work (" + reply.error().text +
                                                      "). Use your email address instead."));
      return std::unexpected(reply.error());
    }
    if (auto kept = keep(*reply, std::nullopt); !kept) return kept;
    change([](State& s) { s.awaitingCode.reset(); });
    // An extra after the sign-in has succeeded: whether this request works, or a token can be had
    // at all, does not change the result.
    if (code) {
      auto t = token();
      if (!t) return {};
      JSONValue link = JSONValue::object({{"code", *code}});
      (void)call("functions/v1/apple-link", "POST", &link, *t);
    }
    return {};
  });
}

// Gives an access token with more than a minute left, renewing it over the network when needed, so
// it may block. With 61 seconds left the kept token is returned; with exactly 60 a renewal is
// sent. m_mutex is not held during the request.
std::expected<std::string, AccountProblem> Account::token() {
  auto fresh = [&]() -> std::optional<std::expected<std::string, AccountProblem>> {
    auto session = state().session;
    if (!session) return std::unexpected(AccountProblem::failed("Not signed in."));
    if (session->expires - m_now() > std::chrono::seconds(60)) return session->accessToken;
    return std::nullopt;
  };
  if (auto answer = fresh()) return *answer;

  uint64_t seen;
  {
    std::lock_guard lock(m_renewMutex);
    seen = m_renewals;
  }
  // Held across the whole request, so renewals run one after another.
  std::lock_guard renewing(m_renewMutex);
  if (m_renewals != seen) {
    // A renewal ended while we waited: share its outcome instead of sending another.
    if (m_lastRenewalFailure) return std::unexpected(*m_lastRenewalFailure);
  }
  // The session is read once: a sign-out on another thread may clear it at any moment.
  auto session = state().session;
  if (!session) return std::unexpected(AccountProblem::failed("Not signed in."));
  // Looked at again under the renewal lock: another thread may have renewed the session while this
  // one waited.
  if (session->expires - m_now() > std::chrono::seconds(60)) return session->accessToken;

  JSONValue body = JSONValue::object({{"refresh_token", session->refreshToken}});
  auto reply = call("auth/v1/token?grant_type=refresh_token", "POST", &body, std::nullopt);
  ++m_renewals;
  m_lastRenewalFailure.reset();
  if (!reply) {
    // Only a refusal by the service ends the session. After a lost connection or a server error it
    // is kept, so a later call can try the same refresh token again.
    if (reply.error().kind == AccountProblem::Kind::failed) {
      forgetSession(std::nullopt, false);
      m_lastRenewalFailure = AccountProblem::failed(kSignedOut);
    } else {
      m_lastRenewalFailure = AccountProblem::notRenewed(reply.error().message());
    }
    return std::unexpected(*m_lastRenewalFailure);
  }
  // Hands over the refresh token that was sent, so keep() can tell whether that session is still
  // the current one.
  if (auto kept = keep(*reply, session->email, session->refreshToken); !kept) {
    m_lastRenewalFailure = kept.error();
    return std::unexpected(kept.error());
  }
  // Signed out while the renewal was being kept.
  auto now = state().session;
  if (!now) return std::unexpected(AccountProblem::failed("Not signed in."));
  return now->accessToken;
}

// Drops the reason for a failure, for callers that only need a token or none. Like token(), it may
// wait for a renewal.
std::optional<std::string> Account::currentToken() {
  auto t = token();
  if (!t) return std::nullopt;
  return *t;
}

// Returns whether the link was a sign-in link and so dealt with here, not whether anyone got
// signed in. A link that does not fit sets a problem and still returns true.
bool Account::signInWithLink(std::string_view url) {
  auto link = splitLink(url);
  if (!link || !isLinkScheme(link->scheme) || link->host != "signin" || !link->query) return false;
  std::string email;
  std::string code;
  bool haveEmail = false;
  bool haveCode = false;
  for (const auto& [name, value] : *link->query) {
    // The first of repeated names counts: "code=1&code=2" gives "1".
    if (name == "email" && !haveEmail) {
      email = value;
      haveEmail = true;
    }
    if (name == "code" && !haveCode) {
      code = value;
      haveCode = true;
    }
  }
  email = text::lowercased(email);
  auto current = state();
  // Someone already signed in keeps their session; the link is taken and ignored.
  if (current.session) return true;
  size_t count = text::characterCount(code);
  bool allNumbers = numbersOnly(code) == code;
  // The link must match an address that a code was asked for here, so opening one cannot start a
  // sign-in to another account. The code needs 6 to 10 characters, all numbers: "123456" passes,
  // "12345" and "12 3456" do not.
  if (current.awaitingCode && *current.awaitingCode == email && count >= 6 && count <= 10 && allNumbers) {
    signIn(code);
    return true;
  }
  change([](State& s) {
    s.problem = "That sign-in link is not for a code asked for here. Type your email address and ask for a new code.";
  });
  return true;
}

void Account::startOver() {
  change([](State& s) {
    s.awaitingCode.reset();
    s.problem.reset();
  });
}

// Refreshes the storage figures behind storageNearlyFull(). Any failure leaves the former figures
// and shows no problem.
void Account::loadRoom() {
  if (!state().session) return;
  auto t = token();
  if (!t) return;
  JSONValue body = JSONValue::object();
  auto reply = call("rest/v1/rpc/memory_room", "POST", &body, *t);
  if (!reply) return;
  // The type is spelled out so that get() takes the number as a position and not as a key.
  const JSONValue* first = reply->get(int64_t{0});
  if (!first) return;
  auto figure = [&](const char* key) -> std::optional<int64_t> {
    auto* value = first->get(key);
    auto number = value ? value->doubleValue() : std::nullopt;
    return number ? wholeNumber(*number) : std::nullopt;
  };
  auto used = figure("used");
  auto room = figure("room");
  // Both or neither, so that a new figure is never weighed against an old one.
  if (!used || !room) return;
  change([&](State& s) {
    s.storageUsed = *used;
    s.storageRoom = *room;
  });
}

void Account::signOut() {
  // The token is needed while the session is still there, and fetching it may renew the session.
  // If none can be had, or the service does not answer, the sign-out here goes ahead all the same.
  if (auto t = token()) {
    JSONValue body = JSONValue::object();
    (void)call("auth/v1/logout", "POST", &body, *t);
  }
  change([](State& s) {
    s.session.reset();
    s.awaitingCode.reset();
    s.problem.reset();
  });
  storeSession();
}

void Account::signInWasRefused() {
  // After a sign-out there is nothing left to refuse, and a late answer must not put up the
  // signed-out message.
  if (!state().session) return;
  forgetSession(std::string(kSignedOut), true);
}

void Account::deleteAccount() {
  attempt([&]() -> std::expected<void, AccountProblem> {
    auto t = token();
    if (!t) return std::unexpected(t.error());
    JSONValue body = JSONValue::object();
    auto reply = call("functions/v1/delete-account", "POST", &body, *t);
    if (!reply) return std::unexpected(reply.error());
    // Reached only after the service has confirmed. On an error from the request the session
    // stays, so the user can try again.
    forgetSession(std::nullopt, false);
    return {};
  });
}

void Account::report(std::string text) {
  change([&](State& s) { s.problem = std::move(text); });
}

}  // namespace tovik

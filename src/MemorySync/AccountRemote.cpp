/*
 * Keeps one user's memory with the account service over HTTP: a vault card, a versioned table of
 * objects, the objects' bytes in storage, and a kept key. Requests pass through call(), which adds
 * the credentials and turns a refusal into a RemoteProblem. A table row names the digest of its
 * object's bytes, and the digest is part of their storage address. So fetch() reads the row before
 * the bytes, while save() uploads the bytes before changing the row. changes() walks the table by
 * version and returns the highest one seen as the token for the next call.
 */
#include "MemorySync/AccountRemote.h"

#include <regex>

#include "AssistantCore/Attachment.h"
#include "AssistantCore/Text.h"
#include "MemorySync/InMemoryRemote.h"
#include "Net/HTTPClient.h"

namespace tovik {

namespace {

const char* kSignIn = "Sign in to Tovik to sync your memory.";
const char* kUnreadable = "The account answered with something unreadable.";
const char* kTooMany = "The account's memory holds more than this app can sync.";

bool isObjectName(const std::string& name) {
  // One to 64 characters must follow the prefix. None of the admitted characters needs
  // percent-encoding, which is why row() and path() can put a checked name into an address as it
  // is.
  static const std::regex pattern("^(item|file)-[A-Za-z0-9-]{1,64}$");
  return std::regex_match(name, pattern);
}

bool isDigest(const std::string& digest) {
  // A SHA-256 in hex is 64 digits; upper-case digits are refused.
  static const std::regex pattern("^[0-9a-f]{64}$");
  return std::regex_match(digest, pattern);
}

// Parses a table reply: a JSON array of objects.
RemoteResult<JSONValue::Array> rows(const std::string& body) {
  // One element that is not an object refuses the whole reply, so callers can read fields from
  // each row without checking its type.
  auto json = JSONValue::parse(text::validUTF8(body));
  if (!json || !json->arrayValue()) return std::unexpected(RemoteProblem::failed(kUnreadable));
  for (const auto& row : *json->arrayValue())
    if (!row.isObject()) return std::unexpected(RemoteProblem::failed(kUnreadable));
  return *json->arrayValue();
}

// A JSON number's whole part as a 64-bit integer; none for another value or one out of range.
std::optional<int64_t> integer(const JSONValue* v) {
  if (!v || !v->doubleValue()) return std::nullopt;
  const double number = *v->doubleValue();
  // 2^63 is exact as a double; every double below it (and at or above -2^63) converts.
  constexpr double kLimit = 9223372036854775808.0;
  // Written as a negation so that NaN, for which both comparisons are false, is refused too. The
  // conversion then drops the fraction: 7.9 gives 7.
  if (!(number >= -kLimit && number < kLimit)) return std::nullopt;
  return static_cast<int64_t>(number);
}

}  // namespace

AccountRemote::AccountRemote(std::string url, std::string apiKey, Lookup user, Lookup token,
                             std::shared_ptr<AccountSending> send, Options options)
    : m_url(std::move(url)),
      m_apiKey(std::move(apiKey)),
      m_user(std::move(user)),
      m_token(std::move(token)),
      m_send(std::move(send)),
      m_options(options) {}

RemoteResult<std::string> AccountRemote::user() const {
  auto id = m_user();
  // Signed out is reported as `unavailable`, the same kind call() gives for a missing or refused
  // token.
  if (!id) return std::unexpected(RemoteProblem::unavailable(kSignIn));
  return *id;
}

RemoteResult<std::string> AccountRemote::call(const std::string& path, const std::string& method,
                                              const std::optional<std::string>& body,
                                              std::vector<std::pair<std::string, std::string>> headers,
                                              uint64_t mostReplyBytes) const {
  // Looked up for each request, so a token renewed between two calls is used by the next one.
  auto token = m_token();
  if (!token) return std::unexpected(RemoteProblem::unavailable(kSignIn));
  // `path` must be relative to the service's address. A "?" or "#" in that address would turn the
  // appended path into part of a query or fragment.
  if (path.starts_with("/") || path.find("://") != std::string::npos || m_url.find_first_of("?#") != std::string::npos)
    return std::unexpected(RemoteProblem::failed("Bad address."));
  std::string base = m_url.ends_with("/") ? m_url : m_url + "/";
  AccountRequest request;
  request.url = base + path;
  request.method = method;
  request.headers = {{"apikey", m_apiKey}, {"Authorization", "Bearer " + *token}};
  for (auto& [name, value] : headers) {
    // A given header replaces one of the same name.
    std::erase_if(request.headers, [&](const auto& h) { return text::lowercased(h.first) == text::lowercased(name); });
    request.headers.emplace_back(name, value);
  }
  request.body = body;
  request.maxBodyBytes = mostReplyBytes;
  // A memory file's transfer may be long: a minute more for every 4 MB it carries.
  if (body) request.total += std::chrono::minutes(body->size() / (4 << 20));
  // The size of a download is not known beforehand, so it gets a flat ten minutes. Uploads grow by
  // whole steps instead: a 10 MB body adds two minutes, a 3 MB one none.
  if (method == "GET" && path.starts_with("storage/")) request.total = std::chrono::minutes(10);
  // Ended by quitting, or by the stop of the caller's scope (a sync pass being stopped).
  std::stop_source stop;
  // Both callbacks refer to `stop`, so it has to be declared before them: they are then destroyed,
  // and unregistered, first.
  const std::stop_callback quitting(m_stop.get_token(), [&stop] { stop.request_stop(); });
  const std::stop_callback stopped(RemoteStopScope::current(), [&stop] { stop.request_stop(); });
  // A callback registered on a token that is already stopped runs at once, so this catches a stop
  // made before the call and sends nothing.
  if (stop.stop_requested()) return std::unexpected(RemoteProblem::offline());
  auto sent = m_send->send(request, stop.get_token());
  // A request that got no reply reads as offline, whether the network failed or the request was
  // stopped.
  if (!sent) return std::unexpected(RemoteProblem::offline());
  auto [status, reply] = std::move(*sent);
  if (status >= 200 && status <= 299) return reply;
  std::string text = text::validUTF8(reply);
  std::string lower = text::lowercased(text);
  if (status == 401 || status == 403) return std::unexpected(RemoteProblem::unavailable(kSignIn));
  // A 404 counts as the object being absent only when the service says so; a bare 404 is a
  // wrong address or a missing procedure, which must never read as "already gone".
  if (status == 404 && (lower.find("not found") != std::string::npos || lower.find("not_found") != std::string::npos))
    return std::unexpected(RemoteProblem::notFound());
  if (status == 413) return std::unexpected(RemoteProblem::full());
  if (status == 429) return std::unexpected(RemoteProblem::slowDown(30));
  // From here the reply's text decides, because the status alone does not tell these cases apart.
  // The order matters: a text with both "conflict" and "full" counts as a conflict.
  if (text.find("conflict") != std::string::npos) return std::unexpected(RemoteProblem::conflict());
  if (text.find("\"full\"") != std::string::npos) return std::unexpected(RemoteProblem::full());
  // Without quotes the word is weak evidence, since "fully" contains it too, so "P0001" must also
  // appear.
  if (text.find("full") != std::string::npos && text.find("P0001") != std::string::npos)
    return std::unexpected(RemoteProblem::full());
  if (status != 404 && text.find("not found") != std::string::npos) return std::unexpected(RemoteProblem::notFound());
  // A 404 whose text matched nothing above ends here as a plain failure.
  return std::unexpected(RemoteProblem::failed("The account refused that (" + std::to_string(status) + ")."));
}

RemoteResult<std::string> AccountRemote::callJSON(const std::string& path, const std::string& method,
                                                  const JSONValue& body,
                                                  std::vector<std::pair<std::string, std::string>> headers) const {
  headers.emplace_back("Content-Type", "application/json");
  return call(path, method, body.serialized(), std::move(headers));
}

RemoteResult<std::string> AccountRemote::account() { return user(); }

RemoteResult<std::optional<RemoteVault>> AccountRemote::card() const {
  // Checked first so that a signed-out user gets the sign-in message without a request being made.
  if (auto u = user(); !u) return std::unexpected(u.error());
  auto body = call("rest/v1/memory_vaults?select=vault_id,check&limit=1", "GET", std::nullopt, {});
  if (!body) return std::unexpected(body.error());
  auto table = rows(*body);
  if (!table) return std::unexpected(table.error());
  // No row is a success with no card, whereas a row that cannot be decoded is an error. setVault()
  // relies on the difference: it posts a card only when there is none.
  if (table->empty()) return std::optional<RemoteVault>();
  const auto& first = table->front();
  auto id = first.string("vault_id");
  auto check = first.string("check");
  std::optional<std::string> bytes = check ? base64Decode(*check) : std::nullopt;
  if (!id || !bytes) return std::unexpected(RemoteProblem::failed("The account's memory could not be read."));
  return std::optional<RemoteVault>(RemoteVault{*id, *bytes});
}

RemoteResult<std::optional<RemoteVault>> AccountRemote::vault() { return card(); }

RemoteResult<void> AccountRemote::setVault(const RemoteVault& vault) {
  auto held = card();
  if (!held) return std::unexpected(held.error());
  if (*held) {
    // Recording the same card again succeeds without a request to write it, so the call can be
    // repeated.
    if (**held == vault) return {};
    return std::unexpected(RemoteProblem::conflict());
  }
  auto id = user();
  if (!id) return std::unexpected(id.error());
  JSONValue row = JSONValue::object({{"user_id", *id}, {"vault_id", vault.id}, {"check", base64Encode(vault.check)}});
  auto posted = callJSON("rest/v1/memory_vaults", "POST", row);
  if (!posted) {
    // Only a `failed` refusal may mean that another device was first; being offline or signed out,
    // for example, is passed on as it is.
    if (posted.error().kind != RemoteProblem::Kind::failed) return std::unexpected(posted.error());
    // Another device may have recorded a card meanwhile: it is fine when it is ours.
    auto again = card();
    // If the card cannot be read again, the answer is a conflict as well.
    if (again && *again && **again == vault) return {};
    return std::unexpected(RemoteProblem::conflict());
  }
  return {};
}

RemoteResult<RemoteChanges> AccountRemote::changes(const std::optional<std::string>& since) {
  int64_t lower = 0;
  if (since) {
    auto token = readDecimal64(*since);
    // Tokens are version numbers in decimal text; one that does not parse is reported as expired.
    if (!token) return std::unexpected(RemoteProblem::tokenExpired());
    lower = *token;
  }
  RemoteChanges out;
  int64_t newest = lower;
  for (int page = 1;; ++page) {
    // Each page asks for versions above the highest seen instead of counting rows to skip, so rows
    // that change between two requests do not shift the pages. From token "40", rows 41, 43
    // (deleted) and 44 give changes 41 and 44, deletion 43 and token "44".
    auto body = call("rest/v1/memory_objects?select=name,version,deleted&version=gt." + std::to_string(newest) +
                         "&order=version.asc&limit=" + std::to_string(kPage),
                     "GET", std::nullopt, {});
    if (!body) return std::unexpected(body.error());
    auto table = rows(*body);
    if (!table) return std::unexpected(table.error());
    int64_t before = newest;
    for (const auto& row : *table) {
      auto name = row.string("name");
      if (!name) continue;
      auto version = integer(row.get("version"));
      if (!version) continue;
      // Raised before the deletion check, so that deleted rows move the token on as well and are
      // not listed again next time.
      newest = std::max(newest, *version);
      auto* deleted = row.get("deleted");
      if (deleted && deleted->boolValue() == true) {
        // A first listing has no earlier state to remove anything from, so it leaves deletions
        // out.
        if (since) out.deleted.push_back(*name);
        continue;
      }
      out.changed.push_back({*name, std::to_string(*version)});
    }
    // A page that is not full is the last one. When the rows fill their pages exactly, one more
    // request returns an empty page and ends the loop.
    if (static_cast<int>(table->size()) < kPage) break;
    // A full page that moved nothing on would be asked for again forever.
    if (newest == before) return std::unexpected(RemoteProblem::failed(kUnreadable));
    // Tested after the short-page check, so a listing that ends on the last permitted page still
    // succeeds.
    if (page >= m_options.mostPages) return std::unexpected(RemoteProblem::failed(kTooMany));
  }
  out.token = std::to_string(newest);
  return out;
}

RemoteResult<std::optional<AccountRemote::Row>> AccountRemote::row(const std::string& name) const {
  // The name goes into the query unencoded, so a malformed one must stop here; it is reported as
  // an object that does not exist.
  if (!isObjectName(name)) return std::unexpected(RemoteProblem::notFound());
  auto body = call("rest/v1/memory_objects?select=sha256,version&name=eq." + name + "&deleted=is.false&limit=1", "GET",
                   std::nullopt, {});
  if (!body) return std::unexpected(body.error());
  auto table = rows(*body);
  if (!table) return std::unexpected(table.error());
  if (table->empty()) return std::optional<Row>();
  auto sha = table->front().string("sha256");
  auto version = integer(table->front().get("version"));
  // A row without a usable digest or version is treated as no row.
  if (!sha || !version) return std::optional<Row>();
  return std::optional<Row>(Row{*sha, *version});
}

RemoteResult<std::string> AccountRemote::path(const std::string& name, const std::string& sha256) const {
  // Because the digest is part of the address, new content gets a new place and does not overwrite
  // the old. "item-a1" lies under "items" as "item-a1-" followed by its digest.
  if (!isObjectName(name) || !isDigest(sha256)) return std::unexpected(RemoteProblem::failed("Not a file of a memory."));
  auto id = user();
  if (!id) return std::unexpected(id.error());
  // The user id comes from outside: it goes into the address only percent-encoded.
  return "storage/v1/object/memory/" + net::percentEncode(*id) + "/" + (name.starts_with("item-") ? "items" : "files") +
         "/" + name + "-" + sha256;
}

RemoteResult<RemoteFetched> AccountRemote::fetch(const std::string& name) {
  auto live = row(name);
  if (!live) return std::unexpected(live.error());
  if (!*live) return std::unexpected(RemoteProblem::notFound());
  // The address comes from the row just read, so digest, version and bytes describe the same state
  // of the object.
  auto where = path(name, (*live)->sha256);
  if (!where) return std::unexpected(where.error());
  // Object bytes get their own reply limit in place of the default that the table requests use.
  auto bytes = call(*where, "GET", std::nullopt, {}, kMostObjectBytes);
  if (!bytes) return std::unexpected(bytes.error());
  return RemoteFetched{*bytes, (*live)->sha256, std::to_string((*live)->version)};
}

RemoteResult<std::string> AccountRemote::save(const std::string& name, const std::string& data,
                                              const std::string& sha256, const std::optional<std::string>& over) {
  auto where = path(name, sha256);
  if (!where) return std::unexpected(where.error());
  // Uploaded before the row changes, so the table does not name bytes that were never stored. If a
  // later step fails, the old row and its bytes are still there. "x-upsert" lets a repeated save
  // write to the same address.
  auto uploaded =
      call(*where, "POST", data, {{"x-upsert", "true"}, {"Content-Type", "application/octet-stream"}});
  if (!uploaded) return std::unexpected(uploaded.error());
  // Read before memory_put changes the row, since the old digest is needed for the cleanup below.
  // A failure here does not stop the save; the old bytes are merely left in place.
  auto previousRow = row(name);
  std::optional<Row> previous = previousRow ? *previousRow : std::nullopt;
  JSONValue overValue;
  if (over) {
    auto parsed = readDecimal64(*over);
    // `over` is the version the caller means to replace; text that is no version cannot match one,
    // hence a conflict.
    if (!parsed) return std::unexpected(RemoteProblem::conflict());
    overValue = *parsed;
  }
  JSONValue body = JSONValue::object(
      {{"p_name", name}, {"p_sha256", sha256}, {"p_size", static_cast<int64_t>(data.size())}, {"p_over", overValue}});
  auto put = callJSON("rest/v1/rpc/memory_put", "POST", body);
  if (!put) return std::unexpected(put.error());
  // The procedure answers with the bare version number, which becomes the result as decimal text.
  auto version = readDecimal64(text::trimWhitespace(text::validUTF8(*put)));
  if (!version) return std::unexpected(RemoteProblem::failed("The account did not say what it saved."));
  // With equal digests the old address is the new one, and deleting it would remove the bytes just
  // saved. The save is already complete, so the outcome of the deletion is ignored.
  if (previous && previous->sha256 != sha256) {
    if (auto old = path(name, previous->sha256)) (void)call(*old, "DELETE", std::nullopt, {});
  }
  return std::to_string(*version);
}

RemoteResult<void> AccountRemote::remove(const std::string& name) {
  // The row goes first and the bytes after it, so a failure in between leaves unused bytes rather
  // than a row without its bytes.
  auto reply = callJSON("rest/v1/rpc/memory_delete", "POST", JSONValue::object({{"p_name", name}}));
  if (!reply) return std::unexpected(reply.error());
  std::string digest = text::validUTF8(*reply);
  // The digest arrives as a JSON string, so the quotes and any spaces or newlines around it are
  // stripped. If nothing else is there, `a` is npos and the digest counts as empty.
  size_t a = digest.find_first_not_of("\" \n");
  size_t b = digest.find_last_not_of("\" \n");
  digest = a == std::string::npos ? "" : digest.substr(a, b - a + 1);
  if (digest.empty()) return {};
  // A reply that is not a digest, such as null, names no bytes to delete, and the removal still
  // counts as done.
  if (!isDigest(digest)) return {};
  if (auto where = path(name, digest)) (void)call(*where, "DELETE", std::nullopt, {});
  return {};
}

RemoteResult<std::optional<std::string>> AccountRemote::keptKey() {
  if (auto u = user(); !u) return std::unexpected(u.error());
  auto body = call("rest/v1/memory_keys?select=key&limit=1", "GET", std::nullopt, {});
  if (!body) return std::unexpected(body.error());
  auto table = rows(*body);
  if (!table) return std::unexpected(table.error());
  if (table->empty()) return std::optional<std::string>();
  // A row whose "key" is missing or not text gives none, just like no row at all.
  return table->front().string("key");
}

RemoteResult<void> AccountRemote::keepKey(const std::string& key) {
  auto id = user();
  if (!id) return std::unexpected(id.error());
  // The "Prefer" header makes the insert replace a row that already exists, so keeping a second
  // key overwrites the first instead of failing as a duplicate.
  auto r = callJSON("rest/v1/memory_keys", "POST", JSONValue::object({{"user_id", *id}, {"key", key}}),
                    {{"Prefer", "resolution=merge-duplicates"}});
  if (!r) return std::unexpected(r.error());
  return {};
}

RemoteResult<void> AccountRemote::forgetKey() {
  auto id = user();
  if (!id) return std::unexpected(id.error());
  // The filter limits the deletion to this user's row. The id is percent-encoded so that a
  // character such as "&" cannot end the filter early.
  auto r = call("rest/v1/memory_keys?user_id=eq." + net::percentEncode(*id), "DELETE", std::nullopt, {});
  if (!r) return std::unexpected(r.error());
  return {};
}

RemoteResult<void> AccountRemote::startNewMemory() {
  // The id is only checked, not sent: the request carries an empty object, and the token in its
  // header identifies the account.
  auto id = user();
  if (!id) return std::unexpected(id.error());
  auto r = callJSON("functions/v1/start-new-memory", "POST", JSONValue::object());
  if (!r) return std::unexpected(r.error());
  return {};
}

}  // namespace tovik

/*
 * Performs HTTP requests through a libcurl opened at run time. perform() and stream() both go to
 * run(), which follows redirects itself, one performHop() for each address, so that it can check
 * the target, hold back credentials and change the method between hops. During a hop curl calls
 * onOpenSocket, onHeader and onBody; they share one Transfer with performHop(), and its flags tell
 * why a transfer ended. The table of curl functions is filled once per CurlLibrary and must be
 * there before a hop starts. LineSplitter and formEncode are separate helpers for streamed text
 * and form bodies.
 */
#include "HTTPClient.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <mutex>

#include <arpa/inet.h>
#include <curl/curl.h>
#include <dlfcn.h>
#include <netinet/in.h>

#include "AssistantCore/LazyLibrary.h"
#include "Net/CurlLibrary.h"

namespace tovik::net {

// The curl functions we call, looked up once in the opened library.
struct CurlFunctions {
  // decltype takes each pointer's type from curl's own header without evaluating the name, so
  // these declarations create no link-time need for the library.
  decltype(&curl_global_init) global_init;
  decltype(&curl_easy_init) easy_init;
  decltype(&curl_easy_cleanup) easy_cleanup;
  decltype(&curl_easy_setopt) easy_setopt;  // variadic, called as declared
  decltype(&curl_easy_getinfo) easy_getinfo;
  decltype(&curl_easy_strerror) easy_strerror;
  decltype(&curl_multi_init) multi_init;
  decltype(&curl_multi_cleanup) multi_cleanup;
  decltype(&curl_multi_add_handle) multi_add_handle;
  decltype(&curl_multi_remove_handle) multi_remove_handle;
  decltype(&curl_multi_perform) multi_perform;
  decltype(&curl_multi_poll) multi_poll;
  decltype(&curl_multi_wakeup) multi_wakeup;
  decltype(&curl_multi_info_read) multi_info_read;
  decltype(&curl_slist_append) slist_append;
  decltype(&curl_slist_free_all) slist_free_all;
  decltype(&curl_url) url;
  decltype(&curl_url_cleanup) url_cleanup;
  decltype(&curl_url_set) url_set;
  decltype(&curl_url_get) url_get;
  decltype(&curl_free) free;
};

struct CurlLibrary::State {
  explicit State(std::vector<std::string> names) : library(std::move(names)) {}
  LazyLibrary library;
  std::once_flag once;
  // Stays empty when the lookup fails; functions() turns that into null.
  std::optional<CurlFunctions> functions;
};

CurlLibrary::CurlLibrary(std::vector<std::string> names) : m_state(std::make_unique<State>(std::move(names))) {}

CurlLibrary::~CurlLibrary() = default;

namespace {

// A download may still be setting curl up when the program quits, and OpenSSL's own clean-up
// at exit would free what that thread is using; the system takes the memory back anyway. Only
// when this curl brought OpenSSL along.
void keepOpenSSLPastExit() {
  for (const char* name : {"libcrypto.so.3", "libcrypto.so.1.1"}) {
    // RTLD_NOLOAD gives a handle only if the library is already in the process, so this never
    // loads OpenSSL itself.
    void* crypto = dlopen(name, RTLD_NOW | RTLD_NOLOAD);
    if (!crypto) continue;
    using Init = int (*)(uint64_t, const void*);
    constexpr uint64_t kNoAtExit = 0x00080000;  // OPENSSL_INIT_NO_ATEXIT
    if (auto init = reinterpret_cast<Init>(dlsym(crypto, "OPENSSL_init_crypto"))) init(kNoAtExit, nullptr);
    // Gives back just the reference taken by the dlopen above; the library stays loaded for curl.
    dlclose(crypto);
    return;
  }
}

}  // namespace

CurlLibrary& CurlLibrary::system() {
  // Never destroyed: a download still running while the program quits keeps using it.
  static auto* curl = new CurlLibrary({"libcurl.so.4"});
  return *curl;
}

const CurlFunctions* CurlLibrary::functions() {
  // Threads that arrive during the first call wait here until the set-up has ended, so none sees a
  // half-filled table.
  std::call_once(m_state->once, [&] {
    LazyLibrary& l = m_state->library;
    CurlFunctions c{};
    const bool found = l.resolveAll(
        c.global_init, "curl_global_init", c.easy_init, "curl_easy_init", c.easy_cleanup, "curl_easy_cleanup",
        c.easy_setopt, "curl_easy_setopt", c.easy_getinfo, "curl_easy_getinfo", c.easy_strerror, "curl_easy_strerror",
        c.multi_init, "curl_multi_init", c.multi_cleanup, "curl_multi_cleanup", c.multi_add_handle,
        "curl_multi_add_handle", c.multi_remove_handle, "curl_multi_remove_handle", c.multi_perform,
        "curl_multi_perform", c.multi_poll, "curl_multi_poll", c.multi_wakeup, "curl_multi_wakeup",
        c.multi_info_read, "curl_multi_info_read", c.slist_append, "curl_slist_append", c.slist_free_all,
        "curl_slist_free_all", c.url, "curl_url", c.url_cleanup, "curl_url_cleanup", c.url_set, "curl_url_set",
        c.url_get, "curl_url_get", c.free, "curl_free");
    // A normal return marks the once flag as done: a failed lookup is not tried again, and later
    // calls give null too.
    if (!found) return;
    // Has to come before curl's global set-up: OpenSSL heeds the no-atexit option only if it is
    // given at its first initialisation.
    keepOpenSSLPastExit();
    c.global_init(CURL_GLOBAL_DEFAULT);
    m_state->functions = c;
  });
  return m_state->functions ? &*m_state->functions : nullptr;
}

std::string CurlLibrary::failure() { return m_state->library.failure(); }

namespace {

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  // The sizes are compared first because std::equal reads as much of `b` as `a` is long. The casts
  // matter too: tolower is undefined for negative char values.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Text of nothing but white space gives an empty string. For " text/html\r\n", a is 1 and b is 9,
// so the 9 characters of "text/html" are kept.
std::string trim(std::string_view s) {
  size_t a = s.find_first_not_of(" \t\r\n");
  if (a == std::string_view::npos) return {};
  size_t b = s.find_last_not_of(" \t\r\n");
  return std::string(s.substr(a, b - a + 1));
}

// Per-transfer state shared with curl's callbacks.
struct Transfer {
  const CurlFunctions* curl = nullptr;
  const HTTPRequest* request = nullptr;
  const StreamCallbacks* callbacks = nullptr;  // null for a whole request
  HTTPResponse response;
  // Reset for each hop, so that deliverHead() does its work once per response.
  bool headDelivered = false;
  bool isRedirectHop = false;  // body of a redirect response is discarded
  bool stoppedByCallback = false;
  bool tooLarge = false;
  bool complete = false;  // the caller has what it waits for
  bool addressRefused = false;
  // Bodies of followed redirects are dropped before they are counted, so this needs no reset
  // between hops.
  uint64_t bodyBytes = 0;
  // Moved on by onHeader and onBody, and read by performHop() for the idle limit.
  std::chrono::steady_clock::time_point lastActivity = std::chrono::steady_clock::now();
  CURL* easy = nullptr;
};

// Other 3xx codes, such as 304, are ordinary answers and go back to the caller.
bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// curl calls this once per header line. Returning anything but the full size would make it abort
// the transfer.
size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  t->lastActivity = std::chrono::steady_clock::now();
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    // A new response head (after 1xx or a redirect): start over.
    t->response.headers.clear();
    size_t sp = line.find(' ');
    // In "HTTP/1.1 404 Not Found" the space is at 8, and the three characters from 9 give 404. A
    // status line without a space gives 0.
    t->response.status = sp == std::string_view::npos ? 0 : std::atoi(std::string(line.substr(sp + 1, 3)).c_str());
    return size * count;
  }
  size_t colon = line.find(':');
  // The blank line that ends a head has no colon and is skipped. Splitting at the first colon
  // keeps later ones, as in a Location value. Repeated headers stay separate entries, in order of
  // arrival.
  if (colon != std::string_view::npos) {
    t->response.headers.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
  }
  return size * count;
}

// Called at the first body bytes, and again by performHop() after the transfer for responses
// without a body; the flag makes the second call do nothing. False means that onHead declined the
// response.
bool deliverHead(Transfer* t) {
  if (t->headDelivered) return true;
  t->headDelivered = true;
  const CurlFunctions& c = *t->curl;
  // Must be a long: curl writes one through this pointer, and an int would be too small where long
  // has 64 bits.
  long code = 0;
  c.easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &code);
  t->response.status = static_cast<int>(code);
  char* ip = nullptr;
  if (c.easy_getinfo(t->easy, CURLINFO_PRIMARY_IP, &ip) == CURLE_OK && ip) t->response.primaryIP = ip;
  char* url = nullptr;
  if (c.easy_getinfo(t->easy, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url) t->response.finalURL = url;
  // Without a Location header, or with followRedirects off, a 3xx is a normal response whose head
  // and body reach the caller.
  t->isRedirectHop = t->request->followRedirects && isRedirect(t->response.status) && t->response.header("location");
  // onHead is not told of a hop that may be followed; if run() then refuses the redirect, it makes
  // that call itself.
  if (t->isRedirectHop) return true;
  if (t->callbacks && t->callbacks->onHead && !t->callbacks->onHead(t->response)) {
    t->stoppedByCallback = true;
    return false;
  }
  return true;
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  t->lastActivity = std::chrono::steady_clock::now();
  size_t n = size * count;
  // Returning 0 for a non-empty piece makes curl end the transfer with CURLE_WRITE_ERROR. The
  // flags in Transfer tell the reasons apart afterwards.
  if (!deliverHead(t)) return 0;
  if (t->isRedirectHop) return n;
  t->bodyBytes += n;
  // A limit of 0 means none. The check comes before the piece is passed on, so the caller never
  // gets more than the limit: with 1000 allowed and two pieces of 600, the second makes 1200 and
  // is refused, and the body keeps 600.
  if (t->request->maxBodyBytes && t->bodyBytes > t->request->maxBodyBytes) {
    t->tooLarge = true;
    return 0;
  }
  if (t->callbacks) {
    if (t->callbacks->onBody && !t->callbacks->onBody(std::string_view(data, n))) {
      t->stoppedByCallback = true;
      return 0;
    }
  } else {
    t->response.body.append(data, n);
    // Asked after the piece is appended, so the response it sees already includes it. True ends
    // the transfer through the same write error, which performHop() then accepts as success.
    if (t->request->complete && t->request->complete(t->response, std::string_view(data, n))) {
      t->complete = true;
      return 0;
    }
  }
  return n;
}

// An address family other than IPv4 or IPv6 leaves the buffer zeroed and gives an empty string.
// The IPv6 length also has room for IPv4 text.
std::string numericAddress(const sockaddr* addr) {
  char buf[INET6_ADDRSTRLEN] = {0};
  if (addr->sa_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(addr)->sin_addr, buf, sizeof buf);
  } else if (addr->sa_family == AF_INET6) {
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(addr)->sin6_addr, buf, sizeof buf);
  }
  return buf;
}

curl_socket_t onOpenSocket(void* user, curlsocktype, curl_sockaddr* address) {
  auto* t = static_cast<Transfer*>(user);
  // Runs after name resolution, with the address curl is about to connect to, so the check sees
  // the real target and not just the host name.
  if (t->request->allowAddress && !t->request->allowAddress(numericAddress(&address->addr))) {
    t->addressRefused = true;
    return CURL_SOCKET_BAD;
  }
  // SOCK_CLOEXEC keeps programs started by this process from inheriting the connection.
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

NetError mapError(CURLcode code, const Transfer& t) {
  using C = NetError::Code;
  std::string message = t.curl->easy_strerror(code);
  // Our own flags go first: curl sees these cases merely as a failed connection or a failed write,
  // and its code would hide the reason.
  if (t.addressRefused) return {C::refusedAddress, "the address to connect to was refused"};
  if (t.tooLarge) return {C::tooLarge, "the body is larger than allowed"};
  if (t.stoppedByCallback) return {C::cancelled, "cancelled"};
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return {C::cannotResolveHost, message};
    case CURLE_COULDNT_CONNECT: return {C::cannotConnect, message};
    case CURLE_OPERATION_TIMEDOUT: return {C::timedOut, message};
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL: return {C::badURL, message};
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE: return {C::tls, message};
    case CURLE_ABORTED_BY_CALLBACK: return {C::cancelled, message};
    default: return {C::other, message};
  }
}

// Resolves `location` against `base` with curl's URL parser.
std::optional<std::string> resolveURL(const CurlFunctions& c, const std::string& base, const std::string& location) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(c.url(), c.url_cleanup);
  if (c.url_set(u.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK) return std::nullopt;
  // Setting a URL on a handle that already holds one resolves it against the first. With a base
  // path of /a/b, "c" gives /a/c and "/c" gives /c; a full address replaces the base.
  if (c.url_set(u.get(), CURLUPART_URL, location.c_str(), 0) != CURLUE_OK) return std::nullopt;
  char* out = nullptr;
  if (c.url_get(u.get(), CURLUPART_URL, &out, 0) != CURLUE_OK) return std::nullopt;
  std::string result(out);
  // The string was allocated by curl and has to go back through curl's own free; `result` is a
  // copy.
  c.free(out);
  return result;
}

std::optional<std::pair<std::string, std::string>> hostAndPort(const CurlFunctions& c, const std::string& url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(c.url(), c.url_cleanup);
  if (c.url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
  char* host = nullptr;
  char* port = nullptr;
  if (c.url_get(u.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK) return std::nullopt;
  // CURLU_DEFAULT_PORT fills in the scheme's port when the address names none, for example 443 for
  // https.
  if (c.url_get(u.get(), CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) != CURLUE_OK) {
    // `host` is a raw pointer from curl, so this early return must free it by hand.
    c.free(host);
    return std::nullopt;
  }
  std::pair<std::string, std::string> out{host, port};
  c.free(host);
  c.free(port);
  return out;
}

// Scheme, host and port of an address, for telling whether a redirect leaves the origin.
std::optional<std::string> origin(const CurlFunctions& c, const std::string& url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(c.url(), c.url_cleanup);
  if (c.url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
  std::string out;
  // The default port is filled in so that an https address with ":443" and one without it compare
  // equal; both end in "|443|". The bars keep neighbouring parts from running together.
  for (auto part : {CURLUPART_SCHEME, CURLUPART_HOST, CURLUPART_PORT}) {
    char* value = nullptr;
    if (c.url_get(u.get(), part, &value, part == CURLUPART_PORT ? CURLU_DEFAULT_PORT : 0) != CURLUE_OK)
      return std::nullopt;
    out += std::string(value) + "|";
    c.free(value);
  }
  return out;
}

// Headers that carry nothing secret and may follow a redirect to another origin.
bool isHarmlessHeader(const std::string& name) {
  // A list of what may pass, not of what may not: a header that is not named here, such as
  // Authorization or Cookie, stays behind.
  return equalsIgnoringCase(name, "Accept") || equalsIgnoringCase(name, "Accept-Language") ||
         equalsIgnoringCase(name, "User-Agent");
}

// One hop: performs `request` at `url` with `method` and `body`, without following redirects.
std::expected<void, NetError> performHop(Transfer& t, const std::string& url, const std::string& method,
                                         const std::string* body, bool pinAddress, bool sameOrigin,
                                         std::stop_token stop) {
  const HTTPRequest& r = *t.request;
  const CurlFunctions& c = *t.curl;
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(c.easy_init(), c.easy_cleanup);
  // Both handles are new for each hop, so no option carries over from the one before. `multi` is
  // declared after `easy` and is therefore destroyed first.
  std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)> multi(c.multi_init(), c.multi_cleanup);
  if (!easy || !multi) return std::unexpected(NetError{NetError::Code::other, "curl could not start"});
  CURL* e = easy.get();
  t.easy = e;
  // The Transfer lives through the whole redirect chain, so what describes one response is cleared
  // here.
  t.headDelivered = false;
  t.isRedirectHop = false;
  t.response.headers.clear();
  t.response.status = 0;

  c.easy_setopt(e, CURLOPT_URL, url.c_str());
  // Keeps curl from using signals for its timeouts, which is needed when requests run on several
  // threads.
  c.easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  c.easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  // run() follows redirects itself; if curl did so, the checks between hops would be skipped.
  c.easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  c.easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(r.connectTimeout.count()));
  // With 0 the option is left alone, which in curl means no limit. The time counts per hop: with
  // 30 seconds and two redirects, a request may take up to 90.
  if (r.totalTimeout.count() > 0) c.easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(r.totalTimeout.count()));
  c.easy_setopt(e, CURLOPT_HEADERFUNCTION, onHeader);
  c.easy_setopt(e, CURLOPT_HEADERDATA, &t);
  c.easy_setopt(e, CURLOPT_WRITEFUNCTION, onBody);
  c.easy_setopt(e, CURLOPT_WRITEDATA, &t);
  c.easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, onOpenSocket);
  c.easy_setopt(e, CURLOPT_OPENSOCKETDATA, &t);
  // OpenSSL's own default trust reads the certificate file named in SSL_CERT_FILE, but
  // Debian's curl names its bundle at build time and never looks there. The system's folder
  // of anchors stays trusted, and a file that cannot be read fails the request.
  if (const char* anchors = std::getenv("SSL_CERT_FILE"); anchors && *anchors) {
    c.easy_setopt(e, CURLOPT_CAINFO, anchors);
  }

  curl_slist* headers = nullptr;
  for (const auto& [k, v] : r.headers) {
    // Credentials never follow a redirect to another origin.
    if (!sameOrigin && !isHarmlessHeader(k)) continue;
    // curl copies the string, so the temporary may go. The call returns the head of the list,
    // which has to be kept.
    headers = c.slist_append(headers, (k + ": " + v).c_str());
  }
  // curl adds "Expect: 100-continue" to large bodies; servers we talk to don't need it.
  headers = c.slist_append(headers, "Expect:");
  // curl does not copy the list, so it has to live until the transfer is over.
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headerList(headers, c.slist_free_all);
  c.easy_setopt(e, CURLOPT_HTTPHEADER, headers);

  if (method == "GET") {
    c.easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else if (method == "HEAD") {
    // HEAD needs this option and not just the method name, or curl would wait for a body that
    // never comes.
    c.easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else {
    // Changes just the method word in the request; whether a body is sent depends on the options
    // below.
    c.easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  if (body && (method != "GET" && method != "HEAD")) {
    // The explicit size lets a body contain zero bytes. curl keeps the pointer without copying, so
    // the body must outlive the hop; it belongs to the caller's request.
    c.easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
    c.easy_setopt(e, CURLOPT_POSTFIELDS, body->data());
  }

  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> resolveList(nullptr, c.slist_free_all);
  // Pinning applies to the first hop, since a redirect may lead to another host. The entry reads
  // host:port:address, with brackets round an IPv6 address because of its colons. The URL keeps
  // the host name, so the Host header and the certificate check still use it.
  if (pinAddress && r.connectToAddress) {
    if (auto hp = hostAndPort(c, url)) {
      std::string addr = *r.connectToAddress;
      if (addr.find(':') != std::string::npos && addr.front() != '[') addr = "[" + addr + "]";
      resolveList.reset(c.slist_append(nullptr, (hp->first + ":" + hp->second + ":" + addr).c_str()));
      c.easy_setopt(e, CURLOPT_RESOLVE, resolveList.get());
    }
  }

  c.multi_add_handle(multi.get(), e);
  // Runs on the thread that asks for the stop; multi_wakeup is the multi call that curl allows
  // from another thread. Being declared after `multi`, the callback is removed before that handle
  // is destroyed.
  std::stop_callback wake(stop, [&c, m = multi.get()] { c.multi_wakeup(m); });
  t.lastActivity = std::chrono::steady_clock::now();
  int running = 1;
  bool idleExpired = false;
  CURLcode result = CURLE_OK;
  while (running) {
    CURLMcode mc = c.multi_perform(multi.get(), &running);
    if (mc != CURLM_OK) {
      result = CURLE_FAILED_INIT;
      break;
    }
    // Tested before the stop and the idle limit, so a transfer that finishes in the same round
    // still counts as finished.
    if (!running) break;
    if (stop.stop_requested()) break;
    // Only incoming headers and body move lastActivity on, so time spent connecting or sending a
    // large body counts as idle too.
    if (r.idleTimeout.count() > 0 && std::chrono::steady_clock::now() - t.lastActivity > r.idleTimeout) {
      idleExpired = true;
      break;
    }
    // The 100 ms cap bounds how late the idle limit is noticed; a stop wakes the poll sooner.
    c.multi_poll(multi.get(), nullptr, 0, 100, nullptr);
  }
  if (!running) {
    int left = 0;
    while (CURLMsg* msg = c.multi_info_read(multi.get(), &left)) {
      if (msg->msg == CURLMSG_DONE) result = msg->data.result;
    }
  }
  // curl wants the easy handle taken out of the multi handle before either is cleaned up.
  c.multi_remove_handle(multi.get(), e);
  if (running) {  // left the loop early
    if (idleExpired) return std::unexpected(NetError{NetError::Code::timedOut, "no data arrived in time"});
    return std::unexpected(NetError{NetError::Code::cancelled, "cancelled"});
  }
  // A write error with `complete` set is the early end that onBody asked for, so the response is
  // good as it stands.
  if (result != CURLE_OK && !(result == CURLE_WRITE_ERROR && t.complete)) return std::unexpected(mapError(result, t));
  // A body-less response still delivers its head.
  if (!deliverHead(&t)) return std::unexpected(NetError{NetError::Code::cancelled, "cancelled"});
  return {};
}

std::expected<HTTPResponse, NetError> run(const HTTPRequest& request, const StreamCallbacks* callbacks,
                                          CurlLibrary& curl, std::stop_token stop) {
  const CurlFunctions* functions = curl.functions();
  if (!functions) return std::unexpected(NetError{NetError::Code::other, "curl could not be loaded: " + curl.failure()});
  const CurlFunctions& c = *functions;
  Transfer t;
  t.curl = functions;
  t.request = &request;
  t.callbacks = callbacks;
  std::string url = request.url;
  std::string method = request.method;
  const std::string* body = &request.body;
  const auto firstOrigin = origin(c, request.url);
  for (int hop = 0;; ++hop) {
    // Compared with the first request's origin, not the previous hop's: in a chain A, B, A the
    // headers are held back at B and sent again at the last A. An origin that cannot be read
    // counts as foreign.
    bool sameOrigin = hop == 0 || (firstOrigin && origin(c, url) == firstOrigin);
    auto done = performHop(t, url, method, body, hop == 0, sameOrigin, stop);
    if (!done) return std::unexpected(done.error());
    if (!t.isRedirectHop) break;
    // With maxRedirects 2, the answers of hops 0 and 1 may be followed and a redirect at hop 2
    // fails, so at most three requests are made.
    if (hop >= request.maxRedirects) return std::unexpected(NetError{NetError::Code::other, "too many redirects"});
    // The header is certain to be there: isRedirectHop is set only when it was found.
    auto next = resolveURL(c, url, *t.response.header("location"));
    if (!next) return std::unexpected(NetError{NetError::Code::badURL, "bad redirect address"});
    if (!next->starts_with("http://") && !next->starts_with("https://")) {
      return std::unexpected(NetError{NetError::Code::badURL, "redirect to an unsupported scheme"});
    }
    if (request.redirectCheck && !request.redirectCheck(*next)) {
      // Refused: the redirect response itself is the answer.
      t.isRedirectHop = false;
      t.response.finalURL = url;
      // deliverHead() held this head back because the hop looked like one to follow, so a
      // streaming caller is told here. The redirect's body has already been discarded.
      if (callbacks && callbacks->onHead && !callbacks->onHead(t.response)) {
        return std::unexpected(NetError{NetError::Code::cancelled, "cancelled"});
      }
      break;
    }
    int status = t.response.status;
    // 303 turns into a GET, and so does a POST answered by 301 or 302. 307 and 308 repeat the
    // method and the body unchanged.
    if (status == 303 || ((status == 301 || status == 302) && method == "POST")) {
      method = "GET";
      body = nullptr;
    }
    url = *next;
  }
  if (t.response.finalURL.empty()) t.response.finalURL = url;
  // A member of a local is not moved by a plain return, so without std::move the whole body would
  // be copied.
  return std::move(t.response);
}

}  // namespace

// The first match wins when a header is repeated.
std::optional<std::string> HTTPResponse::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (equalsIgnoringCase(k, name)) return v;
  return std::nullopt;
}

std::expected<HTTPResponse, NetError> HTTPClient::perform(const HTTPRequest& request, std::stop_token stop) const {
  // Null callbacks make onBody collect the body in the response.
  return run(request, nullptr, m_curl ? *m_curl : CurlLibrary::system(), stop);
}

std::expected<HTTPResponse, NetError> HTTPClient::stream(const HTTPRequest& request, const StreamCallbacks& callbacks,
                                                         std::stop_token stop) const {
  // With callbacks the pieces go to onBody, and the response's own body stays empty.
  return run(request, &callbacks, m_curl ? *m_curl : CurlLibrary::system(), stop);
}

// Accepts LF, CR and CR LF as line ends, even when a pair is split between two calls, because
// m_lastWasCR outlives the call. A CR gives the line at once instead of waiting to see whether an
// LF follows. So "a\r\nb\n" gives "a" and "b", and "\r\r" gives two empty lines.
void LineSplitter::feed(std::string_view bytes, const std::function<void(std::string_view)>& line) {
  for (char c : bytes) {
    if (c == '\n') {
      if (m_lastWasCR) {
        m_lastWasCR = false;  // the LF of a CR LF pair: the line was already given
        continue;
      }
      // The view points into m_pending, which is cleared next, so the receiver must copy what it
      // wants to keep.
      line(m_pending);
      m_pending.clear();
    } else if (c == '\r') {
      line(m_pending);
      m_pending.clear();
      m_lastWasCR = true;
      // Skips the reset at the end of the loop, which would clear the flag just set.
      continue;
    } else {
      m_pending.push_back(c);
    }
    m_lastWasCR = false;
  }
}

// Gives a last line that had no line end, but no extra empty one. The splitter can then take a new
// stream.
void LineSplitter::finish(const std::function<void(std::string_view)>& line) {
  if (!m_pending.empty()) line(m_pending);
  m_pending.clear();
  m_lastWasCR = false;
}

std::string formEncode(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string out;
  for (const auto& [k, v] : pairs) {
    // The first pair adds at least "=", so from the second pair on a separator is written, even if
    // the first was empty: a=1&b=2. Order and repeated names are kept.
    if (!out.empty()) out.push_back('&');
    out += percentEncode(k) + "=" + percentEncode(v);
  }
  return out;
}

}  // namespace tovik::net

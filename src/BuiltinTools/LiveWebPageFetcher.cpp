/*
 * Fetches a page over as many requests as its redirects need and returns its text. Each address is
 * vetted before it is requested, and the request is pinned to the numeric address that passed.
 * Redirects are followed here rather than by the HTTP client, so that every hop goes through the
 * same check. The head decides whether a body is collected, up to a size limit; HTML is then
 * reduced to plain text and other text is returned as it is. One deadline covers all hops.
 */
#include "BuiltinTools/LiveWebPageFetcher.h"

#include <algorithm>

#include "AssistantCore/Text.h"
#include "BuiltinTools/HTMLText.h"
#include "BuiltinTools/PermissionMessages.h"
#include "Net/URLParts.h"

namespace tovik {
namespace {

// A redirect's target, which may be relative.
constexpr net::URLParts::Options kReferenceReading = [] {
  net::URLParts::Options options = net::URLParts::Options::link();
  options.requireScheme = false;
  return options;
}();

// A relative Location escaped as the HTTP library always escaped one: spaces become "%20" before
// the query and "+" after it, bytes above ASCII "%xx"; an authority ("//host") stays as written.
std::string escapedReference(std::string_view reference) {
  // For example, "/a b?c d" becomes "/a%20b?c+d", and the bytes C3 A9 become "%c3%a9". A "%"
  // already there is left alone, so escaped input isn't escaped twice.
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  size_t start = 0;
  if (reference.starts_with("//")) {
    // The search starts after the two slashes. With no "/" or "?" it gives npos, which min() turns
    // into the full length, so the whole reference is copied as it stands.
    start = std::min(reference.find_first_of("/?", 2), reference.size());
    out.append(reference.substr(0, start));
  }
  bool beforeQuery = true;
  for (char c : reference.substr(start)) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == ' ') {
      out += beforeQuery ? "%20" : "+";
      continue;
    }
    if (c == '?') beforeQuery = false;
    if (byte >= 0x80) {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    } else {
      out += c;
    }
  }
  return out;
}

// The address of `parts` as the HTTP client will send it: dot segments removed.
std::string requestAddress(net::URLParts parts) {
  parts.path = net::removeDotSegments(parts.path);
  return parts.text();
}

using Clock = std::chrono::steady_clock;

ToolError readFailure(const std::string& reason) { return ToolError::failed("Couldn't read that page (" + reason + ")."); }

// Other 3xx codes, such as 304, don't count: no Location is read for them and they end as an "HTTP
// 304" failure.
bool isRedirect(int status) { return status == 301 || status == 302 || status == 303 || status == 307 || status == 308; }

// `location` resolved against `base`; a relative one is escaped first.
std::optional<std::string> redirectTarget(const std::string& base, const std::string& location) {
  auto parts = net::URLParts::parse(base, net::URLParts::Options::link());
  if (!parts) return std::nullopt;
  const std::string escaped = escapedReference(location);
  auto reference = net::URLParts::parse(escaped, kReferenceReading);
  // The escaped form is used only if it parses and has no scheme. A full address, or one that
  // doesn't parse, is resolved from the location as received.
  auto target = parts->resolved(reference && !reference->scheme ? escaped : location, kReferenceReading);
  if (!target) return std::nullopt;
  return requestAddress(*target);
}

}  // namespace

LiveWebPageFetcher::LiveWebPageFetcher(Options options) : m_options(std::move(options)) {}

std::expected<std::string, ToolError> LiveWebPageFetcher::text(const std::string& given, std::stop_token stop) {
  std::string url = given;
  if (m_options.upgradeToHTTPS) {
    auto parts = net::URLParts::parse(url, net::URLParts::Options::link());
    if (parts && parts->hasAuthority() && text::lowercased(*parts->scheme) == "http") {
      parts->scheme = "https";
      url = requestAddress(*parts);
    }
  }
  // Comes after the upgrade to https, so the address checked is the one requested.
  auto address = WebHosts::vettedAddress(url, m_options.hostCheck);
  if (!address) return std::unexpected(ToolError::refused(ToolMessages::notPublic));

  // Set once outside the loop, so a chain of slow redirects can't stretch the total time.
  const auto deadline = Clock::now() + m_options.overallLimit;
  for (int hop = 0;; ++hop) {
    auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (remaining.count() <= 0) return std::unexpected(readFailure("timed out"));

    net::HTTPRequest request;
    request.url = url;
    request.headers = {{"User-Agent", kBrowserUserAgent}, {"Accept", "text/html,text/plain;q=0.9"}};
    // Capped by what is left: with 400 ms to the deadline, connecting gets at most 400 ms. The
    // idle limit needs no cap, because the total time-out ends the request anyway.
    request.connectTimeout = std::min(m_options.requestTimeout, remaining);
    request.idleTimeout = m_options.requestTimeout;
    request.totalTimeout = remaining;
    request.followRedirects = false;
    request.connectToAddress = *address;
    // Belt and braces: no connection to any address but the one that was checked.
    request.allowAddress = [checked = *address](const std::string& numeric) { return numeric == checked; };

    // What the head said; the body is taken only for a 200 text page.
    int status = 0;
    std::optional<std::string> location;
    std::optional<WebPageKind> kind;
    bool wanted = false;
    bool cut = false;
    std::string body;

    net::StreamCallbacks callbacks;
    callbacks.onHead = [&](const net::HTTPResponse& head) {
      status = head.status;
      if (isRedirect(status)) location = head.header("Location");
      if (status != 200) return false;
      kind = webPageKind(head.header("Content-Type").value_or(""));
      wanted = kind.has_value();
      return wanted;
    };
    callbacks.onBody = [&](std::string_view bytes) {
      // The body never grows past the limit, so this subtraction can't wrap. With a limit of 100
      // and 90 bytes held, a chunk of 10 or more adds 10 and ends the transfer as cut.
      uint64_t room = m_options.maxBodyBytes - body.size();
      if (bytes.size() >= room) {
        body.append(bytes.substr(0, static_cast<size_t>(room)));
        cut = true;
        return false;
      }
      body.append(bytes);
      return true;
    };

    auto response = m_client.stream(request, callbacks, stop);
    // A callback that returns false may also leave an error in `response`, so the status, still 0
    // if no head came, tells the two apart.
    if (!response && status == 0) {
      // Nothing arrived: a failure to connect, a time-out or a stop.
      if (response.error().code == net::NetError::Code::timedOut) return std::unexpected(readFailure("timed out"));
      return std::unexpected(readFailure("network error"));
    }
    if (status != 200) {
      // Hops count from 0, so a limit of 3 allows three redirects and four requests. Past the
      // limit, or when the target can't be resolved or vetted, the redirect's own status is
      // reported.
      if (location && hop < m_options.maxRedirects) {
        auto next = redirectTarget(url, *location);
        std::optional<std::string> nextAddress;
        if (next) nextAddress = WebHosts::vettedAddress(*next, m_options.hostCheck);
        if (nextAddress) {
          // Both change together: the next request pins `address` for `url`, and a stale one would
          // send it to the previous host.
          url = *next;
          address = nextAddress;
          continue;
        }
      }
      return std::unexpected(readFailure("HTTP " + std::to_string(status)));
    }
    if (!wanted) return std::unexpected(readFailure("not a text page"));
    // A body cut at the limit is kept and used as a shortened page; any other broken transfer is
    // an error, even if part of the text arrived.
    if (!response && !cut) {
      if (response.error().code == net::NetError::Code::timedOut) return std::unexpected(readFailure("timed out"));
      return std::unexpected(readFailure("network error"));
    }
    // Done on the whole body, not per chunk, since a chunk may end in the middle of a multi-byte
    // character.
    std::string decoded = text::validUTF8(body);
    if (*kind == WebPageKind::html) return HTMLText::plain(decoded);
    return decoded;
  }
}

}  // namespace tovik

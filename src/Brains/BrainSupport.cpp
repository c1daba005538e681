/*
 * Builds bounded JSON requests, runs a streamed reply through a line parser on a worker thread,
 * and maps bad statuses and bodies to errors. In streamEvents, startBrainTask opens the thread and
 * the transport answers; then either collectAll reads the body for errorFor, or pumpLines feeds
 * the parser and passes its events on. listModels is a separate path that blocks its caller and
 * gathers a bounded list of names. Worker and consumer share the BrainStream and a stop source,
 * and an opened download is cancelled before the event stream ends.
 */
#include "BrainSupport.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <system_error>
#include <thread>

#include "AssistantCore/Log.h"
#include "AssistantCore/OutsideText.h"
#include "AssistantCore/Text.h"

namespace tovik::brains {

namespace {

constexpr size_t kReasonLimit = 300;

// Events waiting for the consumer, by the size of their text plus a share for the rest.
constexpr size_t kMaxQueuedEventBytes = 1u << 20;
// Tiny pieces still cost their event.
constexpr size_t kEventOverhead = sizeof(BrainEvent) + 32;

// Compared with a lowercased body, so each phrase must be lower case. "Maximum context length is
// 8192 tokens" matches the third one.
constexpr std::array<std::string_view, 7> kContextOverflowPhrases = {
    "prompt is too long",    "context_length_exceeded",
    "maximum context length", "context window",
    "context size",          "exceeds the maximum number of tokens",
    "too many tokens",
};

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char above 0x7F can be.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           return std::tolower(x) == std::tolower(y);
         });
}

// A replaced entry keeps its place in the list but takes the new spelling of the name along with
// the new value.
void setHeader(Headers& headers, const std::string& name, const std::string& value) {
  for (auto& entry : headers) {
    if (equalsIgnoringCase(entry.first, name)) {
      entry = {name, value};
      return;
    }
  }
  headers.emplace_back(name, value);
}

// Trims before it cuts, so leading blanks don't use up the limit.
std::string cut(std::string_view text) { return text::prefix(text::trimWhitespace(text), kReasonLimit); }

// The parts of a URL these helpers need. `rest` is everything after the authority.
struct URLParts {
  bool hasAuthority = false;
  std::string_view prefix;  // scheme and "//"
  std::string_view authority;
  std::string_view path;
  std::string_view tail;  // "?query" and/or "#fragment"
};

URLParts split(std::string_view url) {
  URLParts parts;
  std::string_view rest = url;
  auto scheme = url.find("://");
  if (scheme != std::string_view::npos && url.find_first_of("/?#") > scheme) {
    parts.hasAuthority = true;
    parts.prefix = url.substr(0, scheme + 3);
    rest = url.substr(scheme + 3);
    auto end = rest.find_first_of("/?#");
    parts.authority = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  }
  auto tail = rest.find_first_of("?#");
  parts.path = rest.substr(0, tail);
  parts.tail = tail == std::string_view::npos ? std::string_view() : rest.substr(tail);
  return parts;
}

// Used both for streamed replies and for the model list.
constexpr std::string_view kWebPage = "The address answered with a web page, not a model server. Check the base URL.";

// Sent as a page for a browser.
bool isWebPageType(std::string_view contentType) {
  const std::string type = text::lowercased(text::trimWhitespace(contentType.substr(0, contentType.find(';'))));
  return type == "text/html" || type == "application/xhtml+xml";
}

// A page for a browser: sent as HTML, or markup whatever its type (no JSON starts with "<").
// Anything else that does not parse still lists no models.
bool isWebPage(std::string_view contentType, std::string_view body) {
  if (isWebPageType(contentType)) return true;
  if (body.starts_with("\xEF\xBB\xBF")) body.remove_prefix(3);
  const size_t first = body.find_first_not_of(" \t\r\n");
  return first != std::string_view::npos && body[first] == '<';
}

}  // namespace

// The content type is set before the caller's headers are applied, so a caller can replace it
// without sending two.
TransportRequest jsonRequest(std::string url, const std::optional<JSONValue>& body, const Headers& headers) {
  TransportRequest request;
  request.url = std::move(url);
  request.timeout = kRequestTimeout;
  request.deadline = kRequestDeadline;
  request.maxBodyBytes = kMaxReplyBytes;
  if (body) {
    request.method = "POST";
    request.body = body->serialized();
    request.headers.emplace_back("content-type", "application/json");
  } else {
    request.method = "GET";
  }
  for (const auto& [name, value] : headers) setHeader(request.headers, name, value);
  return request;
}

// A 404 without `missingModelOn404` falls through to the last line: with the body "Not Found" it
// becomes "HTTP 404: Not Found". Only a 400 has its body searched for overflow phrases.
BrainError statusError(int status, std::string_view body, std::string_view model, bool missingModelOn404) {
  if (status == 401) return BrainError::unauthorized();
  if (status == 403) return BrainError::accessDenied(serverReason(body));
  if (status == 404 && missingModelOn404) return BrainError::modelNotInstalled(std::string(model));
  if (status == 408 || status == 429) return BrainError::transient(status);
  if (status >= 500 && status <= 599) return BrainError::transient(status);
  if (status == 413) return BrainError::contextTooLong();
  if (status == 400 && mentionsContextOverflow(body)) return BrainError::contextTooLong();
  return BrainError::badResponse("HTTP " + std::to_string(status) + ": " + cut(body));
}

std::string serverReason(std::string_view body) {
  auto parsed = JSONValue::parse(body);
  if (!parsed) return cut(body);
  const JSONValue* error = parsed->get("error");
  if (!error) {
    // Some servers wrap the error in an array, as in [{"error":{"message":"x"}}], which gives "x".
    if (const JSONValue* first = parsed->get(int64_t{0})) error = first->get("error");
  }
  if (!error) return cut(body);
  if (const JSONValue* message = error->get("message"); message && message->stringValue()) {
    return cut(*message->stringValue());
  }
  if (const std::string* text = error->stringValue()) return cut(*text);
  // An error that is neither a text nor an object with a text message falls back to the raw body,
  // so the user still sees something.
  return cut(body);
}

bool mentionsContextOverflow(std::string_view body) {
  std::string lower = text::lowercased(body);
  return std::any_of(kContextOverflowPhrases.begin(), kContextOverflowPhrases.end(),
                     [&](std::string_view phrase) { return lower.find(phrase) != std::string::npos; });
}

std::string address(std::string_view url) {
  URLParts parts = split(url);
  if (!parts.hasAuthority) return std::string(url);
  std::string_view authority = parts.authority;
  // Drops a user name and password, so they don't appear in messages: "u:p@h:80" becomes "h:80".
  // The last "@" is the one that counts.
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host = authority;
  std::string_view port;
  // An IPv6 address holds colons of its own, so splitting at the last colon would cut it.
  // "[::1]:8080" gives the host "::1" and the port "8080".
  if (authority.starts_with('[')) {
    auto close = authority.find(']');
    if (close != std::string_view::npos) {
      host = authority.substr(1, close - 1);
      std::string_view after = authority.substr(close + 1);
      if (after.starts_with(':')) port = after.substr(1);
    }
  } else if (auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.empty()) return std::string(url);
  // A port that is empty or holds anything but digits is left out of the name.
  bool numericPort = !port.empty() && std::all_of(port.begin(), port.end(), [](unsigned char c) { return std::isdigit(c); });
  if (!numericPort) return std::string(host);
  // The port in decimal, without leading zeros.
  port.remove_prefix(std::min(port.find_first_not_of('0'), port.size() - 1));
  // "0080" has become "80" here, and "000" has become "0", because the last digit is kept whatever
  // it is.
  return std::string(host) + ":" + std::string(port);
}

std::string appendingPathComponent(std::string_view url, std::string_view component) {
  URLParts parts = split(url);
  std::string out;
  out.reserve(url.size() + component.size() + 1);
  out += parts.prefix;
  out += parts.authority;
  out += parts.path;
  if (!out.ends_with('/')) out += '/';
  while (component.starts_with('/')) component.remove_prefix(1);
  out += component;
  out += parts.tail;
  return out;
}

std::expected<std::string, TransportError> collectLines(LineStream& lines, std::stop_token stop, size_t maxBytes) {
  std::string body;
  // The size is checked between lines, so the last line may carry the body past `maxBytes` before
  // it is cut below.
  while (body.size() < maxBytes) {
    auto line = lines.next(stop);
    if (!line) return std::unexpected(line.error());
    if (!*line) return body;
    if ((*line)->empty()) continue;  // a blank line adds nothing to a body read as a whole
    body += **line;
    body += '\n';
  }
  // Cut at the start of a character, so the text stays whole UTF-8.
  size_t end = maxBytes;
  while (end > 0 && (static_cast<unsigned char>(body[end]) & 0xC0) == 0x80) --end;
  // Bytes of the form 10xxxxxx continue a UTF-8 character, so the cut steps back over them to the
  // byte that starts it. When the body is exactly `maxBytes` long, the byte looked at is the
  // string's closing null and nothing is lost.
  body.resize(end);
  return body;
}

bool pushHeld(BrainStream& events, BrainEvent event, std::stop_token stop) {
  // Weighed before the event is moved into the call, since its text may be gone afterwards.
  const size_t weight = event.text.size() + kEventOverhead;
  return events.pushWaiting(std::move(event), weight, kMaxQueuedEventBytes, std::move(stop));
}

// The worker and the caller's handle each keep the stream alive through `inner`. `outer` points at
// the same stream, but its deleter only requests a stop, so dropping it never frees the stream
// under a running worker.
std::shared_ptr<BrainStream> startBrainTask(std::stop_token stop,
                                            std::move_only_function<void(BrainStream&, std::stop_token)> work) {
  auto inner = std::make_shared<BrainStream>();
  std::stop_source source;
  // The caller's handle: when its last copy goes, the work is asked to stop.
  std::shared_ptr<BrainStream> outer(inner.get(), [inner, source](BrainStream*) mutable { source.request_stop(); });
  try {
    std::thread([inner, source, stop = std::move(stop), work = std::move(work)]() mutable {
      // Passes the caller's stop on to the worker's own source. If the stop was already requested,
      // the callback runs at once and `work` starts with a requested token.
      std::stop_callback link(stop, [&source] { source.request_stop(); });
      work(*inner, source.get_token());
      inner->finish();
    }).detach();
  } catch (const std::system_error&) {
    // No thread to be had: a passing failure, worth a retry.
    inner->fail(BrainError::transient());
  }
  return outer;
}

void endWith(BrainStream& events, const TransportError& error) {
  if (error.cancelled) {
    events.finish();
  } else {
    events.fail(error.error);
  }
}

// Each way out cancels the lines before it ends `events`; the other order would let a consumer see
// the end while the download still runs.
void pumpLines(LineStream& lines, LineParser& parser, BrainStream& events, std::stop_token stop, bool callFinish) {
  while (true) {
    auto line = lines.next(stop);
    if (!line) {
      lines.cancel();
      return endWith(events, line.error());
    }
    if (!*line) break;
    auto produced = parser.consume(**line);
    if (!produced) {
      lines.cancel();
      return events.fail(produced.error());
    }
    for (auto& event : *produced) {
      // Waits while the consumer is behind, which in turn stops the socket being read.
      const size_t weight = event.text.size() + kEventOverhead;
      // A false return means that a stop was requested or that the stream has ended, so nothing
      // more is read and the rest of this line's events are dropped.
      if (!events.pushWaiting(std::move(event), weight, kMaxQueuedEventBytes, stop)) {
        lines.cancel();
        return events.finish();
      }
    }
  }
  lines.cancel();
  if (callFinish) {
    // Reached only after the lines ended normally; a failed or stopped download never asks the
    // parser for its last events.
    auto produced = parser.finish();
    if (!produced) return events.fail(produced.error());
    for (auto& event : *produced) events.push(std::move(event));
  }
  events.finish();
}

// Cancels the download whether or not the body could be read, and needed because collectLines may
// return with lines still unread.
std::expected<std::string, TransportError> collectAll(LineStream& lines, std::stop_token stop) {
  auto body = collectLines(lines, std::move(stop));
  lines.cancel();
  return body;
}

std::shared_ptr<BrainStream> streamEvents(std::shared_ptr<HTTPTransport> transport, TransportRequest request,
                                          std::unique_ptr<LineParser> parser, StatusErrorFunction errorFor,
                                          std::stop_token stop) {
  return startBrainTask(std::move(stop), [transport = std::move(transport), request = std::move(request),
                                          parser = std::move(parser), errorFor = std::move(errorFor)](
                                             BrainStream& events, std::stop_token token) mutable {
    auto response = transport->stream(std::move(request), token);
    if (!response) return endWith(events, response.error());
    if (response->status != 200) {
      auto body = collectAll(*response->lines, token);
      if (!body) return endWith(events, body.error());
      return events.fail(errorFor(response->status, *body));
    }
    // Judged by the content type alone, as no line of the body has been read yet. Without this
    // check the page's markup would go to the parser.
    if (isWebPageType(response->contentType)) {
      response->lines->cancel();
      return events.fail(BrainError::badResponse(std::string(kWebPage)));
    }
    pumpLines(*response->lines, *parser, events, token, true);
  });
}

JSONValue functionTools(const std::vector<ToolDefinition>& tools) {
  JSONValue out = JSONValue::array();
  for (const ToolDefinition& tool : tools) {
    out.push(JSONValue::object({
        {"type", "function"},
        {"function", JSONValue::object({{"name", tool.name},
                                        {"description", tool.description},
                                        {"parameters", tool.inputSchema}})},
    }));
  }
  return out;
}

}  // namespace tovik::brains

namespace tovik::brains {

std::expected<std::vector<std::string>, BrainError> listModels(HTTPTransport& transport,
                                                               const TransportRequest& request,
                                                               std::string_view listKey, std::string_view nameKey,
                                                               std::stop_token stop) {
  // Works on a copy with tighter limits, because a request from jsonRequest carries the limits of
  // a model step, which may wait 600 seconds for data instead of 30.
  TransportRequest bounded = request;
  bounded.timeout = kCheckTimeout;
  bounded.deadline = kCheckDeadline;
  bounded.maxBodyBytes = kMaxModelListBytes;
  auto response = transport.data(bounded, std::move(stop));
  if (!response) {
    if (response.error().cancelled) return std::unexpected(BrainError::transient());
    return std::unexpected(response.error().error);
  }
  // Made valid UTF-8 first, since the body may end up in an error message as well as in the JSON
  // parser.
  std::string body = text::validUTF8(response->body);
  if (response->status != 200) return std::unexpected(statusError(response->status, body, "", false));
  if (isWebPage(response->contentType, body)) return std::unexpected(BrainError::badResponse(std::string(kWebPage)));
  std::vector<std::string> names;
  auto parsed = JSONValue::parse(body);
  // A 200 body that is not JSON, or has no array under `listKey`, counts as a server without
  // models and not as a failure.
  if (!parsed) return names;
  const JSONValue* list = parsed->get(listKey);
  if (!list || !list->arrayValue()) return names;
  for (const JSONValue& element : *list->arrayValue()) {
    // Counts names kept, not elements seen, so skipped elements don't use up the limit.
    if (names.size() == kMaxModelNames) break;
    const JSONValue* name = element.get(nameKey);
    if (!name || !name->stringValue()) continue;
    // A name goes back to the server as it is held, so it can't be shown in another form: one
    // holding controls or direction overrides would show as something it is not, and is left out.
    if (text::holdsHiddenControls(*name->stringValue())) {
      log().warn("A model name holding control characters was left out of the server's list");
      continue;
    }
    names.push_back(*name->stringValue());
  }
  return names;
}

}  // namespace tovik::brains

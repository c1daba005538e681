/*
 * Carries one JSON-RPC message per POST and turns the HTTP answer into a reply or an MCPError.
 * While the answer arrives, a watcher looks for the matching reply, so that an event stream kept
 * open by the server does not hold the call. The finished body is then read once more by the same
 * event parser, or as plain JSON. Session id and protocol version are picked up from answers,
 * copied into later requests under the lock, and the session id is dropped again on close.
 */
#include "Connectors/HTTPTransport.h"

#include "AssistantCore/Text.h"

namespace tovik {
inline namespace mcp {

namespace {

// Whether the reply to `id` is whole in an answer as it arrives. Each byte is looked at once: an
// event stream's events as each ends, a JSON body once, when its outermost value closes.
struct ReplyWatch {
  JSONValue id;
  std::string event;  // the event under way
  // Counts the braces and brackets open outside strings. Kept between pieces, like the two string
  // flags, because a piece may end anywhere, even between a backslash and the character it
  // escapes.
  int depth = 0;
  bool inString = false;
  bool escaped = false;
  bool judged = false;

  bool operator()(const net::HTTPResponse& head, std::string_view piece) {
    // The header decides the way of reading for every piece. With neither type the answer is never
    // called whole early, and the exchange runs to its own end.
    const std::string type = text::lowercased(head.header("Content-Type").value_or(""));
    if (type.find("text/event-stream") != std::string::npos) return inEvents(piece);
    if (type.find("json") != std::string::npos) return inBody(head.body, piece);
    return false;
  }

  bool inEvents(std::string_view piece) {
    const size_t before = event.size();
    event.append(piece);
    // A blank line may be split over two pieces. The longest ending has four bytes, so up to three
    // of them can already be in the buffer: with 10 bytes held, the search starts at 7.
    size_t from = before > 3 ? before - 3 : 0;
    while (true) {
      const size_t lf = event.find("\n\n", from);
      const size_t crlf = event.find("\r\n\r\n", from);
      // npos is the largest size_t, so the minimum picks the ending that comes first and is npos
      // only when neither was found. With "\n\n" at 20 and no CRLF ending, the event is the first
      // 22 bytes.
      const size_t end = std::min(lf == std::string::npos ? lf : lf + 2, crlf == std::string::npos ? crlf : crlf + 4);
      if (end == std::string::npos) return false;
      if (HTTPTransport::reply(id, std::string_view(event).substr(0, end))) return true;
      // An event that is not the reply, such as a notification, is dropped, so the buffer holds
      // only what is not yet judged. The next event may already be in it, hence the search from 0.
      event.erase(0, end);
      from = 0;
    }
  }

  bool inBody(const std::string& body, std::string_view piece) {
    if (judged) return false;
    // In {"a":"}"} the first brace makes the depth 1, the quoted one is skipped as part of a
    // string, and the last brings it back to 0.
    for (const char c : piece) {
      if (inString) {
        if (escaped) {
          escaped = false;
        } else if (c == '\\') {
          escaped = true;
        } else if (c == '"') {
          inString = false;
        }
      } else if (c == '"') {
        inString = true;
      } else if (c == '{' || c == '[') {
        ++depth;
      } else if ((c == '}' || c == ']') && --depth <= 0) {
        // Judged once: what follows the value, if anything, is left to the server's end.
        judged = true;
        // Parses the body gathered so far, not the piece, since the value may have begun in an
        // earlier one. False only means that reading goes on.
        return JSONValue::parse(body).has_value();
      }
    }
    return false;
  }
};

}  // namespace

HTTPTransport::HTTPTransport(std::string address, std::shared_ptr<HTTPSender> http, Authorization authorization)
    : HTTPTransport(std::move(address), std::move(http), std::move(authorization), Options()) {}

HTTPTransport::HTTPTransport(std::string address, std::shared_ptr<HTTPSender> http, Authorization authorization,
                             Options options)
    : m_address(std::move(address)),
      m_http(std::move(http)),
      m_authorization(std::move(authorization)),
      m_options(options) {}

std::optional<std::string> HTTPTransport::sessionID() const {
  std::lock_guard lock(m_lock);
  return m_sessionID;
}

std::optional<std::string> HTTPTransport::protocolVersion() const {
  std::lock_guard lock(m_lock);
  return m_protocolVersion;
}

std::optional<JSONValue> HTTPTransport::reply(const JSONValue& id, std::string_view events) {
  std::string text;
  text.reserve(events.size());
  // Turns CRLF into LF, so that one search below finds either kind of blank line. A CR without an
  // LF after it stays.
  for (size_t i = 0; i < events.size(); ++i) {
    if (events[i] == '\r' && i + 1 < events.size() && events[i + 1] == '\n') continue;
    text.push_back(events[i]);
  }
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find("\n\n", start);
    // Text after the last blank line still counts as an event. The next start then lies beyond the
    // size and ends the loop.
    if (end == std::string::npos) end = text.size();
    const std::string_view event = std::string_view(text).substr(start, end - start);
    std::vector<std::string> pieces;
    for (const auto& line : text::split(event, '\n')) {
      if (!line.starts_with("data:")) continue;
      std::string_view data = std::string_view(line).substr(5);
      if (data.starts_with(" ")) data.remove_prefix(1);
      pieces.emplace_back(data);
    }
    // One event may spread its data over several lines: "data: {" and "data: }" become "{\n}"
    // before parsing.
    const std::string data = text::join(pieces, "\n");
    if (!data.empty()) {
      if (auto message = JSONValue::parse(data)) {
        const JSONValue* messageID = message->get("id");
        // The id alone is not enough: a request from the server may use the same number, but has
        // neither result nor error.
        if (messageID && *messageID == id && (message->get("result") || message->get("error"))) return *message;
      }
    }
    start = end + 2;
  }
  return std::nullopt;
}

std::expected<std::optional<JSONValue>, MCPError> HTTPTransport::send(const JSONValue& message, std::stop_token stop) {
  net::HTTPRequest request;
  request.method = "POST";
  request.url = m_address;
  request.body = message.serialized();
  request.connectTimeout = m_options.timeout;
  request.idleTimeout = m_options.timeout;
  // A server that trickles a byte now and then must not hold the call past its limit.
  request.totalTimeout = m_options.timeout;
  request.maxBodyBytes = kMaxAnswerBytes;
  request.headers = {{"Content-Type", "application/json"}, {"Accept", "application/json, text/event-stream"}};
  // A server may keep the answer open after the reply: the call ends once it is whole.
  if (const JSONValue* id = message.get("id")) request.complete = ReplyWatch{*id};
  {
    std::lock_guard lock(m_lock);
    if (m_sessionID) request.headers.emplace_back("Mcp-Session-Id", *m_sessionID);
    if (m_protocolVersion) request.headers.emplace_back("MCP-Protocol-Version", *m_protocolVersion);
  }
  // There are two levels here: an error ends the call before anything is posted, while a value of
  // none sends the request without the header.
  auto authorization = m_authorization ? m_authorization(stop) : std::optional<std::string>();
  if (!authorization) return std::unexpected(authorization.error());
  if (*authorization) request.headers.emplace_back("Authorization", **authorization);

  auto response = m_http->send(request, stop);
  if (!response) {
    if (response.error().code == net::NetError::Code::cancelled || stop.stop_requested()) {
      return std::unexpected(MCPError::cancelled());
    }
    if (response.error().code == net::NetError::Code::tooLarge) {
      return std::unexpected(MCPError{MCPError::Code::badReply, std::string(kTooMuch), {}});
    }
    return std::unexpected(MCPError::unreachable());
  }
  if (response->status == 401 || response->status == 403) {
    return std::unexpected(MCPError::unauthorized(response->header("WWW-Authenticate").value_or("")));
  }
  if (response->status < 200 || response->status > 299) return std::unexpected(MCPError::unreachable(response->status));
  // Stored before the notification return below, so an id that comes with any 2xx answer is kept.
  // An empty header leaves the earlier id in place.
  if (auto session = response->header("Mcp-Session-Id"); session && !session->empty()) {
    std::lock_guard lock(m_lock);
    m_sessionID = *session;
  }
  const JSONValue* id = message.get("id");
  if (!id) return std::optional<JSONValue>();

  const std::string body = text::validUTF8(response->body);
  std::optional<JSONValue> answer;
  if (text::lowercased(response->header("Content-Type").value_or("")).find("text/event-stream") != std::string::npos) {
    answer = reply(*id, body);
  } else if (auto parsed = JSONValue::parse(body)) {
    answer = std::move(*parsed);
  }
  if (!answer) return std::unexpected(MCPError::badReply());

  if (message.string("method") == std::optional<std::string>("initialize")) {
    if (const JSONValue* result = answer->get("result")) {
      if (auto version = result->string("protocolVersion")) {
        std::lock_guard lock(m_lock);
        m_protocolVersion = *version;
      }
    }
  }
  return answer;
}

void HTTPTransport::close(std::stop_token stop) {
  net::HTTPRequest request;
  {
    std::lock_guard lock(m_lock);
    if (!m_sessionID) return;
    request.headers.emplace_back("Mcp-Session-Id", *m_sessionID);
  }
  request.method = "DELETE";
  request.url = m_address;
  request.connectTimeout = m_options.closeTimeout;
  request.idleTimeout = m_options.closeTimeout;
  request.totalTimeout = m_options.closeTimeout;
  request.maxBodyBytes = kMaxAnswerBytes;
  if (m_authorization && !stop.stop_requested()) {
    // A failed authorization only leaves the header out; the DELETE is still tried.
    if (auto authorization = m_authorization(stop); authorization && *authorization) {
      request.headers.emplace_back("Authorization", **authorization);
    }
  }
  if (!stop.stop_requested()) (void)m_http->send(request, stop);
  // Forgotten whatever the outcome, so a second close finds no session and sends nothing.
  std::lock_guard lock(m_lock);
  m_sessionID.reset();
}

}  // namespace mcp
}  // namespace tovik

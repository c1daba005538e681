#pragma once
// Helpers shared by the HTTP model back ends: building JSON requests, turning a failed
// status and its body into a BrainError a user can act on, naming a server in messages, and
// running a stream parser over a streamed response on a thread of its own. All functions
// are thread-safe; all but the stream runners are pure.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "AssistantCore/Brain.h"
#include "AssistantCore/JSONValue.h"
#include "Brains/HTTPTransport.h"
#include "Brains/LineParser.h"

namespace tovik::brains {

using Headers = std::vector<std::pair<std::string, std::string>>;

// Longest wait for data of every model request.
inline constexpr std::chrono::seconds kRequestTimeout{600};
// Longest time for a whole model request, its streamed reply included.
inline constexpr std::chrono::minutes kRequestDeadline{60};
// The most bytes of a streamed reply; far beyond the longest answer a model gives.
inline constexpr uint64_t kMaxReplyBytes = 64u << 20;
// The most bytes of an error body read: plenty for a server's message.
inline constexpr size_t kMaxErrorBodyBytes = 64u << 10;
// The connection check: its longest wait for data, its whole time, its body and its names.
inline constexpr std::chrono::seconds kCheckTimeout{30};
inline constexpr std::chrono::seconds kCheckDeadline{60};
inline constexpr uint64_t kMaxModelListBytes = 4u << 20;
inline constexpr size_t kMaxModelNames = 1000;

// With a body: a POST whose body is `body->serialized()` with "content-type"
// "application/json"; without: a GET with no content type. Then every entry of `headers`,
// each replacing an earlier header of the same name (case-insensitive). Waits at most
// kRequestTimeout for data and kRequestDeadline in all; reads at most kMaxReplyBytes.
TransportRequest jsonRequest(std::string url, const std::optional<JSONValue>& body, const Headers& headers = {});

// The failure a non-200 status stands for: 401 unauthorized, 403 access denied with the
// server's reason, 404 a missing model (only with `missingModelOn404`), 408/429/5xx
// transient, 413 and a 400 that speaks of context overflow too long a context; anything
// else a bad response "HTTP <status>: <start of the body>". Never fails.
BrainError statusError(int status, std::string_view body, std::string_view model, bool missingModelOn404);

// The server's own explanation in an error body ("error"."message", or a text "error",
// also inside the first element of an array), else the raw body; trimmed, at most 300
// characters.
std::string serverReason(std::string_view body);

// Whether the body speaks of a context overflow, in any letter case.
bool mentionsContextOverflow(std::string_view body);

// Tool definitions in the {"type":"function","function":{name, description, parameters}} form
// that chat-completions servers and Ollama share.
JSONValue functionTools(const std::vector<ToolDefinition>& tools);

// A server's name in messages: the URL's host (or the whole text when it has none), with
// ":" and the port when the URL names one. "127.0.0.1:11434" for http://127.0.0.1:11434/.
std::string address(std::string_view url);

// `url` with one more path component (no doubled "/"), any query kept after it.
std::string appendingPathComponent(std::string_view url, std::string_view component);

// The whole body: every line that is not blank, followed by a line feed; cut at `maxBytes`
// (the rest is not read), since only an error body is read whole and its start says it all.
// Errors: the stream's failure; a cancellation once `stop` is requested.
[[nodiscard]] std::expected<std::string, TransportError> collectLines(LineStream& lines, std::stop_token stop = {},
                                                                      size_t maxBytes = kMaxErrorBodyBytes);

// Pushes `event`, first waiting while the consumer is behind by about 1 MB of events (as the
// HTTP back ends do); false, and nothing pushed, once `stop` is requested or the stream ended.
bool pushHeld(BrainStream& events, BrainEvent event, std::stop_token stop);

// Runs `work` on a thread of its own and returns at once the stream it feeds. The token that
// `work` gets is requested when `stop` is, or when the caller drops its last handle to the
// stream. Whatever `work` leaves open is finished when it returns.
std::shared_ptr<BrainStream> startBrainTask(std::stop_token stop,
                                            std::move_only_function<void(BrainStream& events, std::stop_token stop)> work);

// Ends `events` as a transport failure asks: normally for a cancellation, else with the error.
void endWith(BrainStream& events, const TransportError& error);

// collectLines (at most kMaxErrorBodyBytes), then stops the download and waits for it: for
// an error body read before ending a stream.
[[nodiscard]] std::expected<std::string, TransportError> collectAll(LineStream& lines, std::stop_token stop = {});

// Feeds every line to `parser` and pushes its events, then (with `callFinish`) those of
// finish(), then ends `events` normally. A failure of the lines or the parser ends `events`
// with it. `events` ends only once the download has stopped, so nothing of the step is
// left running when its stream ends. Returns when `events` has ended.
void pumpLines(LineStream& lines, LineParser& parser, BrainStream& events, std::stop_token stop, bool callFinish);

using StatusErrorFunction = std::function<BrainError(int status, const std::string& body)>;

// The one streamed request of a model step: a non-200 status ends the stream with
// errorFor(status, body) and no event; a 200 body goes through `parser` (finish() included).
// Transport failures end the stream as mapped; a cancellation ends it normally.
std::shared_ptr<BrainStream> streamEvents(std::shared_ptr<HTTPTransport> transport, TransportRequest request,
                                          std::unique_ptr<LineParser> parser, StatusErrorFunction errorFor,
                                          std::stop_token stop = {});

}  // namespace tovik::brains

namespace tovik::brains {

// The connection check of an HTTP back end: performs `request` whole; a non-200 status fails
// with statusError (no model, 404 not read as a missing model); a 200 body gives the text
// member `nameKey` of each element of the array member `listKey`, in the server's order (the
// first kMaxModelNames), and an empty list when the body is not JSON; a web page (sent as HTML,
// or markup) fails with badResponse, as no model server sends one. The request waits at
// most kCheckTimeout for data and kCheckDeadline in all, and reads at most
// kMaxModelListBytes. A transport failure is passed on; a cancellation gives a transient
// failure (the caller knows it stopped).
[[nodiscard]] std::expected<std::vector<std::string>, BrainError> listModels(HTTPTransport& transport,
                                                                             const TransportRequest& request,
                                                                             std::string_view listKey,
                                                                             std::string_view nameKey,
                                                                             std::stop_token stop);

}  // namespace tovik::brains

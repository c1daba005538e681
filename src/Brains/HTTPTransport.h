#pragma once
// HTTPTransport: the network door of every HTTP model back end. Two operations: a streamed
// request that hands back the status and the body as text lines, and a whole request that
// hands back the status and the body bytes. The transport never judges the status: a 4xx or
// 5xx answer comes back like a 200 one, with its body (a streamed one only its first
// brains::kMaxErrorBodyBytes, the rest not read). Network failures come back already
// mapped to BrainError values (or to a cancellation, which is not a back-end failure).
//
// Implementations are stateless and thread-safe: one transport may serve many turns at once.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "AssistantCore/Brain.h"
#include "AssistantCore/Channel.h"

namespace tovik {

// Why a transport call ended without a result: stopped through its stop token (not a failure
// to report), or a BrainError.
struct TransportError {
  bool cancelled = false;
  BrainError error;  // meaningful only when !cancelled

  static TransportError cancellation() { return {true, BrainError::transient()}; }
  static TransportError failure(BrainError error) { return {false, std::move(error)}; }
  bool operator==(const TransportError&) const = default;
};

// One request as the back ends build it. Header names keep their case; a later entry does
// not replace an earlier one (jsonRequest takes care of that).
struct TransportRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Longest wait for data (connecting included). Zero for none.
  std::chrono::milliseconds timeout{std::chrono::seconds(600)};
  // Longest time for the whole exchange, body included, so a server that trickles bytes
  // cannot hold a call for ever. Zero for none.
  std::chrono::milliseconds deadline{std::chrono::hours(1)};
  // The most body bytes read; a longer body fails with badResponse. Zero for no limit.
  uint64_t maxBodyBytes = 64u << 20;

  // The first header of that name (case-insensitive), or none.
  std::optional<std::string> header(std::string_view name) const;
};

using LineChannel = Channel<std::string, TransportError>;

// The body of a streamed response as lines: a line ends at LF, CR or CR LF, the break is not
// part of it, and a run of blank lines comes as one empty line (it ends an event in an event
// stream; the blank lines after it end nothing). A line
// longer than kMaxLineBytes fails the stream with badResponse. Lines are read ahead by the
// transport into a buffer of about kMaxQueuedBytes; while it is full the transport stops
// reading the socket, so a fast server can never fill the memory. Destroying the stream (or
// cancel()) stops the download and returns once it has stopped (a fraction of a second at
// most). Use it from one thread at a time.
class LineStream {
 public:
  static constexpr size_t kMaxLineBytes = 16u << 20;
  static constexpr size_t kMaxQueuedBytes = 1u << 20;
  // What a queued line costs beside its bytes, counted against kMaxQueuedBytes: short lines
  // would otherwise queue by the million.
  static constexpr size_t kLineOverhead = 64;

  // `lines` is fed by the transport; `cancel` stops whatever feeds it and waits for it to
  // stop. Called at most once.
  LineStream(std::shared_ptr<LineChannel> lines, std::function<void()> cancel);
  ~LineStream();
  LineStream(const LineStream&) = delete;
  LineStream& operator=(const LineStream&) = delete;

  // The next line; none when the body has ended normally; the mapped failure when reading
  // failed (after every line received before it). Once `stop` is requested, gives a
  // cancellation, whatever is still buffered.
  [[nodiscard]] std::expected<std::optional<std::string>, TransportError> next(std::stop_token stop = {});

  // Stops the download and waits until it has stopped; later reads give what was buffered,
  // then the end or failure the download came to.
  void cancel();

 private:
  std::shared_ptr<LineChannel> m_lines;
  std::function<void()> m_cancel;
};

struct StreamedResponse {
  int status = 0;  // the HTTP status; 0 when the answer was not HTTP
  std::string contentType;  // the "content-type" header as sent; empty when there was none
  std::unique_ptr<LineStream> lines;
};

struct DataResponse {
  int status = 0;  // the HTTP status; 0 when the answer was not HTTP
  std::string body;
  std::string contentType;  // the "content-type" header as sent; empty when there was none
};

class HTTPTransport {
 public:
  virtual ~HTTPTransport() = default;

  // Starts the request and waits for the response head; returns at once after it, before
  // any line has been read. Errors: the mapped failure when the request cannot be started
  // or no head arrives; a cancellation when `stop` is requested meanwhile. Taken whole, so
  // a long body is not copied for the reading thread.
  [[nodiscard]] virtual std::expected<StreamedResponse, TransportError> stream(TransportRequest request,
                                                                               std::stop_token stop = {}) = 0;

  // Performs the request and gathers the whole body. Errors as for stream().
  [[nodiscard]] virtual std::expected<DataResponse, TransportError> data(const TransportRequest& request,
                                                                         std::stop_token stop = {}) = 0;
};

}  // namespace tovik

#include "HTTPClientTransport.h"

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "AssistantCore/Text.h"
#include "Brains/BrainSupport.h"

namespace tovik {

namespace {

net::HTTPRequest netRequest(TransportRequest request) {
  net::HTTPRequest out;
  out.method = std::move(request.method);
  out.url = std::move(request.url);
  out.headers = std::move(request.headers);
  out.body = std::move(request.body);
  out.connectTimeout = request.timeout;
  out.idleTimeout = request.timeout;
  out.totalTimeout = request.deadline;
  out.maxBodyBytes = request.maxBodyBytes;
  return out;
}

// What the caller of stream() and the reading thread share.
struct StreamState {
  std::mutex mutex;
  std::condition_variable_any headArrived;
  // Guarded by mutex:
  bool haveHead = false;
  int status = 0;
  std::string contentType;
  std::optional<TransportError> startFailure;

  std::stop_source stop;  // stops the download
  const std::shared_ptr<LineChannel> lines = std::make_shared<LineChannel>();
};

// Runs one streamed request: reports the head, then splits the body into lines.
void readBody(net::HTTPClient client, std::shared_ptr<StreamState> state, net::HTTPRequest request) {
  net::LineSplitter splitter;
  bool tooLong = false;
  bool stopped = false;
  bool afterBlank = false;
  // An answer that is not a success is read for its message alone: its body ends after
  // kMaxErrorBodyBytes, the rest never read, however the server breaks its lines (or never
  // does).
  bool failed = false;
  size_t errorBytes = 0;
  bool enough = false;
  const std::stop_token stop = state->stop.get_token();
  auto deliver = [&](std::string_view line) {
    if (line.size() > LineStream::kMaxLineBytes) tooLong = true;
    if (tooLong || stopped) return;
    // A server streaming nothing but line breaks would cost a queued line each.
    if (line.empty() && afterBlank) return;
    afterBlank = line.empty();
    // Ill-formed UTF-8 (a character a server cut between two pieces) would make the whole
    // line unreadable as JSON: each bad byte is shown as U+FFFD instead.
    std::string whole = text::validUTF8(line);
    // Waits while the reader is behind, so the socket is not read meanwhile.
    const size_t weight = whole.size() + LineStream::kLineOverhead;
    if (!state->lines->pushWaiting(std::move(whole), weight, LineStream::kMaxQueuedBytes, stop)) stopped = true;
  };
  net::StreamCallbacks callbacks;
  callbacks.onHead = [&](const net::HTTPResponse& head) {
    {
      std::lock_guard lock(state->mutex);
      state->haveHead = true;
      state->status = head.status;
      state->contentType = head.header("content-type").value_or("");
    }
    failed = head.status < 200 || head.status >= 300;
    state->headArrived.notify_all();
    return true;
  };
  callbacks.onBody = [&](std::string_view bytes) {
    if (failed) {
      bytes = bytes.substr(0, brains::kMaxErrorBodyBytes - errorBytes);
      errorBytes += bytes.size();
      enough = errorBytes >= brains::kMaxErrorBodyBytes;
    }
    splitter.feed(bytes, deliver);
    // A server that never ends its line must not fill the memory.
    if (splitter.pendingSize() > LineStream::kMaxLineBytes) tooLong = true;
    return !tooLong && !stopped && !enough;
  };
  auto result = client.stream(request, callbacks, stop);
  if (tooLong) {
    state->lines->fail(TransportError::failure(BrainError::badResponse("The server sent a line too long to read.")));
  } else if (result || (enough && !stopped)) {
    splitter.finish(deliver);
    state->lines->finish();
    // A body-less answer whose head never reached the callback still has a status.
    std::lock_guard lock(state->mutex);
    if (!state->haveHead && result) {
      state->haveHead = true;
      state->status = result->status;
    }
  } else {
    TransportError failure = HTTPClientTransport::mapped(result.error(), request.url);
    state->lines->fail(failure);
    std::lock_guard lock(state->mutex);
    if (!state->haveHead) state->startFailure = failure;
  }
  state->headArrived.notify_all();
}

}  // namespace

TransportError HTTPClientTransport::mapped(const net::NetError& error, std::string_view url) {
  switch (error.code) {
    case net::NetError::Code::cancelled:
      return TransportError::cancellation();
    case net::NetError::Code::cannotResolveHost:
    case net::NetError::Code::cannotConnect:
      return TransportError::failure(BrainError::unreachable(url.empty() ? "the server" : brains::address(url)));
    case net::NetError::Code::tooLarge:
      return TransportError::failure(BrainError::badResponse("The server sent more than can be read."));
    case net::NetError::Code::timedOut:
      return TransportError::failure(BrainError::timedOut());
    default:
      return TransportError::failure(BrainError::transient());
  }
}

std::expected<StreamedResponse, TransportError> HTTPClientTransport::stream(TransportRequest request,
                                                                            std::stop_token stop) {
  auto state = std::make_shared<StreamState>();
  // Whoever ends up owning the reading thread stops it and joins it, so no download outlives
  // its caller's interest; the network client notices a stop within a fraction of a second.
  auto reader = std::make_shared<std::thread>();
  try {
    *reader = std::thread(readBody, m_client, state, netRequest(std::move(request)));
  } catch (const std::system_error&) {
    return std::unexpected(TransportError::failure(BrainError::transient()));
  }
  auto stopReading = [state, reader] {
    state->stop.request_stop();
    if (reader->joinable()) reader->join();
  };

  std::unique_lock lock(state->mutex);
  state->headArrived.wait(lock, stop, [&] { return state->haveHead || state->startFailure; });
  bool haveHead = state->haveHead;
  int status = state->status;
  std::string contentType = state->contentType;
  auto startFailure = state->startFailure;
  lock.unlock();
  if (!haveHead) {
    stopReading();
    return std::unexpected(startFailure ? *startFailure : TransportError::cancellation());
  }
  StreamedResponse response;
  response.status = status;
  response.contentType = std::move(contentType);
  response.lines = std::make_unique<LineStream>(state->lines, stopReading);
  return response;
}

std::expected<DataResponse, TransportError> HTTPClientTransport::data(const TransportRequest& request,
                                                                      std::stop_token stop) {
  auto result = m_client.perform(netRequest(request), std::move(stop));
  if (!result) return std::unexpected(mapped(result.error(), request.url));
  return DataResponse{result->status, std::move(result->body), result->header("content-type").value_or("")};
}

}  // namespace tovik

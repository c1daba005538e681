/*
 * Finds request headers by name and hands a streamed body's lines to the back end, one per call.
 * `next` passes on the channel's line, end or failure, unless a stop has been requested. The
 * cancel hook runs at most once, from cancel() or the destructor.
 */
#include "HTTPTransport.h"

#include <algorithm>
#include <cctype>

namespace tovik {

namespace {

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           return std::tolower(x) == std::tolower(y);
         });
}

}  // namespace

std::optional<std::string> TransportRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (equalsIgnoringCase(key, name)) return value;
  }
  return std::nullopt;
}

LineStream::LineStream(std::shared_ptr<LineChannel> lines, std::function<void()> cancel)
    : m_lines(std::move(lines)), m_cancel(std::move(cancel)) {}

LineStream::~LineStream() { cancel(); }

std::expected<std::optional<std::string>, TransportError> LineStream::next(std::stop_token stop) {
  auto item = m_lines->next(stop);
  // Tested after the wait, so a stop that comes while it blocks also wins.
  if (stop.stop_requested()) return std::unexpected(TransportError::cancellation());
  if (!item) return std::unexpected(item.error());
  return std::move(*item);
}

void LineStream::cancel() {
  if (m_cancel) {
    // Emptied before the call, so a later cancel finds nothing.
    auto cancel = std::move(m_cancel);
    m_cancel = nullptr;
    cancel();
  }
}

}  // namespace tovik

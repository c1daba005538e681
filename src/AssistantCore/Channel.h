#pragma once
// Channel: a thread-safe stream of values from producers to one reader.
// push() never blocks; pushWaiting() lets a producer that outruns its reader wait for room.
// The reader's next() blocks until a value, the end, a failure, or a stop request; a stop
// wins over values still queued. After finish() or fail() further pushes are dropped.
// Share it between the two sides with std::shared_ptr.

#include <condition_variable>
#include <deque>
#include <expected>
#include <mutex>
#include <optional>
#include <stop_token>

namespace tovik {

template <class T, class E>
class Channel {
 public:
  void push(T value) {
    {
      std::lock_guard lock(m_mutex);
      if (m_closed) return;
      m_items.push_back(std::move(value));
      m_weights.push_back(0);
    }
    m_ready.notify_all();
  }

  // Waits while the weights of the queued values add up to `limit` or more (an empty queue
  // always takes one value, however heavy), then pushes. False, and nothing pushed, when
  // `stop` is requested meanwhile or the stream has ended.
  bool pushWaiting(T value, size_t weight, size_t limit, std::stop_token stop) {
    {
      std::unique_lock lock(m_mutex);
      m_ready.wait(lock, stop, [&] { return m_closed || m_items.empty() || m_queuedWeight < limit; });
      if (m_closed || stop.stop_requested()) return false;
      m_items.push_back(std::move(value));
      m_weights.push_back(weight);
      m_queuedWeight += weight;
    }
    m_ready.notify_all();
    return true;
  }

  // Ends the stream normally, after the values already pushed.
  void finish() {
    {
      std::lock_guard lock(m_mutex);
      if (m_closed) return;
      m_closed = true;
    }
    m_ready.notify_all();
  }

  // Ends the stream with a failure, after the values already pushed.
  void fail(E error) {
    {
      std::lock_guard lock(m_mutex);
      if (m_closed) return;
      m_closed = true;
      m_error = std::move(error);
    }
    m_ready.notify_all();
  }

  // Returns the next value; std::nullopt when the stream has ended normally or `stop` was
  // requested (the caller tells the two apart by its token), even with values still queued,
  // so a reader that has been told to stop never works through a backlog; the failure when
  // it ended with one.
  [[nodiscard]] std::expected<std::optional<T>, E> next(std::stop_token stop = {}) {
    std::unique_lock lock(m_mutex);
    m_ready.wait(lock, stop, [&] { return !m_items.empty() || m_closed; });
    if (stop.stop_requested()) return std::optional<T>();
    if (!m_items.empty()) {
      std::optional<T> value = takeFront();
      lock.unlock();
      m_ready.notify_all();  // a waiting producer may have room now
      return value;
    }
    if (m_closed && m_error) return std::unexpected(*m_error);
    return std::optional<T>();
  }

  // Everything until the end, for tests and small consumers. Stops at a failure.
  std::deque<T> drain() {
    std::deque<T> out;
    while (true) {
      auto n = next();
      if (!n || !*n) return out;
      out.push_back(std::move(**n));
    }
  }

  bool isClosed() const {
    std::lock_guard lock(m_mutex);
    return m_closed;
  }

 private:
  // Requires: m_mutex held, m_items not empty.
  std::optional<T> takeFront() {
    std::optional<T> value(std::move(m_items.front()));
    m_items.pop_front();
    m_queuedWeight -= m_weights.front();
    m_weights.pop_front();
    return value;
  }

  mutable std::mutex m_mutex;
  // Wakes the reader (a value or the end) and waiting producers (room).
  std::condition_variable_any m_ready;
  // Guarded by m_mutex:
  std::deque<T> m_items;
  std::deque<size_t> m_weights;  // one per item
  size_t m_queuedWeight = 0;
  bool m_closed = false;
  std::optional<E> m_error;
};

}  // namespace tovik

#pragma once
// Channel: an unbounded, thread-safe stream of values from producers to one reader.
// push() never blocks; the reader's next() blocks until a value, the end, a failure,
// or a stop request. After finish() or fail() further pushes are dropped.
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
    }
    m_ready.notify_all();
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
  // requested while waiting (the caller tells the two apart by its token); the failure when
  // it ended with one.
  [[nodiscard]] std::expected<std::optional<T>, E> next(std::stop_token stop = {}) {
    std::unique_lock lock(m_mutex);
    m_ready.wait(lock, stop, [&] { return !m_items.empty() || m_closed; });
    if (!m_items.empty()) {
      T value = std::move(m_items.front());
      m_items.pop_front();
      return std::optional<T>(std::move(value));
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
  mutable std::mutex m_mutex;
  std::condition_variable_any m_ready;
  // Guarded by m_mutex:
  std::deque<T> m_items;
  bool m_closed = false;
  std::optional<E> m_error;
};

}  // namespace tovik

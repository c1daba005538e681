#pragma once
// Reads pasted and dropped files off the main thread, in the order they were handed over,
// checking each one's size before reading a byte of it, and hands the bytes (or the
// sentence of a refusal) back on the main thread. Nothing is moved or changed on disk.
//
// Made and used on the main thread; one worker thread, stopped and joined by the destructor
// (a read in progress stops at its next chunk; results not yet delivered are dropped).

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <mutex>
#include <string>
#include <thread>

#include <QObject>

namespace tovik {

class AttachmentReader final : public QObject {
  Q_OBJECT

 public:
  struct Read {
    std::string bytes;
    std::string name;
  };
  // The bytes and the file's name, or the sentence saying why the file was refused.
  using Result = std::expected<Read, std::string>;

  // `limit`: the largest file in bytes that is read.
  explicit AttachmentReader(int64_t limit, QObject* parent = nullptr);
  ~AttachmentReader() override;

  // Queues `file`; `done` runs later on the main thread with its result, after the results
  // of every file queued before it.
  void read(std::filesystem::path file, std::function<void(Result)> done);
  // Queues bytes already at hand, so they come back in their place among the files.
  void pass(Read read, std::function<void(Result)> done);

  // Reads a regular file of at most `limit` bytes; refuses anything else before reading.
  // Safe from any thread.
  static Result readBounded(const std::filesystem::path& file, int64_t limit, const std::stop_token& stop = {});

 private:
  struct Job {
    std::filesystem::path file;
    std::optional<Read> ready;
    std::function<void(Result)> done;
  };
  void queue(Job job);
  void work(std::stop_token stop);

  const int64_t m_limit;
  std::mutex m_mutex;
  std::condition_variable_any m_wake;
  std::deque<Job> m_jobs;  // guarded by m_mutex
  // Last: joined first when the reader goes.
  std::jthread m_worker;
};

}  // namespace tovik

#pragma once
// Takes pasted and dropped files in off the main thread, in the order they were handed over:
// checks each one's size before reading a byte of it, reads it, and has the chat file store
// tell it apart, decode it and seal it for the chat it was added to; the attachment (or the
// sentence of a refusal) comes back on the main thread. The sources are never changed.
//
// Made and used on the main thread; one worker thread, stopped and joined by the destructor
// (a read in progress stops at its next chunk, a store call ends first; results not yet
// delivered are dropped).

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <mutex>
#include <string>
#include <thread>

#include <QObject>

#include "AssistantCore/Attachment.h"
#include "TovikKit/session/SessionParts.h"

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
  // The stored attachment, or why there is none.
  using Made = std::expected<Attachment, ChatFileFailure>;

  // `limit`: the largest file in bytes that is read; `store` keeps what was read.
  AttachmentReader(int64_t limit, std::shared_ptr<ChatFileStore> store, QObject* parent = nullptr);
  ~AttachmentReader() override;

  // Queues `file` for the chat `chat`; `done` runs later on the main thread with what the
  // store made of it, after the results of everything queued before it.
  void read(std::filesystem::path file, std::string chat, std::function<void(Made)> done);
  // Queues bytes already at hand (a pasted picture), checked and stored the same way.
  void pass(Read read, std::string chat, std::function<void(Made)> done);
  // Queues bytes that `source` fetches on the worker (the clipboard's picture), given at most
  // the limit and one byte more, or none when they cannot be had; stored under `name`.
  using Source = std::function<std::optional<std::string>(int64_t limit, std::stop_token stop)>;
  void fetch(Source source, std::string name, std::string chat, std::function<void(Made)> done);

  // Reads a regular file of at most `limit` bytes; refuses anything else before reading.
  // Safe from any thread.
  static Result readBounded(const std::filesystem::path& file, int64_t limit, const std::stop_token& stop = {});

 private:
  struct Job {
    std::filesystem::path file;
    std::optional<Read> ready;
    Source source;  // with `ready` holding the name only
    std::string chat;
    std::function<void(Made)> done;
  };
  void queue(Job job);
  void work(std::stop_token stop);
  Made make(Job& job, const std::stop_token& stop) const;

  const int64_t m_limit;
  const std::shared_ptr<ChatFileStore> m_store;
  std::mutex m_mutex;
  std::condition_variable_any m_wake;
  std::deque<Job> m_jobs;  // guarded by m_mutex
  // Started by the first queued file (queued on the reader's own thread). Last: joined first
  // when the reader goes.
  std::jthread m_worker;
};

}  // namespace tovik

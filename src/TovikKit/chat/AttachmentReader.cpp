/*
 * Runs a single-consumer job queue that turns files, ready bytes or fetched bytes into stored
 * attachments. The three public entry points differ only in which fields of a job they fill, and
 * those fields decide the branch taken in make. The worker takes jobs from the front one at a
 * time, and each result goes back through the event loop of this object's thread. The queue is the
 * state both threads change, under the mutex; the stop token reaches into every slow step, so
 * destruction can cut a job short.
 */
#include "TovikKit/chat/AttachmentReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QMetaObject>

#include "AssistantCore/Text.h"
#include "Intake/ChatFileProblem.h"

namespace tovik {

AttachmentReader::AttachmentReader(int64_t limit, std::shared_ptr<ChatFileStore> store, QObject* parent)
    : QObject(parent), m_limit(limit), m_store(std::move(store)) {}

AttachmentReader::~AttachmentReader() {
  m_worker.request_stop();
  m_wake.notify_all();
  if (m_worker.joinable()) m_worker.join();
}

void AttachmentReader::read(std::filesystem::path file, std::string chat, std::function<void(Made)> done) {
  queue({std::move(file), std::nullopt, {}, std::move(chat), std::move(done)});
}

void AttachmentReader::pass(Read read, std::string chat, std::function<void(Made)> done) {
  queue({{}, std::move(read), {}, std::move(chat), std::move(done)});
}

// The name travels in `ready` even though its bytes are still empty, because make reads it for the
// refusal and for storing.
void AttachmentReader::fetch(Source source, std::string name, std::string chat, std::function<void(Made)> done) {
  queue({{}, Read{{}, std::move(name)}, std::move(source), std::move(chat), std::move(done)});
}

void AttachmentReader::queue(Job job) {
  {
    std::lock_guard lock(m_mutex);
    m_jobs.push_back(std::move(job));
  }
  // Started with the first file: the panel is made at launch, and most launches attach none.
  if (!m_worker.joinable()) m_worker = std::jthread([this](std::stop_token stop) { work(stop); });
  m_wake.notify_all();
}

void AttachmentReader::work(std::stop_token stop) {
  while (true) {
    Job job;
    {
      std::unique_lock lock(m_mutex);
      // On a stop this still returns true while jobs are left, so one more job may be taken; the
      // check after make then ends the loop.
      if (!m_wake.wait(lock, stop, [&] { return !m_jobs.empty(); })) return;
      job = std::move(m_jobs.front());
      m_jobs.pop_front();
    }
    Made made = make(job, stop);
    if (stop.stop_requested()) {
      // Nobody will receive this attachment, so its stored copy is taken out again.
      if (made) m_store->remove(*made);
      return;
    }
    // Queued calls on this object keep their order and are dropped if it goes first.
    QMetaObject::invokeMethod(
        this, [done = std::move(job.done), made = std::move(made)]() mutable { done(std::move(made)); },
        Qt::QueuedConnection);
  }
}

AttachmentReader::Made AttachmentReader::make(Job& job, const std::stop_token& stop) const {
  if (job.source) {
    auto bytes = job.source(m_limit, stop);
    if (!bytes) return std::unexpected(ChatFileFailure{ChatFileProblem::unreadable(job.ready->name).message});
    job.ready->bytes = std::move(*bytes);
  } else if (!job.ready) {
    auto read = readBounded(job.file, m_limit, stop);
    if (!read) return std::unexpected(ChatFileFailure{std::move(read.error())});
    job.ready = std::move(*read);
  }
  // The size speaks before any decoding.
  if (static_cast<int64_t>(job.ready->bytes.size()) > m_limit) {
    // Matters for passed and fetched bytes, as files were measured in readBounded. A source may
    // return one byte over the limit, which is how an oversized picture shows here.
    return std::unexpected(ChatFileFailure{ChatFileProblem::tooBig(job.ready->name).message});
  }
  // The empty failure is never delivered: work sees the same stop and returns first.
  if (stop.stop_requested()) return std::unexpected(ChatFileFailure{});
  return m_store->add(job.ready->bytes, job.ready->name, job.chat, stop);
}

AttachmentReader::Result AttachmentReader::readBounded(const std::filesystem::path& file, int64_t limit,
                                                       const std::stop_token& stop) {
  // A name that is not UTF-8 is shown and kept with its bad bytes replaced.
  const std::string name = text::validUTF8(file.filename().string());
  const auto unreadable = [&] { return std::unexpected(ChatFileProblem::unreadable(name).message); };
  // Non-blocking, so a pipe or device cannot hang the open; refused just below.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return unreadable();
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return unreadable();
  if (info.st_size > limit) return std::unexpected(ChatFileProblem::tooBig(name).message);

  std::string bytes;
  // The spare byte lets an unchanged file reach its end without growing the buffer: 10 bytes fill
  // 10 of 11, and the next read returns 0.
  bytes.resize(static_cast<size_t>(info.st_size) + 1);
  size_t filled = 0;
  constexpr size_t kChunk = 1 << 20;
  while (true) {
    if (stop.stop_requested()) return unreadable();
    // The file may have grown since it was measured: never read more than one byte past the limit.
    if (filled == bytes.size()) {
      if (static_cast<int64_t>(filled) > limit) return std::unexpected(ChatFileProblem::tooBig(name).message);
      // With a limit of 100 and a file measured at 30 that keeps growing, the buffer goes 31, 62,
      // 101; filling all 101 is refused above.
      bytes.resize(std::min<size_t>(bytes.size() * 2, static_cast<size_t>(limit) + 1));
    }
    const ssize_t got = ::read(fd, bytes.data() + filled, std::min(kChunk, bytes.size() - filled));
    if (got < 0) {
      if (errno == EINTR) continue;
      return unreadable();
    }
    if (got == 0) break;
    filled += static_cast<size_t>(got);
  }
  if (static_cast<int64_t>(filled) > limit) return std::unexpected(ChatFileProblem::tooBig(name).message);
  bytes.resize(filled);
  return Read{std::move(bytes), name};
}

}  // namespace tovik

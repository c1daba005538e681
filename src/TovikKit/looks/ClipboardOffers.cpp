#include "TovikKit/looks/ClipboardOffers.h"

#include <QMetaObject>

namespace tovik {

ClipboardOffers::ClipboardOffers(QObject* parent, Reader reader, PictureReader pictures)
    : QObject(parent), m_reader(std::move(reader)), m_pictures(std::move(pictures)) {
  auto offers = [](bool primary) {
    return [primary](std::stop_token stop) {
      platform::ClipboardOptions options;
      options.timeLimit = kTimeLimit;
      options.primary = primary;
      return platform::readClipboardOffer(kLimit, options, std::move(stop));
    };
  };
  // A reader given for tests stands for the selection too.
  m_selection = m_reader ? m_reader : offers(true);
  if (!m_reader) m_reader = offers(false);
  if (!m_pictures) {
    m_pictures = [](const std::string& type, int64_t limit, std::stop_token stop) {
      platform::ClipboardOptions options;
      options.timeLimit = kTimeLimit;
      return platform::readClipboardData(type, static_cast<uint64_t>(limit), options, std::move(stop));
    };
  }
}

ClipboardOffers::~ClipboardOffers() {
  // A stop ends the clipboard program at once, so the joins below are short.
  for (auto& worker : m_workers) worker.thread.request_stop();
  m_workers.clear();
}

void ClipboardOffers::start(std::function<std::function<void()>(std::stop_token)> work) {
  // Finished workers are let go as new ones start.
  std::erase_if(m_workers, [](const Worker& worker) { return worker.finished->load(); });
  Worker& worker = m_workers.emplace_back();
  // This object outlives the thread (its destructor joins it); a queued call to it once it
  // is gone is dropped by Qt.
  worker.thread = std::jthread([this, finished = worker.finished, work = std::move(work)](std::stop_token stop) {
    std::function<void()> deliver = work(stop);
    if (!stop.stop_requested()) QMetaObject::invokeMethod(this, std::move(deliver), Qt::QueuedConnection);
    *finished = true;
  });
}

void ClipboardOffers::read(std::function<void(Outcome)> done) { read(m_reader, std::move(done)); }

void ClipboardOffers::readSelection(std::function<void(Outcome)> done) { read(m_selection, std::move(done)); }

void ClipboardOffers::read(Reader reader, std::function<void(Outcome)> done) {
  start([reader = std::move(reader), done = std::move(done)](std::stop_token stop) -> std::function<void()> {
    Outcome outcome = reader(stop);
    // Moved on, never copied: a paste can be megabytes, and copies of it cost the GUI thread.
    return [done, outcome = std::move(outcome)]() mutable { done(std::move(outcome)); };
  });
}

void ClipboardOffers::readPicture(std::string type, int64_t limit, std::function<void(std::optional<std::string>)> done) {
  start([reader = m_pictures, type = std::move(type), limit, done = std::move(done)](std::stop_token stop)
            -> std::function<void()> {
    std::optional<std::string> bytes = reader(type, limit, stop);
    return [done, bytes = std::move(bytes)]() mutable { done(std::move(bytes)); };
  });
}

}  // namespace tovik

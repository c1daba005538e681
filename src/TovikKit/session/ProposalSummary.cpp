/*
 * Remembers the last proposal asked about and its summary, so asking again costs one comparison of
 * the two previews. A new proposal replaces both, and its summary is made in place or on a thread
 * that posts the result back.
 */
#include "TovikKit/session/ProposalSummary.h"

#include <QCoreApplication>
#include <QPointer>

#include "TovikKit/projects/ChangeNotice.h"
#include "TovikKit/session/AppPost.h"

namespace tovik {

ProposalSummary::ProposalSummary(std::function<void()> ready, QObject* parent)
    : QObject(parent), m_ready(std::move(ready)) {}

ProposalSummary::~ProposalSummary() {
  // The comparison holds its own copy of the proposal: stopped, it ends by itself.
  m_thread.request_stop();
  // A joinable jthread would be joined by its destructor, which would wait for the comparison.
  if (m_thread.joinable()) m_thread.detach();
}

std::optional<std::string> ProposalSummary::of(const EditPreview& preview) {
  // Still empty while the comparison runs, so a repeated request starts no second thread.
  if (m_for && *m_for == preview) return m_summary;
  m_thread.request_stop();
  if (m_thread.joinable()) m_thread.detach();
  auto shared = std::make_shared<const EditPreview>(preview);
  m_for = shared;
  m_summary.reset();
  // A result posted before its stop was requested carries an older number and is dropped on
  // arrival.
  const uint64_t generation = ++m_generation;
  if (preview.oldText.size() + preview.newText.size() <= kLargeBytes) {
    m_summary = ChangeNotice::summary(preview);
    return m_summary;
  }
  QPointer<ProposalSummary> self(this);
  m_thread = std::jthread([self, generation, shared](std::stop_token stop) {
    std::string summary = ChangeNotice::summary(*shared, stop);
    if (stop.stop_requested()) return;
    appPost(
        [self, generation, summary = std::move(summary)]() mutable {
          if (!self || generation != self->m_generation) return;
          self->m_summary = std::move(summary);
          if (self->m_ready) self->m_ready();
        });
  });
  return std::nullopt;
}

}  // namespace tovik

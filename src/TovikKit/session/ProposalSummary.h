#pragma once
// ProposalSummary: the counts of a file change waiting for review ("2 removed, 3 added"), as
// the panel's bar and the notification tell them. Counting compares the whole proposal, so a
// large one is compared on a thread of its own and its summary follows; a newer proposal
// stops the older comparison, and so does the end of this object, which never waits for one.
// Main thread only.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <QObject>

#include "BuiltinTools/EditPreview.h"

namespace tovik {

class ProposalSummary final : public QObject {
  Q_OBJECT

 public:
  // Proposals with more bytes than this together are compared off the main thread.
  static constexpr size_t kLargeBytes = 64 * 1024;

  // `ready` runs on the main thread when a summary asked for by `of` lands later.
  explicit ProposalSummary(std::function<void()> ready, QObject* parent = nullptr);
  ~ProposalSummary() override;

  // The summary of `preview`: at once for a small proposal or one already compared, else none
  // for now (`ready` follows once it is known).
  std::optional<std::string> of(const EditPreview& preview);

 private:
  std::function<void()> m_ready;
  std::shared_ptr<const EditPreview> m_for;
  std::optional<std::string> m_summary;
  uint64_t m_generation = 0;
  std::jthread m_thread;
};

}  // namespace tovik

/*
 * Runs diffs either at once or on a worker thread, and builds the widgets that show their counts
 * and rows. A request to DiffWorker gets a generation number; a large one computes in m_thread and
 * queues its result back to the worker object's own thread, where the number decides whether the
 * result still counts. m_generation and m_busy are touched only on that thread, so they need no
 * lock. The chips and the split view hold no diff data of their own: callers pass counts to set()
 * and reach the rows and the editor through the accessors.
 */
#include "TovikKit/projects/ReviewParts.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "TovikKit/projects/CodeEditor.h"
#include "TovikKit/projects/DiffRowsView.h"
#include "TovikKit/projects/ReviewColours.h"
#include "TovikKit/projects/ReviewWidgets.h"

namespace tovik {

DiffWorker::DiffWorker(QObject* parent) : QObject(parent) {}

DiffWorker::~DiffWorker() = default;

bool DiffWorker::isLarge(const EditPreview& preview, const std::string& newText) {
  // Old and new text count together, and the limit itself is still small: 65536 bytes are compared
  // at once, 65537 on the thread.
  return preview.oldText.size() + newText.size() > kLargeBytes;
}

void DiffWorker::request(EditPreview preview, std::string newText, bool foldEdges,
                         std::function<void(ShownDiff)> done) {
  // Raised before the size test, so a small request also outdates a large result that is already
  // queued.
  const uint64_t generation = ++m_generation;
  if (!isLarge(preview, newText)) {
    m_busy = false;
    done(ChangeDiff::shown(preview, newText, foldEdges));
    return;
  }
  m_busy = true;
  // Assigning stops the earlier computation and waits for its current round.
  m_thread = std::jthread([this, generation, preview = std::move(preview), newText = std::move(newText), foldEdges,
                           done = std::move(done)](std::stop_token stop) {
    ShownDiff result = ChangeDiff::shown(preview, newText, foldEdges, stop);
    // A stopped computation may have ended early, so its result is not posted.
    if (stop.stop_requested()) return;
    QMetaObject::invokeMethod(
        this,
        [this, generation, done, result = std::move(result)]() mutable {
          // A request made after this result was queued has raised the number (say 4 here, 5 now).
          // Returning before m_busy is touched leaves that flag to the newer request.
          if (generation != m_generation) return;
          // Cleared before the callback, so that `done` sees busy() as false and may call
          // request() again.
          m_busy = false;
          done(std::move(result));
        },
        Qt::QueuedConnection);
  });
}

CountChips::CountChips(QWidget* parent) : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(10);
  m_removed = new CountChip({}, ReviewColours::removed(this), this);
  m_added = new CountChip({}, ReviewColours::added(this), this);
  row->addWidget(m_removed);
  row->addWidget(m_added);
}

void CountChips::set(const ChangeCounts& counts) {
  // The colours are read again on each call, so the chips take up a palette changed since the last
  // one.
  m_removed->set(QString::fromUtf8("\u2212") + QString::number(counts.removed), ReviewColours::removed(this));
  m_removed->setVisible(counts.removed > 0);
  m_added->set("+" + QString::number(counts.added), ReviewColours::added(this));
  m_added->setVisible(counts.added > 0);
}

DiffAndEditor::DiffAndEditor(const QString& hint, const QString& editorName, int editorMinimum, int editorIdeal,
                             QWidget* parent)
    : QSplitter(Qt::Vertical, parent) {
  setChildrenCollapsible(false);
  m_diff = new DiffRowsView(this);
  m_diff->setMinimumHeight(120);
  m_panel = new QWidget(this);
  auto* panel = new QVBoxLayout(m_panel);
  panel->setContentsMargins(12, 12, 12, 12);
  panel->setSpacing(6);
  QLabel* caption = ReviewWidgets::label(hint, TextStyle::caption, m_panel, ReviewColours::secondary(parent));
  caption->setWordWrap(true);
  panel->addWidget(caption);
  m_editor = new CodeEditor(m_panel);
  m_editor->setAccessibleName(editorName);
  m_editor->setEditable(true);
  panel->addWidget(m_editor, 1);
  m_panel->setMinimumHeight(editorMinimum);
  addWidget(m_diff);
  addWidget(m_panel);
  // Extra height goes to the diff rows (index 0); the editor panel keeps its default factor of 0.
  setStretchFactor(0, 1);
  setSizes({300, editorIdeal});
}

// Hides the panel with its hint, not just the editor, so the diff rows get the whole height.
void DiffAndEditor::setEditing(bool editing) { m_panel->setVisible(editing); }

}  // namespace tovik

#pragma once
// Parts that the review and the history panes share: the removed and added count chips,
// and the resizable split of the diff rows above an editor panel (a hint and a CodeEditor)
// that shows only while editing. Main thread only.

#include <QSplitter>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "TovikKit/projects/ChangeDiff.h"

namespace tovik {

class CodeEditor;
class CountChip;
class DiffRowsView;

// Computes the shown diff of a text: at once for small texts, else on a thread of its own so
// that typing never waits for it. A newer request stops and replaces an older one; the
// worker's end stops the thread (it notices within one round of the search).
class DiffWorker final : public QObject {
  Q_OBJECT

 public:
  // Texts with more bytes than this together are compared off the main thread.
  static constexpr size_t kLargeBytes = 64 * 1024;

  explicit DiffWorker(QObject* parent = nullptr);
  ~DiffWorker() override;

  static bool isLarge(const EditPreview& preview, const std::string& newText);
  // `done` runs on the main thread with the diff: before this returns for small texts,
  // later for large ones, and never when a newer request came first.
  void request(EditPreview preview, std::string newText, bool foldEdges, std::function<void(ShownDiff)> done);
  // Whether a large diff is being computed.
  bool busy() const { return m_busy; }

 private:
  uint64_t m_generation = 0;
  bool m_busy = false;
  std::jthread m_thread;  // last: stopped and joined first
};

class CountChips final : public QWidget {
  Q_OBJECT

 public:
  explicit CountChips(QWidget* parent = nullptr);
  // "−2" in red and "+3" in green; a chip whose count is 0 is hidden.
  void set(const ChangeCounts& counts);

 private:
  CountChip* m_removed;
  CountChip* m_added;
};

class DiffAndEditor final : public QSplitter {
  Q_OBJECT

 public:
  // `editorMinimum` and `editorIdeal`: heights of the editor panel.
  DiffAndEditor(const QString& hint, const QString& editorName, int editorMinimum, int editorIdeal,
                QWidget* parent = nullptr);

  DiffRowsView* diff() const { return m_diff; }
  CodeEditor* editor() const { return m_editor; }
  void setEditing(bool editing);

 private:
  DiffRowsView* m_diff;
  QWidget* m_panel;
  CodeEditor* m_editor;
};

}  // namespace tovik

#pragma once
// ProjectDraftSheet: the modal sheet of the settings window in which the user names a newly
// added project and has the assistant draft its notes. A view over a DraftSheet whose parts
// come from the Session: its settings, back end and update path.
//
// For the settings window: keep a queue of DraftTarget values; for the first one,
//   auto* sheet = new ProjectDraftSheet(session, target, window);
//   sheet->onDone = [...] { pop the queue; open the next, if any };
//   sheet->open();
// Main thread only.

#include <functional>
#include <memory>

#include <QDialog>

#include "TovikKit/looks/Sheet.h"

#include "TovikKit/projects/DraftSheet.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;

namespace tovik {

class Session;

// The drafting operations bound to a Session (its settings, back-end factory and notices).
std::shared_ptr<const ProjectNotes> projectNotes(Session& session);

class ProjectDraftSheet final : public Sheet {
  Q_OBJECT

 public:
  static constexpr int kWidth = 460;

  // Requires: `session` outlives the sheet.
  ProjectDraftSheet(Session& session, DraftTarget target, QWidget* parent = nullptr);
  ~ProjectDraftSheet() override;

  // Called once when the sheet is done (skipped, cancelled, discarded or saved); the sheet
  // then closes and deletes itself.
  std::function<void()> onDone;

  DraftSheet& sheet() { return *m_sheet; }

 protected:
  void reject() override;

 private:
  void refresh();
  void showStep(QWidget* step);
  void finish();

  std::unique_ptr<DraftSheet> m_sheet;
  bool m_finished = false;
  QVBoxLayout* m_stack;
  QWidget* m_offer;
  QWidget* m_progress;
  QWidget* m_confirm;
  QWidget* m_review;
  QLabel* m_offerTitle;
  QLineEdit* m_name;
  QLabel* m_privacy;
  QLabel* m_message;
  QPlainTextEdit* m_focus;
  QLabel* m_progressTitle;
  QLabel* m_progressLine;
  QLabel* m_confirmTitle;
  QLabel* m_focusLine;
  QLabel* m_noMatch;
  QLabel* m_tokens;
  QLabel* m_cost;
  QLabel* m_notAllFit;
  QPushButton* m_send;
  QLabel* m_reviewTitle;
  QPlainTextEdit* m_draft;
  QLabel* m_counter;
  QPushButton* m_save;
};

}  // namespace tovik

#pragma once
// ApprovalCardView: one approval card while a turn waits for the user's answer: the
// symbol and question, the body (scrolling past 140 points), the labelled rows, the reason,
// the technical details on demand, and the deny, "Always allow" and confirm buttons. Each text
// shows at most its first few kilobytes; "Show All" opens the whole of them in a window. Escape
// denies; Tab reaches every button. Colours and corner radius come from the skin.
// Main thread only.

#include <functional>
#include <optional>
#include <string>

#include <QDialog>
#include <QFrame>
#include <QPointer>

#include "TovikKit/transcript/ApprovalCard.h"
#include "TovikKit/transcript/TranscriptItem.h"

class QPushButton;

namespace tovik {

class ApprovalCardView final : public QFrame {
  Q_OBJECT

 public:
  // `answer` is called once per button press with the user's choice.
  ApprovalCardView(ApprovalCard card, std::optional<std::string> technical,
                   std::function<void(ApprovalChoice)> answer, QWidget* parent = nullptr);

  const ApprovalCard& card() const { return m_card; }
  // What a screen reader says when the card comes: the question, what it is about and the
  // choices, in the card's order.
  QString spoken() const;
  QPushButton* denyButton() const { return m_deny; }
  QPushButton* alwaysButton() const { return m_always; }
  QPushButton* confirmButton() const { return m_confirm; }
  // Shown when the card cuts a text: opens the whole of the card's texts. Null otherwise.
  QPushButton* showAllButton() const { return m_showAll; }

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  const ApprovalCard m_card;
  std::function<void(ApprovalChoice)> m_answer;
  QPushButton* m_deny = nullptr;
  QPushButton* m_always = nullptr;
  QPushButton* m_confirm = nullptr;
  QPushButton* m_showAll = nullptr;
  QPointer<QDialog> m_window;

  // Colours the quieter words and the confirm button from the current skin.
  void restyle();
  // Whether the card shows any of its texts cut.
  bool cutsAny(const std::optional<std::string>& technical) const;
  // Every text of the card whole, for Show All.
  QString wholeText(const std::optional<std::string>& technical) const;
};

}  // namespace tovik

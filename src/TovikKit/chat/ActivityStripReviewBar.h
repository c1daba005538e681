#pragma once
// The review bar above the composer while a proposed file change waits: "<assistant> wants
// to create a file" or "… to change a file", where and how much, "Nothing is written until
// you apply it.", and the buttons Reject (declines with an empty reason) and Open (the
// window's default, Return), which opens the review window.
//
// Main thread only.

#include <QWidget>
#include <functional>
#include <string>


class QLabel;
class QPushButton;

namespace tovik {

class ReviewBar : public QWidget {
  Q_OBJECT

 public:
  ReviewBar(std::function<void()> reject, std::function<void()> open, QWidget* parent = nullptr);
  // `assistant` is the active assistant's clean name; `detail` the change's place and size
  // (ChangeNotice::barDetail of the preview).
  void show(bool isNew, const std::string& assistant, const std::string& detail);

  QString headline() const;
  QString detail() const;
  // What a screen reader is told when the bar comes up: the headline, the detail as shown
  // and the note, each a sentence.
  QString spoken() const;
  QPushButton* rejectButton() const { return m_reject; }
  QPushButton* openButton() const { return m_open; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QLabel* m_headline;
  QLabel* m_detail;
  QPushButton* m_reject;
  QPushButton* m_open;
  QString m_detailFull;
};

}  // namespace tovik

#pragma once
// A row whose whole rectangle is one plain button: no bezel and no highlight of its own beyond
// a focus ring, its children laid out inside it and passed through to it for clicks. Space
// presses it. Main thread only.

#include <QAbstractButton>

namespace tovik {

class RowButton final : public QAbstractButton {
  Q_OBJECT

 public:
  explicit RowButton(QWidget* parent = nullptr);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void childEvent(QChildEvent* event) override;
};

}  // namespace tovik

#pragma once
// The small skinned widgets the setup views are built from: a selectable card, a colour
// dot, the journey's progress capsules and the talking guide. Colours come from the skin of
// the window (Skinned); none is fixed here.
//
// Main thread only.

#include <QAbstractButton>
#include <QColor>
#include <QLabel>
#include <QTimer>
#include <QWidget>

#include <optional>
#include <string>

#include "TovikKit/looks/Skinned.h"

class QBoxLayout;
class QLineEdit;
class QVBoxLayout;

namespace tovik {

class LiveTovikFace;

namespace SetupParts {

// A label in a text style; `secondary` draws it in the secondary colour.
QLabel* label(const QString& words, TextStyle style, QWidget* parent, bool secondary = false, bool wraps = true);
// The title block every page opens with: the title (large, bold) over its wrapped detail. The
// title's label is named kStepTitle, so the window finds it to say it when the step changes.
inline constexpr const char* kStepTitle = "stepTitle";
QWidget* heading(const QString& title, const QString& detail, QWidget* parent, QLabel** titleLabel = nullptr);
// A line edit whose Return stays with it (returnPressed) instead of also reaching the
// window's default button.
QLineEdit* submittingField(QWidget* parent);
// A flat push button drawn as a link.
QAbstractButton* link(const QString& words, QWidget* parent);

}  // namespace SetupParts

// A checkable card: a rounded plate, filled more when checked and outlined in the accent.
// Its children lay out its content and let clicks through. `fills` are the plate's
// opacities of the secondary colour, checked and not.
class SetupCard : public QAbstractButton {
  Q_OBJECT
 public:
  SetupCard(const QString& accessibleName, QWidget* parent, double checkedFill = 0.8, double uncheckedFill = 0.3,
            bool outlined = true);
  // The layout the content goes in.
  QBoxLayout* content() const { return m_content; }
  // Children added to content() must let clicks through; this makes them so.
  void adopt(QWidget* child);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void checkStateSet() override;

 private:
  QBoxLayout* m_content;
  const double m_checkedFill;
  const double m_uncheckedFill;
  const bool m_outlined;
};

// A round colour swatch with a ring while checked; its tooltip and accessible name are its name.
class ColourDot : public QAbstractButton {
  Q_OBJECT
 public:
  ColourDot(const QString& name, const QColor& colour, QWidget* parent);
  QSize sizeHint() const override { return {28, 28}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor m_colour;
};

// One capsule per step; those up to the current one in the accent.
class StepCapsules : public QWidget {
  Q_OBJECT
 public:
  explicit StepCapsules(QWidget* parent);
  // `filled` of `count` capsules are in the accent.
  void set(int count, int filled);
  int filled() const { return m_filled; }
  QSize sizeHint() const override { return {200, 4}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int m_count = 0;
  int m_filled = 0;
};

// The guide: the face beside a speech bubble. A new line talks for a moment; a happy guide
// keeps talking. Read by screen readers as one element: its line.
class SetupGuide : public QWidget {
  Q_OBJECT
 public:
  explicit SetupGuide(QWidget* parent);
  void setLine(const QString& line);
  void setHappy(bool happy);
  QString line() const;
  bool talking() const { return m_talking; }
  LiveTovikFace* face() const { return m_face; }

 private:
  void updateMood();

  LiveTovikFace* m_face;
  QLabel* m_bubble;
  QTimer m_talk;
  bool m_talking = false;
  bool m_happy = false;
};

}  // namespace tovik

#pragma once
// Drawing the face: one eye, the pair, the disc with the eyes (painting functions, so the orb
// draws them inside its own frame), and LiveTovikFace, the widget that animates a face by
// itself from the clock and a mood.
//
// Main thread only.

#include <QColor>
#include <QImage>
#include <QWidget>
#include <functional>
#include <map>
#include <optional>

#include "TovikKit/looks/EyeMotion.h"

class QPainter;

namespace tovik {

// The measures of one eye of width `width`.
struct EyeMetrics {
  double width = 0;
  double height = 0;          // of the white: max(0.12, openness) x width
  double rim = 0;             // border width: max(0.075 x width, 0.8)
  bool showsPupil = false;    // openness above 0.3
  double pupil = 0;           // diameter, 0.5 x width
  double travel = 0;          // largest move of the pupil: 0.9 x (width - pupil) / 2
  double highlight = 0;       // diameter, 0.3 x pupil
  double highlightShift = 0;  // right and down from the pupil's corner, 0.16 x pupil

  [[nodiscard]] static EyeMetrics of(double width, double openness);
};

// The measures of the pair at size `size`.
struct EyesMetrics {
  double eyeWidth = 0;  // 0.27 x size x widen
  double gap = 0;       // 0.07 x size
  double frameWidth = 0;
  double frameHeight = 0;  // 0.27 x 1.2 x size, whatever the widening

  [[nodiscard]] static EyesMetrics of(double size, double widen);
};

namespace FacePainter {
// What of an eye to draw: all of it, or the white with its rim and, over it later, the
// pupil (the orb keeps the whites of a still eye in a picture and draws only the pupils).
enum class EyeParts { all, whites, pupils };
// One eye centred on `centre`.
void eye(QPainter& painter, QPointF centre, double width, double openness, Gaze gaze, const QColor& colour,
         EyeParts parts = EyeParts::all);
// The pair centred on `centre`.
void eyes(QPainter& painter, QPointF centre, const EyeFrame& frame, const QColor& colour, double size,
          EyeParts parts = EyeParts::all);
// Ring width of the face at `size`: max(0.052 x size, 1.5).
[[nodiscard]] double ringWidth(double size);
// The disc with its ring and eyes in the square `square` (size = its side), drawn moved up by
// half the size times the frame's lift. `background` none: the palette's window colour.
// `parts` of the eyes as for `eyes`; the disc and ring are drawn unless only the pupils are.
void face(QPainter& painter, const QRectF& square, const EyeFrame& frame, const QColor& colour, const QColor& background,
          EyeParts parts = EyeParts::all);
}  // namespace FacePainter

// A face that animates itself while shown: it wakes when its pose may next look different
// (EyeMotion::nextChange: 30 times a second at most; an idle blink's two frames) and, while
// its idle eyes wander, at the program's whole beats (Beat.h), and repaints only when it
// looks different. Every shown face wakes on one timer, so the faces of a window that change
// together are painted in one pass. No timer runs when nothing can change (reduced motion
// while idle, or hidden), and a change of reduced motion is followed at once. The disc, its ring and the eyes'
// whites are kept as a picture per eye opening, so a frame of the wandering eyes copies one
// and draws two pupils: the disc drawn afresh is large enough for the painter to split it
// across every thread of its pool at each frame. Its accessible name is "Tovik",
// or "Tovik, " and the mood's label.
class LiveTovikFace : public QWidget {
  Q_OBJECT

 public:
  struct Options {
    AvatarMood mood = AvatarMood::idle;
    QColor colour;                      // invalid: the skin's accent
    std::optional<QColor> background;   // none: the palette's window colour
    double size = 38;
    bool showsBubble = false;
  };

  explicit LiveTovikFace(Options options, QWidget* parent = nullptr);
  ~LiveTovikFace() override;

  void setMood(AvatarMood mood);
  void setColour(const QColor& colour);
  [[nodiscard]] AvatarMood mood() const { return m_options.mood; }
  // The clock in Unix seconds; tests give their own.
  void setClock(std::function<double()> clock);
  // The pose drawn now.
  [[nodiscard]] EyeFrame currentFrame() const;
  // The bubble's font pixel size: max(0.3 x size, 9).
  [[nodiscard]] double bubbleSize() const;
  // Whether it waits for its pose to change.
  [[nodiscard]] bool isAnimating() const;
  // Holds every live face still while nobody can see it (the screen locked), and lets them
  // move again.
  static void pauseAll(bool paused);
  // Times its timer woke it, drawn or not.
  [[nodiscard]] int ticks() const { return m_ticks; }
  // Times a frame was painted.
  [[nodiscard]] int framesDrawn() const { return m_frames; }
  // Off: every frame is drawn whole (tests compare the kept pictures against that).
  void setKeepsPictures(bool keep);
  // Whether two poses draw the same at `size` pixels: every edge within a quarter pixel
  // and the same bubble. The timer repaints only when the pose looks different, so a face
  // that drifts slowly costs a few frames a second rather than thirty.
  [[nodiscard]] static bool looksTheSame(const EyeFrame& a, const EyeFrame& b, double size);
  [[nodiscard]] QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void changeEvent(QEvent* event) override;
  bool event(QEvent* event) override;

 private:
  friend class FaceTicker;
  // Woken by the shared timer: marks itself for repainting when its pose looks different.
  void tick();
  // Seconds until its pose may next look different at a moment of its own; none when it
  // holds still, only wanders, or is hidden.
  [[nodiscard]] std::optional<double> untilChange() const;
  // Whether its idle eyes wander while it is shown: it wakes at the beat.
  [[nodiscard]] bool wanders() const;
  void updateTimer();
  void updateName();
  // The disc, ring and whites of `frame` in `square`, drawn once per opening and look; none
  // once a few openings are kept and this one is not.
  [[nodiscard]] const QImage* still(const QRectF& square, const EyeFrame& frame, const QColor& colour,
                                    const QColor& background);

  Options m_options;
  std::function<double()> m_clock;
  std::optional<EyeFrame> m_drawn;  // the pose last painted
  int m_ticks = 0;
  int m_frames = 0;
  bool m_keepsPictures = true;
  // Pictures of the still parts by eye opening in fortieths (a blink's steps recur at every
  // blink), a few at most, for `m_stillKey` (colours, widening, lift, scale).
  std::map<int, QImage> m_stills;
  QString m_stillKey;
};

}  // namespace tovik

#pragma once
// What the orb shows: the glow in the assistant's accent, the 64-point disc with the eyes (or
// two eyes peeking from behind a screen edge) and the word bubble, in a 136 x 136 frame. It
// reads the presence and the facts its owner hands in and changes no model. It wakes only
// when something it shows can change (OrbLook.h, nextOrbFrame) or, while calm, at the
// program's half-second beats (Beat.h), and draws a frame only when what it would draw looks
// different, a blink only over the disc; the glow and the disc under the eyes are kept as one
// picture per glow strength, and while the eyes hold still but for their pupils (between
// blinks, dozing) a second set of those pictures holds the eyes' whites too, so a calm frame
// is a copy and two pupils. No timer runs while it is hidden, or still under reduced motion.
//
// Main thread only.

#include <QImage>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <map>
#include <optional>

#include "TovikKit/looks/EyeMotion.h"
#include "TovikKit/looks/FaceView.h"
#include "TovikKit/looks/OrbLook.h"
#include "TovikKit/looks/OrbPresence.h"
#include "TovikKit/looks/Skin.h"

namespace tovik {

class Session;

// What the orb reads of the app: refreshed by its owner when the settings, the voice or the
// running turns change.
struct OrbFacts {
  AvatarMood mood = AvatarMood::idle;  // currentMood(voice state, any turn running)
  bool lively = true;                  // AppSettings.orbLively
  OrbGlow::Level glow = OrbGlow::Level::normal;
  Skin skin = SkinCatalog::system();   // the chosen skin with the active assistant's accent
  bool operator==(const OrbFacts&) const = default;

  // The facts of the session's settings and running turns and the voice's state;
  // `schemeIsDark` is the desktop's colour scheme, for a skin that follows it.
  [[nodiscard]] static OrbFacts of(const Session& session, VoiceState voice, bool schemeIsDark);
};

class OrbView : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kFrame = 136;
  static constexpr double kDisc = 64;

  explicit OrbView(OrbPresence& presence, QWidget* parent = nullptr);

  void setFacts(OrbFacts facts);
  [[nodiscard]] const OrbFacts& facts() const { return m_facts; }
  // Unix seconds and the local hour; tests give a fake clock.
  void setClock(std::function<double()> now, std::function<int()> hour);

  // Inputs, look and glow of the frame drawn at the clock's present moment.
  [[nodiscard]] OrbInputs inputs() const;
  [[nodiscard]] OrbLook look() const { return OrbLook::of(inputs()); }
  [[nodiscard]] double intensity() const;
  [[nodiscard]] EyeFrame eyeFrame() const;
  // The bubble's rectangle in the view, empty without a word.
  [[nodiscard]] QRectF bubbleRect() const;
  // Whether it waits to draw again: on its timer or on the beat.
  [[nodiscard]] bool isAnimating() const;
  // Held still while nobody can see it (the screen locked); drawn afresh when let go.
  void setPaused(bool paused);
  [[nodiscard]] int framesDrawn() const { return m_frames; }
  // Times its timer woke it, drawn or not.
  [[nodiscard]] int ticks() const { return m_ticks; }

  // The accent, the disc's fill (skin background or the palette's window colour).
  [[nodiscard]] QColor accent() const;
  // Whether a compositor shows the glow around the disc. Without one only the disc shows (its
  // ring follows the glow), so a calm orb breathes at whole beats and redraws only the disc.
  void setComposited(bool composited);
  [[nodiscard]] bool composited() const { return m_composited; }
  // Off: every frame is drawn from scratch (tests compare the kept pictures against that).
  void setKeepsPictures(bool keep);

 signals:
  // The bubble's word changed (the window reshapes itself without a compositor).
  void wordChanged();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  bool event(QEvent* event) override;

 private:
  // What one frame shows, with the glow in steps: two equal ones draw the same.
  struct Drawn {
    OrbLook look;
    int glowStep = 0;
    EyeFrame eyes;
    std::optional<OrbPeek::Edge> peek;
  };
  [[nodiscard]] Drawn drawnAt(const OrbInputs& in) const;
  [[nodiscard]] static bool looksTheSame(const Drawn& a, const Drawn& b);
  // Where the eyes of a resting disc are drawn.
  [[nodiscard]] static QRect eyesRect(const Drawn& drawn);
  // The glow and the still disc (no eyes) at a glow step, made once per step.
  [[nodiscard]] const QImage& base(int glowStep);
  // The base at a glow step with the eyes' whites of `drawn` on it.
  [[nodiscard]] const QImage& withWhites(const Drawn& drawn);
  void paintBase(QPainter& painter, double glow, const OrbLook& look);
  void paintEyes(QPainter& painter, const Drawn& drawn, FacePainter::EyeParts parts);
  void tick();
  // A half-second beat while calm: the slow motions step to now.
  void beat();
  void schedule();

  OrbPresence& m_presence;
  OrbFacts m_facts;
  std::function<double()> m_now;
  std::function<int()> m_hour;
  QTimer m_timer;
  std::string m_lastWord;
  int m_frames = 0;
  int m_ticks = 0;
  std::optional<Drawn> m_drawn;  // the frame last painted
  // What the kept pictures were drawn for; compared at each paint, so kept free of allocation.
  struct BaseKey {
    QRgb accent = 0;
    QRgb fill = 0;
    int glow = 0;
    qreal ratio = 0;
    bool operator==(const BaseKey&) const = default;
  };
  struct WhitesKey {
    BaseKey base;
    int peek = -1;
    double openness = 0;
    double widen = 0;
    double lift = 0;
    bool operator==(const WhitesKey&) const = default;
  };
  // Pictures of the glow and disc by glow step, for `m_baseKey`.
  std::map<int, QImage> m_bases;
  BaseKey m_baseKey;
  // The same with the still whites on, for `m_whitesKey` (the base's key and the whites' pose).
  std::map<int, QImage> m_withWhites;
  WhitesKey m_whitesKey;
  bool m_keepsPictures = true;
  bool m_paused = false;
  bool m_composited = true;
  std::optional<double> m_beatT;  // the face clock at the last beat heard while calm
};

}  // namespace tovik

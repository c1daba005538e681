/*
 * Draws small symbols from lines, arcs and polygons, and hands them out as cached icons. The
 * drawing routine fits a centred square into the given box, chooses a shape by comparing the name,
 * and places its points in coordinates from 0 to 1 across that square, so one description serves
 * any size. The icon routine renders such a drawing into a transparent pixmap at the screen's
 * pixel ratio and remembers the result by name, colour, size and ratio. That cache is shared
 * between calls and belongs to the application object.
 */
#include "TovikKit/chat/Symbols.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPointer>
#include <map>
#include <string>
#include <tuple>

namespace tovik::Symbols {

namespace {

// Expects a square box, as the vertical measures are also taken from its width. The body spans
// 0.18 to 0.82 across and 0.45 to 0.93 down, and the shackle stands at 0.3 and 0.7. It replaces
// the caller's pen and brush without putting them back, which draw() does with its save and
// restore.
void lockShape(QPainter& p, const QRectF& b, bool open, bool filled, const QColor& c) {
  const double w = b.width();
  const QRectF body(b.left() + w * 0.18, b.top() + w * 0.45, w * 0.64, w * 0.48);
  // The stroke grows with the symbol but keeps a floor of 1.2, reached below a width of 12: a 16
  // wide lock gets 1.6.
  QPen pen(c, std::max(1.2, w * 0.1));
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  QPainterPath shackle;
  const double sx = b.left() + w * 0.3;
  const double sw = w * 0.4;
  shackle.moveTo(sx, body.top());
  shackle.lineTo(sx, b.top() + w * 0.28);
  // Starts at the left end (180 degrees) and sweeps clockwise over the top to the right end,
  // because a negative sweep is clockwise in Qt.
  shackle.arcTo(QRectF(sx, b.top() + w * 0.08, sw, sw * 0.9), 180, -180);
  // An open lock's right leg stops at 0.3 of the width, short of the body that starts at 0.45.
  shackle.lineTo(sx + sw, open ? b.top() + w * 0.3 : body.top());
  // Moving right by 0.14 and up by 0.04 lifts the left leg off the body too.
  if (open) shackle.translate(w * 0.14, -w * 0.04);
  p.drawPath(shackle);
  // Set after the shackle is drawn, since drawPath would fill the area under the open arch with
  // the same brush.
  p.setBrush(filled ? QBrush(c) : Qt::NoBrush);
  p.drawRoundedRect(body, w * 0.08, w * 0.08);
}

}  // namespace

// Names are compared whole, except that "speaker", "mic", "doc" and "calendar" match as prefixes:
// an unlisted variant of these gets the base shape instead of the dot. Branches may change pen and
// brush freely, as the closing restore undoes it.
void draw(QPainter& p, const QRectF& b, std::string_view name, const QColor& c) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  // The shorter side sets the scale, so shapes are not stretched: a box of 30 by 20 gives a square
  // of 20 with 5 left free on either side.
  const double w = std::min(b.width(), b.height());
  const QRectF box(b.center().x() - w / 2, b.center().y() - w / 2, w, w);
  QPen pen(c, std::max(1.2, w * 0.09), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  // Turns a fraction of the square into a painter position: with a square of 20 starting at 5, x =
  // 0.5 lands on 15.
  const auto at = [&](double x, double y) { return QPointF(box.left() + x * w, box.top() + y * w); };

  if (name == "lock.fill" || name == "lock") {
    lockShape(p, box, false, name == "lock.fill", c);
  } else if (name == "lock.open") {
    lockShape(p, box, true, false, c);
  } else if (name == "ellipsis") {
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    for (double x : {0.2, 0.5, 0.8}) p.drawEllipse(at(x, 0.5), w * 0.08, w * 0.08);
  } else if (name == "plus") {
    p.drawLine(at(0.5, 0.18), at(0.5, 0.82));
    p.drawLine(at(0.18, 0.5), at(0.82, 0.5));
  } else if (name == "paperclip") {
    QPainterPath clip;
    clip.moveTo(at(0.62, 0.3));
    clip.lineTo(at(0.62, 0.72));
    // The arc's box is centred on y = 0.72, where the line before it ended, so the path runs on
    // without a kink: from the right end through the bottom to the left end at 0.3.
    clip.arcTo(QRectF(at(0.3, 0.56), QSizeF(w * 0.32, w * 0.32)), 0, -180);
    clip.lineTo(at(0.3, 0.22));
    clip.arcTo(QRectF(at(0.3, 0.08), QSizeF(w * 0.44, w * 0.3)), 180, -180);
    clip.lineTo(at(0.74, 0.7));
    p.drawPath(clip);
  } else if (name.starts_with("speaker")) {
    QPainterPath cone;
    cone.moveTo(at(0.12, 0.38));
    cone.lineTo(at(0.3, 0.38));
    cone.lineTo(at(0.5, 0.2));
    cone.lineTo(at(0.5, 0.8));
    cone.lineTo(at(0.3, 0.62));
    cone.lineTo(at(0.12, 0.62));
    cone.closeSubpath();
    p.setBrush(c);
    p.drawPath(cone);
    p.setBrush(Qt::NoBrush);
    // Any other name that starts with "speaker" gets the two sound waves.
    if (name == "speaker.slash") {
      p.drawLine(at(0.62, 0.36), at(0.88, 0.64));
      p.drawLine(at(0.88, 0.36), at(0.62, 0.64));
    } else {
      // drawArc counts in sixteenths of a degree, hence the factor 16. Starting at -60 and
      // spanning 120 gives an arc that bulges to the right, evenly above and below the middle.
      p.drawArc(QRectF(at(0.4, 0.32), QSizeF(w * 0.3, w * 0.36)), -60 * 16, 120 * 16);
      p.drawArc(QRectF(at(0.36, 0.18), QSizeF(w * 0.52, w * 0.64)), -60 * 16, 120 * 16);
    }
  } else if (name.starts_with("mic")) {
    const QRectF capsule(at(0.36, 0.1), QSizeF(w * 0.28, w * 0.48));
    p.setBrush(name == "mic.fill" ? QBrush(c) : Qt::NoBrush);
    p.drawRoundedRect(capsule, w * 0.14, w * 0.14);
    p.setBrush(Qt::NoBrush);
    // A positive span runs counter-clockwise, so this goes from the left through the bottom to the
    // right. Its lowest point is 0.3 + 0.44 = 0.74, where the stem begins.
    p.drawArc(QRectF(at(0.24, 0.3), QSizeF(w * 0.52, w * 0.44)), 180 * 16, 180 * 16);
    p.drawLine(at(0.5, 0.74), at(0.5, 0.9));
  } else if (name == "brain") {
    p.drawEllipse(QRectF(at(0.14, 0.2), QSizeF(w * 0.4, w * 0.6)));
    p.drawEllipse(QRectF(at(0.46, 0.2), QSizeF(w * 0.4, w * 0.6)));
    p.drawLine(at(0.5, 0.24), at(0.5, 0.76));
  } else if (name == "arrow.down") {
    p.drawLine(at(0.5, 0.16), at(0.5, 0.82));
    p.drawLine(at(0.24, 0.56), at(0.5, 0.82));
    p.drawLine(at(0.76, 0.56), at(0.5, 0.82));
  } else if (name == "xmark.circle.fill") {
    p.setPen(Qt::NoPen);
    // This symbol ignores the given colour: a black disc at 60 percent opacity (153 of 255) with a
    // white cross.
    p.setBrush(QColor(0, 0, 0, 153));
    p.drawEllipse(box);
    p.setPen(QPen(Qt::white, std::max(1.2, w * 0.1), Qt::SolidLine, Qt::RoundCap));
    p.drawLine(at(0.34, 0.34), at(0.66, 0.66));
    p.drawLine(at(0.66, 0.34), at(0.34, 0.66));
  } else if (name == "checkmark") {
    p.drawLine(at(0.18, 0.52), at(0.42, 0.76));
    p.drawLine(at(0.42, 0.76), at(0.84, 0.26));
  } else if (name == "arrow.left.arrow.right") {
    p.drawLine(at(0.15, 0.35), at(0.85, 0.35));
    p.drawLine(at(0.15, 0.35), at(0.32, 0.2));
    p.drawLine(at(0.15, 0.65), at(0.85, 0.65));
    p.drawLine(at(0.85, 0.65), at(0.68, 0.8));
  } else if (name.starts_with("doc") || name == "photo" || name == "tray.and.arrow.down") {
    if (name == "photo") {
      p.drawRoundedRect(QRectF(at(0.12, 0.2), QSizeF(w * 0.76, w * 0.6)), w * 0.08, w * 0.08);
      p.drawLine(at(0.2, 0.7), at(0.42, 0.46));
      p.drawLine(at(0.42, 0.46), at(0.58, 0.62));
      p.drawLine(at(0.58, 0.62), at(0.68, 0.52));
      p.drawLine(at(0.68, 0.52), at(0.8, 0.66));
    } else if (name == "tray.and.arrow.down") {
      p.drawLine(at(0.5, 0.1), at(0.5, 0.58));
      p.drawLine(at(0.32, 0.42), at(0.5, 0.58));
      p.drawLine(at(0.68, 0.42), at(0.5, 0.58));
      p.drawPolyline(QPolygonF({at(0.14, 0.6), at(0.14, 0.86), at(0.86, 0.86), at(0.86, 0.6)}));
    } else {
      // The page and its three text lines are the base for the "doc" names; the tests below add a
      // badge on top, and a name without one keeps the plain page.
      p.drawRoundedRect(QRectF(at(0.22, 0.1), QSizeF(w * 0.56, w * 0.8)), w * 0.06, w * 0.06);
      for (double y : {0.32, 0.48, 0.64}) p.drawLine(at(0.34, y), at(0.66, y));
      if (name == "doc.text.magnifyingglass") p.drawEllipse(QRectF(at(0.5, 0.5), QSizeF(w * 0.3, w * 0.3)));
      if (name == "doc.on.clipboard") {
        p.setBrush(c);
        p.drawRoundedRect(QRectF(at(0.36, 0.03), QSizeF(w * 0.28, w * 0.12)), w * 0.04, w * 0.04);
        // Back to no fill, so that later outline shapes in this branch stay hollow.
        p.setBrush(Qt::NoBrush);
      }
      if (name == "doc.badge.plus") {
        p.drawLine(at(0.76, 0.62), at(0.76, 0.94));
        p.drawLine(at(0.6, 0.78), at(0.92, 0.78));
      }
      if (name == "doc.badge.ellipsis") {
        p.setBrush(c);
        // The outline pen is still on and thickens these dots: at 16 the radius of 0.64 gains half
        // a stroke of 0.72.
        for (double x : {0.62, 0.76, 0.9}) p.drawEllipse(at(x, 0.84), w * 0.04, w * 0.04);
      }
    }
  } else if (name == "pin.fill") {
    p.setBrush(c);
    p.drawEllipse(QRectF(at(0.3, 0.08), QSizeF(w * 0.4, w * 0.4)));
    p.drawLine(at(0.5, 0.48), at(0.5, 0.94));
  } else if (name == "note.text") {
    p.drawRoundedRect(QRectF(at(0.18, 0.1), QSizeF(w * 0.64, w * 0.8)), w * 0.08, w * 0.08);
    for (double y : {0.34, 0.5, 0.66}) p.drawLine(at(0.32, y), at(0.68, y));
  } else if (name == "book.closed") {
    p.drawRoundedRect(QRectF(at(0.2, 0.08), QSizeF(w * 0.6, w * 0.84)), w * 0.06, w * 0.06);
    p.drawLine(at(0.34, 0.08), at(0.34, 0.92));
  } else if (name == "text.bubble") {
    p.drawRoundedRect(QRectF(at(0.06, 0.12), QSizeF(w * 0.88, w * 0.6)), w * 0.14, w * 0.14);
    p.drawLine(at(0.3, 0.72), at(0.22, 0.92));
    for (double y : {0.34, 0.5}) p.drawLine(at(0.24, y), at(0.76, y));
  } else if (name == "folder") {
    QPainterPath folder;
    folder.moveTo(at(0.08, 0.84));
    folder.lineTo(at(0.08, 0.2));
    folder.lineTo(at(0.38, 0.2));
    folder.lineTo(at(0.46, 0.3));
    folder.lineTo(at(0.92, 0.3));
    folder.lineTo(at(0.92, 0.84));
    folder.closeSubpath();
    p.drawPath(folder);
  } else if (name.starts_with("calendar")) {
    p.drawRoundedRect(QRectF(at(0.1, 0.16), QSizeF(w * 0.8, w * 0.74)), w * 0.08, w * 0.08);
    p.drawLine(at(0.1, 0.36), at(0.9, 0.36));
    p.drawLine(at(0.32, 0.06), at(0.32, 0.22));
    p.drawLine(at(0.68, 0.06), at(0.68, 0.22));
    if (name == "calendar.badge.plus") {
      p.drawLine(at(0.5, 0.48), at(0.5, 0.8));
      p.drawLine(at(0.34, 0.64), at(0.66, 0.64));
    }
  } else if (name == "checklist") {
    for (double y : {0.22, 0.5, 0.78}) {
      // The tick dips 0.08 below its row and rises to 0.08 above it: for y = 0.22 it goes from
      // 0.22 to 0.3 and up to 0.14.
      p.drawLine(at(0.1, y), at(0.18, y + 0.08));
      p.drawLine(at(0.18, y + 0.08), at(0.32, y - 0.08));
      p.drawLine(at(0.46, y), at(0.9, y));
    }
  } else if (name == "checkmark.circle" || name == "xmark.circle" || name == "questionmark.circle") {
    // The inset leaves room for the stroke, half of which (0.045 of the width at normal sizes)
    // falls outside the outline and would otherwise cross the box edge.
    p.drawEllipse(box.adjusted(w * 0.06, w * 0.06, -w * 0.06, -w * 0.06));
    if (name == "checkmark.circle") {
      p.drawPolyline(QPolygonF({at(0.3, 0.52), at(0.45, 0.66), at(0.72, 0.36)}));
    } else if (name == "xmark.circle") {
      p.drawLine(at(0.34, 0.34), at(0.66, 0.66));
      p.drawLine(at(0.66, 0.34), at(0.34, 0.66));
    } else {
      QPainterPath hook;
      hook.moveTo(at(0.36, 0.38));
      // Sweeps 250 degrees clockwise from the left end, over the top and down the right side, to
      // stop just right of the bottom; the next line leads from there to the stem's foot.
      hook.arcTo(QRectF(at(0.36, 0.22), QSizeF(w * 0.28, w * 0.26)), 180, -250);
      hook.lineTo(at(0.5, 0.58));
      p.drawPath(hook);
      // A single point shows as a dot as wide as the stroke, thanks to the pen's round cap.
      p.drawPoint(at(0.5, 0.74));
    }
  } else if (name == "magnifyingglass") {
    p.drawEllipse(QRectF(at(0.12, 0.12), QSizeF(w * 0.5, w * 0.5)));
    p.drawLine(at(0.56, 0.56), at(0.88, 0.88));
  } else if (name == "globe") {
    const QRectF round = box.adjusted(w * 0.08, w * 0.08, -w * 0.08, -w * 0.08);
    p.drawEllipse(round);
    p.drawEllipse(QRectF(at(0.32, 0.08), QSizeF(w * 0.36, w * 0.84)));
    p.drawLine(at(0.08, 0.5), at(0.92, 0.5));
  } else if (name == "link") {
    // Two rounded links lie along the same rising diagonal, one shifted to the lower left and one
    // to the upper right. Their centres are about 0.4 of the width apart and each is 0.52 long, so
    // they overlap by about 0.12.
    for (double shift : {-0.14, 0.14}) {
      // Saved per link, or the second one would add its shift and turn to those of the first.
      p.save();
      p.translate(box.center() + QPointF(shift * w, -shift * w));
      p.rotate(-45);
      p.drawRoundedRect(QRectF(-w * 0.26, -w * 0.13, w * 0.52, w * 0.26), w * 0.13, w * 0.13);
      p.restore();
    }
  } else if (name == "macwindow") {
    p.drawRoundedRect(QRectF(at(0.08, 0.16), QSizeF(w * 0.84, w * 0.68)), w * 0.08, w * 0.08);
    p.drawLine(at(0.08, 0.34), at(0.92, 0.34));
  } else if (name == "safari") {
    p.drawEllipse(box.adjusted(w * 0.06, w * 0.06, -w * 0.06, -w * 0.06));
    p.setBrush(c);
    p.drawPolygon(QPolygonF({at(0.66, 0.34), at(0.56, 0.56), at(0.34, 0.66), at(0.44, 0.44)}));
  } else if (name == "sparkles") {
    // Four tips at distance r alternate with four notches at a quarter of r both ways. For the
    // large star, centred at (0.42, 0.56) with r = 0.34, the top tip is at y = 0.22 and the next
    // notch at (0.505, 0.475).
    const auto star = [&](double x, double y, double r) {
      p.drawPolygon(QPolygonF({at(x, y - r), at(x + r * 0.25, y - r * 0.25), at(x + r, y), at(x + r * 0.25, y + r * 0.25),
                               at(x, y + r), at(x - r * 0.25, y + r * 0.25), at(x - r, y), at(x - r * 0.25, y - r * 0.25)}));
    };
    p.setBrush(c);
    star(0.42, 0.56, 0.34);
    star(0.78, 0.22, 0.16);
  } else if (name == "pencil") {
    p.drawPolygon(QPolygonF({at(0.7, 0.1), at(0.9, 0.3), at(0.32, 0.88), at(0.1, 0.9), at(0.12, 0.68)}));
    p.drawLine(at(0.6, 0.2), at(0.8, 0.4));
  } else if (name == "rectangle.dashed") {
    QPen dashed = pen;
    // Qt measures dashes in pen widths, so the pattern scales with the symbol.
    dashed.setStyle(Qt::DashLine);
    p.setPen(dashed);
    p.drawRoundedRect(QRectF(at(0.08, 0.2), QSizeF(w * 0.84, w * 0.6)), w * 0.06, w * 0.06);
  } else if (name == "arrow.triangle.branch") {
    const double r = w * 0.1;
    p.drawEllipse(at(0.3, 0.18), r, r);
    p.drawEllipse(at(0.3, 0.82), r, r);
    p.drawEllipse(at(0.72, 0.3), r, r);
    // Ends meet the rims of the two nodes: 0.18 + 0.1 = 0.28 and 0.82 - 0.1 = 0.72.
    p.drawLine(at(0.3, 0.28), at(0.3, 0.72));
    QPainterPath branch;
    branch.moveTo(at(0.72, 0.4));
    branch.cubicTo(at(0.72, 0.6), at(0.3, 0.5), at(0.3, 0.7));
    p.drawPath(branch);
  } else if (name == "clock.arrow.circlepath" || name == "clock") {
    p.drawEllipse(box.adjusted(w * 0.08, w * 0.08, -w * 0.08, -w * 0.08));
    p.drawLine(at(0.5, 0.5), at(0.5, 0.24));
    p.drawLine(at(0.5, 0.5), at(0.7, 0.6));
  } else if (name == "exclamationmark.triangle") {
    p.drawPolygon(QPolygonF({at(0.5, 0.08), at(0.94, 0.88), at(0.06, 0.88)}));
    p.drawLine(at(0.5, 0.36), at(0.5, 0.6));
    p.drawPoint(at(0.5, 0.74));
  } else if (name == "gearshape.2") {
    p.drawEllipse(QRectF(at(0.22, 0.22), QSizeF(w * 0.56, w * 0.56)));
    p.drawEllipse(QRectF(at(0.4, 0.4), QSizeF(w * 0.2, w * 0.2)));
    // Eight teeth, 45 degrees apart, start on the rim (radius 0.28) and reach out to 0.4. Each
    // turn is undone by the restore, so the angle is counted from upright rather than added up.
    for (int i = 0; i < 8; ++i) {
      p.save();
      p.translate(box.center());
      p.rotate(45.0 * i);
      p.drawLine(QPointF(0, -w * 0.28), QPointF(0, -w * 0.4));
      p.restore();
    }
  } else {
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawEllipse(QRectF(at(0.3, 0.3), QSizeF(w * 0.4, w * 0.4)));
  }
  p.restore();
}

// Looks the icon up first and draws it on a miss. The pixel ratio is read at each call, so a
// changed ratio leads to a new drawing instead of a blurred old one.
QIcon icon(std::string_view name, const QColor& colour, int size) {
  const qreal ratio = qApp ? qApp->devicePixelRatio() : 1.0;
  // Views set their symbols again at every refresh (each chunk of a streaming reply): each
  // one is drawn once. Main thread only, as pixmaps are.
  // The drawn icons go with the application, before the pixmaps' platform does.
  struct Drawn : QObject {
    using QObject::QObject;
    // The colour counts with its alpha, and the ratio is part of the key because the same size
    // needs a different number of pixels on a denser screen.
    std::map<std::tuple<std::string, QRgb, int, qreal>, QIcon> icons;
  };
  // Turns null by itself when the application object deletes its children, so a later call does
  // not touch a dead cache.
  static QPointer<Drawn> cache;
  if (!cache && qApp) cache = new Drawn(qApp);
  const auto key = std::tuple{std::string(name), colour.rgba(), size, ratio};
  if (cache) {
    if (const auto it = cache->icons.find(key); it != cache->icons.end()) return it->second;
  }
  // The pixmap is made in device pixels: size 16 at a ratio of 1.5 gives 24 by 24.
  QPixmap pixmap(QSize(size, size) * ratio);
  // Must come before the painter starts: from then on it works in logical units, and drawing into
  // 16 by 16 covers the whole 24 by 24.
  pixmap.setDevicePixelRatio(ratio);
  // A new pixmap's content is undefined, so the background has to be cleared.
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  draw(painter, QRectF(0, 0, size, size), name, colour);
  // Ends painting before the pixmap is copied into an icon.
  painter.end();
  // Colours come from skins and accents: a bounded few, but never an unbounded many.
  if (!cache) return QIcon(pixmap);
  // When 512 icons are held, the whole map is emptied before the new one goes in. Icons handed out
  // earlier stay valid, since a QIcon shares its data by reference count.
  if (cache->icons.size() >= 512) cache->icons.clear();
  return cache->icons.emplace(key, QIcon(pixmap)).first->second;
}

}  // namespace tovik::Symbols

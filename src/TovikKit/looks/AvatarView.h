#pragma once
// Drawing a text-art avatar: AvatarView, the static widget the views put an avatar in, and
// AvatarPicture, the same drawing as a picture of a given size (the tray icon's face).
//
// Main thread only (widgets); AvatarPicture may run on any thread that may paint QImages.

#include <QIcon>
#include <QImage>
#include <QWidget>
#include <string_view>

#include "TovikKit/looks/Avatar.h"

namespace tovik {

namespace AvatarPicture {
// The art's font: monospaced, medium weight, `pixels` high.
[[nodiscard]] QFont font(double pixels);
// Draws `art` in `font`, its lines aligned left and the block centred in `frame`.
void paint(QPainter& painter, const QRectF& frame, std::string_view art, const QFont& font, const QColor& ink);
// A transparent square picture `size` device-independent pixels across with the art as large
// as fits. Requires: size > 0 and devicePixelRatio > 0.
[[nodiscard]] QImage image(std::string_view art, int size, const QColor& ink, double devicePixelRatio = 1.0);
// An icon with pictures at the usual tray and menu sizes.
[[nodiscard]] QIcon icon(std::string_view art, const QColor& ink);
}  // namespace AvatarPicture

// An avatar's art at `size` (the font's height), centred in a fixed room of
// size x 0.62 x maxColumns by size x 1.25 x maxLines, so every avatar takes the same room.
// Static: it never animates. Its accessible name is the avatar's name. Ink: primary text.
class AvatarView : public QWidget {
  Q_OBJECT

 public:
  AvatarView(Avatar avatar, double size, QWidget* parent = nullptr);

  void setAvatar(Avatar avatar);
  [[nodiscard]] const Avatar& avatar() const { return m_avatar; }
  [[nodiscard]] QSize sizeHint() const override;
  // The fixed room for an art at `size`.
  [[nodiscard]] static QSizeF roomFor(double size);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Avatar m_avatar;
  const double m_size;
};

}  // namespace tovik

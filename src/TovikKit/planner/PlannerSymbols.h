#pragma once
// The day planner's small symbols ("bell.fill", "calendar", "calendar.badge.exclamationmark",
// "chevron.right", "xmark"), drawn as vector shapes in a given colour so they look the same
// whatever the desktop's icon theme. Main thread only (QPixmap).

#include <string_view>

#include <QColor>
#include <QPixmap>

namespace tovik::PlannerSymbols {

// The symbol as a picture `size` device-independent pixels square, sharp at `ratio`.
[[nodiscard]] QPixmap pixmap(std::string_view name, const QColor& colour, int size, qreal ratio);

}  // namespace tovik::PlannerSymbols

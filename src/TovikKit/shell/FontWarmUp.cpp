/*
 * Fills Qt's shared font database on one thread, which destruction joins.
 */
#include "TovikKit/shell/FontWarmUp.h"

#include <QFontDatabase>
#include <QStringList>

namespace tovik {

FontWarmUp::FontWarmUp() : m_thread([] { (void)QFontDatabase::families(); }) {}

FontWarmUp::~FontWarmUp() = default;

}  // namespace tovik

#pragma once
// Small building blocks shared by the Changes window's panes: texts in a named style and
// colour, a divider line, a button with an accessible name. Main thread only.

#include <QColor>
#include <QLabel>
#include <QPushButton>
#include <QString>

#include "TovikKit/looks/Skinned.h"

class QFrame;

namespace tovik::ReviewWidgets {

QLabel* label(const QString& text, TextStyle style, QWidget* parent, const QColor& colour = {}, bool bold = false);
void recolour(QLabel* label, const QColor& colour);
// A faint line across (or, with `vertical`, down) the parent.
QFrame* divider(QWidget* parent, bool vertical = false);
QPushButton* button(const QString& text, QWidget* parent, const QString& tip = {});

// A small drawn symbol in the given colour (no icon theme or emoji font is assumed).
enum class Symbol { changedFile, newFile, searchDocument };
QWidget* symbol(Symbol kind, const QColor& colour, int size, QWidget* parent);

}  // namespace tovik::ReviewWidgets

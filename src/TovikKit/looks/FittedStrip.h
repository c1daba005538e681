#pragma once
// FittedStrip: keeps a scroll area of one row of tiles (the file strips of the composer and the
// capture bar) as tall as what it holds. The row stands at the strip's foot, so a fixed height
// would leave a blank band above a tile shorter than the tallest there could be. The height
// follows the tiles as they come, go or change their size (a picture read after its chip).
//
// Main thread only.

class QScrollArea;

namespace tovik::FittedStrip {

// Fits `area` to its widget now and whenever the widget's layout asks to be done again.
// Requires: `area` holds its widget already.
void follow(QScrollArea* area);
// Fits `area` to its widget now: after tiles were put in or taken out.
void fit(QScrollArea* area);

}  // namespace tovik::FittedStrip

#pragma once
// AccessibleFrames: a plain QFrame inside a window (a section card, a row, a panel drawn
// around controls) reads as a group, and a line drawn with one reads as a separator. Qt 6.4
// gives every QFrame the Border role, which its AT-SPI bridge reports as "frame", the role of
// a top-level window; Orca then takes the card for a window that is not the active one and
// says nothing when the keyboard lands on a control inside it. A frame that is a window keeps
// Qt's own role, and subclasses with an interface of their own keep theirs. Installed once
// for the whole program; Skinned::apply installs it, as every window's root is skinned.
//
// Main thread only.

namespace tovik::AccessibleFrames {

void install();

}  // namespace tovik::AccessibleFrames

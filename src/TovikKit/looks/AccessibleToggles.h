#pragma once
// AccessibleToggles: the accessible Toggle (and Press) of a checkable button does what a click
// does. Qt's own interface for checkable buttons only flips the check state, without the
// clicked() signal the program's views listen to, so a screen reader or switch user could
// tick a box and nothing would follow. Installed once for the whole program; Skinned::apply
// installs it, as every window's root is skinned. Buttons with an accessible interface of
// their own (a subclass's own factory) keep theirs.
//
// Main thread only.

class QAbstractButton;

namespace tovik::AccessibleToggles {

void install();

// Makes a checkable button read as one choice of a group (a radio button), with its checked
// state. Requires: called before anything asked for the button's accessible interface.
void markAsChoice(QAbstractButton* button);

// Makes a checkable button read as an on/off switch: a check box with its checked state and
// the value "On" or "Off". Qt 6.4's bridge has no toggle-button role, and screen readers say
// nothing of a push button's checked state, on arrival or when it flips. The button may still
// look like a button. Requires: called before anything asked for the button's accessible
// interface.
void markAsSwitch(QAbstractButton* button);

// Whether markAsSwitch() marked `button`.
bool isSwitch(const QAbstractButton* button);

}  // namespace tovik::AccessibleToggles

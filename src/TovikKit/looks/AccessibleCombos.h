#pragma once
// AccessibleCombos: a closed combo box whose choice the user changes with the keyboard or the
// wheel (arrow keys, Page Up and Down, Home, End, a typed letter) says its new choice. Qt 6.4
// tells that change to AT-SPI only as a name change and a selection change of the combo box;
// Orca ignores a combo box's name changes and finds no selected child, so the user heard
// nothing. The new choice is said through Announcer once the key or wheel has been handled.
// Editable combo boxes keep their own field's news; an open list is read by its own focus.
// Installed once for the whole program; Skinned::apply installs it, as every window's root is
// skinned.
//
// Main thread only.

namespace tovik::AccessibleCombos {

void install();

}  // namespace tovik::AccessibleCombos

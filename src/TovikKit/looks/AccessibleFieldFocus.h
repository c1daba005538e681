#pragma once
// AccessibleFieldFocus: an empty line edit is said with its name the first time the keyboard
// reaches it. Until its caret has been placed once, a line edit counts its caret as moved when
// it first takes the focus, and Qt tells that move before the focus itself; Orca then takes
// the caret's news for the move without saying the field and drops the focus as one it had.
// Each line edit's caret is placed where it stands when the widget is first polished. And as a
// line edit takes or leaves the keyboard, the caret and selection news it makes (Tab selects its
// text) are not told: Orca would say the text, "selected", before the field's name, or
// "unselected" over the next control's; its focus says the field, then its text. Installed once
// for the whole program; Skinned::apply installs it.
//
// Main thread only.

namespace tovik::AccessibleFieldFocus {

void install();

}  // namespace tovik::AccessibleFieldFocus

#pragma once
// ReturnPresses: Return and the keypad's Enter press the focused push or tool button, as Space
// does, in every window of the program. Qt gives Return to a focused button only inside a
// dialog (its default and auto-default buttons); a keyboard user elsewhere heard the button
// and got nothing. Left as they are: dialogs (Qt's own rule, default buttons included),
// checkable buttons (choices, where Return goes on to the window's own default) but for
// on/off switches drawn as buttons (AccessibleToggles::markAsSwitch), Return with
// Ctrl, Alt or Shift, and every other control (fields keep their own Return). The press comes
// before the window's shortcuts, so a window that binds Return to its default button still
// presses the focused one, as a dialog does. Whatever it leaves goes on up to the window on
// every desktop, GNOME's platform theme (which lets any focused button take Return) included,
// so a dialog's default runs from its choices there too. Installed once for the whole program;
// Skinned::apply installs it.
//
// Main thread only.

namespace tovik::ReturnPresses {

void install();

}  // namespace tovik::ReturnPresses

#pragma once
// TalkKey: what a press of the global panel/talk key does. A tap toggles the panel; a hold
// brings a hidden panel in front (without activating the app) and starts listening; the
// release after a hold ends the recording. The press rules are `HotKeyPress`'s.
//
// Use (the shell): make one for the run with hooks that hold the controller weakly, and
// register the panel slot of `GlobalHotKeys` with press → `keyDown()`, release → `keyUp()`:
//
//   talkKey = std::make_unique<TalkKey>(TalkKey::Hooks{
//       .togglePanel = [w] { if (auto c = w.lock()) c->togglePanel(); },
//       .panelVisible = [w] { auto c = w.lock(); return c && c->panel().isVisible(); },
//       .presentPanel = [w] { if (auto c = w.lock()) c->panel().presentWithoutActivation(); },
//       .talkPressed = [w] { if (auto c = w.lock()) c->voice().talkPressed(); },
//       .talkReleased = [w] { if (auto c = w.lock()) c->voice().talkReleased(); }});
//   hotKeys.registerKey(GlobalHotKeys::Slot::panel, preset.keyCode(), preset.carbonModifiers(),
//                       [k] { k->keyDown(); }, [k] { k->keyUp(); });
//
// Main thread only.

#include <functional>

#include "TovikKit/shell/HotKeyPress.h"

namespace tovik {

class TalkKey {
 public:
  struct Hooks {
    std::function<void()> togglePanel;
    std::function<bool()> panelVisible;
    // Makes the panel key and puts it in front, with no activation and no fade.
    std::function<void()> presentPanel;
    std::function<void()> talkPressed;
    std::function<void()> talkReleased;
  };

  explicit TalkKey(Hooks hooks, HotKeyPress::Clock clock = HotKeyPress::steadyClock(),
                   HotKeyPress::Scheduler scheduler = HotKeyPress::mainThreadScheduler());

  void keyDown() { m_press.keyDown(); }
  void keyUp() { m_press.keyUp(); }
  // The deferred check, for tests that drive the clock themselves.
  void holdTimerFired() { m_press.holdTimerFired(); }
  bool isTalking() const { return m_press.isHolding(); }

 private:
  void holdBegan();

  Hooks m_hooks;
  HotKeyPress m_press;
};

}  // namespace tovik

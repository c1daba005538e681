/*
 * Joins the tap and hold callbacks of HotKeyPress to the hooks. The callbacks capture this object,
 * so it must stay at its address while m_press can still call them.
 */
#include "TovikKit/shell/TalkKey.h"

#include "AssistantCore/Log.h"

namespace tovik {

namespace {
// An unset hook is skipped, as calling an empty std::function throws.
void call(const std::function<void()>& f) {
  if (f) f();
}
}  // namespace

TalkKey::TalkKey(Hooks hooks, HotKeyPress::Clock clock, HotKeyPress::Scheduler scheduler)
    : m_hooks(std::move(hooks)),
      m_press(HotKeyPress::Hooks{.onTap = [this] { call(m_hooks.togglePanel); },
                                 .onHoldBegan = [this] { holdBegan(); },
                                 .onHoldEnded = [this] {
                                   log().info("Talk key released: talking ends");
                                   call(m_hooks.talkReleased);
                                 }},
              std::move(clock), std::move(scheduler)) {}

void TalkKey::holdBegan() {
  // The panel comes up before talking starts; without a panelVisible hook it counts as hidden.
  if (!m_hooks.panelVisible || !m_hooks.panelVisible()) call(m_hooks.presentPanel);
  log().info("Talk key held: talking starts");
  call(m_hooks.talkPressed);
}

}  // namespace tovik

#pragma once
// RecoveryCodeState: the recovery code sheet without a widget. It shows the memory's code
// (covered by 24 bullets unless shown), copies it to the clipboard that clears itself,
// checks a key the user saved earlier, and lets the sheet close only once the user confirms
// having saved the key. A typed key is forgotten when the sheet closes.
//
// Main thread only. The covering timer is the view's; it calls cover(). A check answers later
// (the key is read off the main thread): its answer is dropped once the typed key changed or
// the sheet closed.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tovik {

class RecoveryCodeState {
 public:
  struct Inputs {
    std::string code;
    bool justMoved = false;
    // Answers whether a typed key opens this memory, on the main thread, now or later.
    std::function<void(const std::string& typed, std::function<void(bool opens)> answer)> check;
    std::chrono::milliseconds coveredAfter = std::chrono::seconds(60);
    bool startsUncovered = false;
    std::function<void()> close;
    std::function<void(const std::string&)> copyBriefly;
  };

  static constexpr const char* coveredCaption = "It is covered again in a minute.";
  static constexpr const char* opens = "Yes. That key opens your memory.";
  static constexpr const char* doesNotOpen = "No. That is not the key to this memory. Save the one shown above.";

  explicit RecoveryCodeState(Inputs inputs);

  // Told when a check's answer arrived.
  std::function<void()> onChange;

  const Inputs& inputs() const { return m_inputs; }
  bool shown() const { return m_shown; }
  // The code while shown, else 24 bullets whatever its length.
  std::string codeText() const;
  std::string showTitle() const { return m_shown ? "Hide" : "Show"; }
  void toggleShown() { m_shown = !m_shown; }
  // The covering timer ran out.
  void cover() { m_shown = false; }

  const std::string& typed() const { return m_typed; }
  void setTyped(const std::string& typed);
  bool canCheck() const;
  void check();
  // A check is waiting for its answer.
  bool checking() const { return m_checking; }
  const std::optional<bool>& checked() const { return m_checked; }

  bool copied() const { return m_copied; }
  std::string copyTitle() const { return m_copied ? "Copied for 90 seconds" : "Copy key"; }
  void copy();

  bool saved() const { return m_saved; }
  void setSaved(bool saved) { m_saved = saved; }
  bool canFinish() const { return m_saved; }
  // "Done": closes through the presenter.
  void finish();
  // The sheet went away, however: nothing typed stays behind.
  void closed();

 private:
  const Inputs m_inputs;
  bool m_saved = false;
  bool m_copied = false;
  bool m_shown = false;
  std::string m_typed;
  std::optional<bool> m_checked;
  bool m_checking = false;
  // Raised by every edit and close: an answer for an earlier one is dropped.
  uint64_t m_asked = 0;
  std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace tovik

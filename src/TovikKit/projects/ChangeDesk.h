#pragma once
// ChangeDesk: what the Changes window asks of the app's session: the change waiting in the
// chat in front, the assistant's name, the two decisions on it and the chat notices. The
// views wire it to the Session; tests may wire a double. Main thread only.

#include <optional>
#include <string>

#include "BuiltinTools/EditPreview.h"

namespace tovik {

class ChangeDesk {
 public:
  virtual ~ChangeDesk() = default;
  // The change waiting in the chat in front; none when nothing waits there.
  virtual std::optional<EditPreview> pendingEdit() = 0;
  // The active assistant's name as the user sees it (cleaned, never blank).
  virtual std::string assistantName() = 0;
  // Lets the waiting change be written, with `newText` in place of the proposal.
  virtual void applyEdit(const std::string& newText) = 0;
  // Refuses the waiting change; a reason that is not blank goes to the model.
  virtual void rejectEdit(const std::string& reason) = 0;
  // Adds a notice to the chat in front.
  virtual void addNotice(const std::string& text) = 0;
};

}  // namespace tovik

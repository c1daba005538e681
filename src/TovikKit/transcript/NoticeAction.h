#pragma once
// The one action a notice row of the chat may offer, and the privacy panes such an action
// can open. Plain values.

#include <string>
#include <utility>
#include <variant>

namespace tovik {

// The five privacy settings a notice can point the user to.
enum class PrivacyPane { microphone, speechRecognition, calendars, reminders, screenRecording };

class NoticeAction {
 public:
  struct OpenPrivacy {
    PrivacyPane pane;
    bool operator==(const OpenPrivacy&) const = default;
  };
  struct Retry {
    bool operator==(const Retry&) const = default;
  };
  struct ContinueTurn {
    bool operator==(const ContinueTurn&) const = default;
  };
  struct OpenSettings {
    bool operator==(const OpenSettings&) const = default;
  };
  struct NewConversation {
    bool operator==(const NewConversation&) const = default;
  };
  // Shows a file kept aside in the file manager.
  struct ShowInFolder {
    std::string path;
    bool operator==(const ShowInFolder&) const = default;
  };
  using Value = std::variant<OpenPrivacy, Retry, ContinueTurn, OpenSettings, NewConversation, ShowInFolder>;

  static NoticeAction openPrivacy(PrivacyPane pane) { return NoticeAction(OpenPrivacy{pane}); }
  static NoticeAction retry() { return NoticeAction(Retry{}); }
  static NoticeAction continueTurn() { return NoticeAction(ContinueTurn{}); }
  static NoticeAction openSettings() { return NoticeAction(OpenSettings{}); }
  static NoticeAction newConversation() { return NoticeAction(NewConversation{}); }
  static NoticeAction showInFolder(std::string path) { return NoticeAction(ShowInFolder{std::move(path)}); }

  const Value& value() const { return m_value; }
  // The pane of an openPrivacy action; nullptr for every other case.
  const PrivacyPane* privacyPane() const {
    const auto* p = std::get_if<OpenPrivacy>(&m_value);
    return p ? &p->pane : nullptr;
  }

  // Same case, and for openPrivacy the same pane.
  bool operator==(const NoticeAction&) const = default;

 private:
  explicit NoticeAction(Value value) : m_value(std::move(value)) {}
  Value m_value;
};

}  // namespace tovik

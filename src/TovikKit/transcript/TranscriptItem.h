#pragma once
// The rows of a chat transcript and the small values beside them: where a tool row stands,
// the user's answer to an approval card, and the result of checking a model back end.
// All are plain values, compared field by field with nothing left out; copy freely between
// threads, but do not mutate one value from two threads at once.

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "AssistantCore/Attachment.h"
#include "AssistantCore/Message.h"
#include "TovikKit/transcript/NoticeAction.h"

namespace tovik {

// Both enumerations are hashable through std::hash of enumerations.
enum class ToolStatus { pending, running, succeeded, failed };

enum class ApprovalChoice { allow, deny, alwaysAllow };

struct TranscriptItem {
  struct Tool {
    ToolCall call;
    ToolStatus status = ToolStatus::pending;
    bool operator==(const Tool&) const = default;
  };
  struct Notice {
    // Absent: the notice has no button.
    std::optional<NoticeAction> action;
    bool operator==(const Notice&) const = default;
  };
  struct User {
    // Paths of the attachments kept from the model: listed, never drawn.
    std::vector<std::string> withheld;
    // Paths whose private check has not landed yet: named, never drawn or opened, until it does.
    std::vector<std::string> checking;
    bool operator==(const User&) const = default;
  };
  struct Assistant {
    bool operator==(const Assistant&) const = default;
  };
  using Kind = std::variant<Tool, Notice, User, Assistant>;

  TranscriptItem(std::string id, Kind kind, std::string text, bool spoken, std::vector<Attachment> attachments)
      : m_id(std::move(id)),
        kind(std::move(kind)),
        text(std::move(text)),
        spoken(spoken),
        attachments(std::move(attachments)) {}

  // Fixed when the item is made; lists of items are keyed by it.
  const std::string& id() const { return m_id; }

  // The row's tool payload; nullptr when the row is not a tool row.
  const Tool* tool() const { return std::get_if<Tool>(&kind); }
  Tool* tool() { return std::get_if<Tool>(&kind); }

  bool operator==(const TranscriptItem&) const = default;

 private:
  std::string m_id;

 public:
  Kind kind;
  // The message, the reply or the notice's sentence.
  std::string text;
  // True when the user said the message aloud.
  bool spoken;
  std::vector<Attachment> attachments;
};

// The outcome of checking a model back end.
class ConnectionCheck {
 public:
  struct Ok {
    // The model names the back end offers; may be empty.
    std::vector<std::string> models;
    bool operator==(const Ok&) const = default;
  };
  // How far a failed check got: nothing to ask (the address is not usable, or nothing takes
  // connections there), something took the connection but sent no answer in time, or it
  // answered in a way the back end cannot use.
  enum class Reach { nothing, noAnswer, badAnswer };
  struct Failed {
    // The sentence shown to the user.
    std::string sentence;
    Reach reach = Reach::badAnswer;
    bool operator==(const Failed&) const = default;
  };

  static ConnectionCheck ok(std::vector<std::string> models) { return ConnectionCheck(Ok{std::move(models)}); }
  static ConnectionCheck failed(std::string sentence, Reach reach = Reach::badAnswer) {
    return ConnectionCheck(Failed{std::move(sentence), reach});
  }

  const Ok* okValue() const { return std::get_if<Ok>(&m_value); }
  const Failed* failedValue() const { return std::get_if<Failed>(&m_value); }

  bool operator==(const ConnectionCheck&) const = default;

 private:
  explicit ConnectionCheck(std::variant<Ok, Failed> value) : m_value(std::move(value)) {}
  std::variant<Ok, Failed> m_value;
};

}  // namespace tovik

#pragma once
// A further group of built-in tools that the provider consults after its own system and
// everyday tools (the project, git and edit tools). The provider asks it for definitions,
// risk levels and traits, and hands it every call whose name it does not know itself.
// Implementations must be safe to call from several threads at once.

#include <expected>
#include <optional>
#include <stop_token>
#include <string>

#include "AssistantCore/Message.h"
#include "AssistantCore/ToolProvider.h"
#include "BuiltinTools/EditPreview.h"
#include "BuiltinTools/ToolError.h"

namespace tovik {

class BuiltinToolGroup {
 public:
  virtual ~BuiltinToolGroup() = default;
  virtual std::optional<ToolDefinition> definition(const std::string& name) const = 0;
  virtual std::optional<RiskLevel> riskLevel(const std::string& name) const = 0;
  virtual ToolTraits traits(const std::string& name) const = 0;
  // Runs a call no earlier group knew. A name this group does not know either fails with
  // ToolError::failed("Unknown tool: " + name).
  [[nodiscard]] virtual std::expected<std::string, ToolError> run(const ToolCall& call, std::stop_token stop) = 0;
  // The preview of a file edit the call asks for, planned without writing anything; none
  // when the call is no edit of this group.
  virtual std::optional<std::expected<EditPreview, ToolError>> previewEdit(const ToolCall& /*call*/) const {
    return std::nullopt;
  }
};

}  // namespace tovik

#pragma once
// The tool-source contract. The agent loop calls every operation from a turn's thread,
// never the main thread; a provider whose state can change elsewhere guards it itself.

#include <expected>
#include <optional>
#include <stop_token>
#include <string>

#include "Message.h"

namespace tovik {

struct ToolTraits {
  // Output can carry text neither the user nor the app wrote (a web page, a mail).
  bool untrustedOutput = false;
  // The tool sends data off this machine.
  bool sendsDataOut = false;
  bool operator==(const ToolTraits&) const = default;
};

// A tool run's failure; `message` is the sentence the model reads after "Error: ".
struct ToolRunError {
  std::string message;
};

class ToolProvider {
 public:
  virtual ~ToolProvider() = default;

  // Short name of the source ("builtin", "connections"); need not be unique.
  virtual std::string providerID() const = 0;
  // The tool's definition, or none when this provider has no tool of that name.
  virtual std::optional<ToolDefinition> definition(const std::string& name) const = 0;
  virtual std::optional<RiskLevel> riskLevel(const std::string& name) const = 0;
  virtual ToolTraits traits(const std::string& /*name*/) const { return {}; }
  // Blocking; returns the output text or the failure. Returns promptly once `stop` is requested.
  [[nodiscard]] virtual std::expected<std::string, ToolRunError> run(const ToolCall& call, std::stop_token stop) = 0;
  // The call that `call` stands for, or none when it stands for itself.
  virtual std::optional<ToolCall> resolved(const ToolCall& /*call*/) const { return std::nullopt; }
};

}  // namespace tovik

#pragma once
// MCPTool: one action that a connected service offers. A plain value.

#include <string>

#include "AssistantCore/JSONValue.h"

namespace tovik {

struct MCPTool {
  std::string name;         // the service's own name; never empty
  std::string description;  // empty when the service gave none
  JSONValue inputSchema;    // always a JSON object
  bool readOnly = false;    // "readOnlyHint" is the boolean true
  bool destructive = false; // "destructiveHint" is the boolean true

  bool operator==(const MCPTool&) const = default;
};

}  // namespace tovik

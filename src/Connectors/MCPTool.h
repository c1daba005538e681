#pragma once
// MCPTool: one action that a connected service offers. A plain value. Its words come from the
// service: what the model reads of them (`shownName`, `description`) is made one safe form
// as they are read, control characters and bidirectional overrides made visible.

#include <string>

#include "AssistantCore/JSONValue.h"

namespace tovik {

struct MCPTool {
  std::string name;         // the service's own name, to call it by; never empty
  std::string shownName;    // `name` as told to the model: one line, controls made visible
  std::string description;  // controls made visible; empty when the service gave none
  JSONValue inputSchema;    // always a JSON object
  bool readOnly = false;    // "readOnlyHint" is the boolean true
  bool destructive = false; // "destructiveHint" is the boolean true

  bool operator==(const MCPTool&) const = default;
};

}  // namespace tovik

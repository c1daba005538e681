#pragma once
// Private to the provider: the static tables of the system and everyday tools, built once
// on first use and read-only afterwards.

#include <map>
#include <string>
#include <vector>

#include "AssistantCore/Message.h"
#include "AssistantCore/ToolProvider.h"

namespace tovik::detail {

struct ToolTables {
  std::vector<std::string> systemNames;
  std::vector<std::string> everydayNames;
  std::map<std::string, ToolDefinition> definitions;  // system and everyday tools
  std::map<std::string, RiskLevel> risks;             // system and everyday tools
  std::map<std::string, ToolTraits> traits;           // the eleven tools that have any

  static const ToolTables& shared();
};

// {"type":"object","properties":{...},"required":[...]} from (name, type, description) rows.
struct Argument {
  std::string name;
  std::string type;
  std::string description;
};
JSONValue inputSchema(const std::vector<Argument>& arguments, const std::vector<std::string>& required);

}  // namespace tovik::detail

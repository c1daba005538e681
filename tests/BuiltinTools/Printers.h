#pragma once
// Readable failure messages for the tool values, and the check of tool schemas against what
// the tools read.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "BuiltinTools/EverydayInterfaces.h"
#include "BuiltinTools/ToolError.h"
#include "AssistantCore/JSONValue.h"

namespace tovik {

inline void PrintTo(const ToolError& e, std::ostream* os) { *os << "ToolError(" << static_cast<int>(e.kind) << ", \"" << e.message << "\")"; }
inline void PrintTo(const SearchResult& r, std::ostream* os) { *os << "{" << r.title << " | " << r.url << " | " << r.snippet << "}"; }

// The schema's required arguments are the ones the tool reads: with each one left out the call
// fails, and with all of them given plausible values it never fails for a missing argument.
// Each tool is described, with an object schema. `run(name, arguments)` calls the tool.
template <class Provider, class Run>
void expectRequiredArgumentsAskedFor(const Provider& provider, const std::vector<std::string>& names, Run run) {
  const auto sample = [](const std::string& name, const JSONValue& property) -> JSONValue {
    const auto type = property.string("type").value_or("string");
    if (type == "integer") return JSONValue(1);
    if (type == "boolean") return JSONValue(false);
    if (name == "url") return JSONValue("https://example.com/a");
    if (name == "start" || name == "end" || name == "due" || name == "from" || name == "to") {
      return JSONValue("2026-10-12T15:00");
    }
    if (name == "path") return JSONValue("f.txt");
    return JSONValue("x");
  };
  for (const std::string& tool : names) {
    auto definition = provider.definition(tool);
    ASSERT_TRUE(definition) << tool;
    EXPECT_FALSE(definition->description.empty()) << tool;
    EXPECT_EQ(definition->inputSchema.string("type"), "object") << tool;
    const JSONValue* required = definition->inputSchema.get("required");
    const JSONValue* properties = definition->inputSchema.get("properties");
    if (!required) continue;
    JSONValue all = JSONValue::object();
    for (const JSONValue& given : *required->arrayValue()) {
      const std::string name = (given.stringValue() ? *given.stringValue() : std::string());
      ASSERT_TRUE(properties && properties->get(name)) << tool << " requires an undescribed " << name;
      all.set(name, sample(name, *properties->get(name)));
    }
    auto complete = run(tool, std::move(all));
    if (!complete) {
      EXPECT_FALSE(complete.error().message.starts_with("Missing")) << tool << ": " << complete.error().message;
    }
    for (const JSONValue& left : *required->arrayValue()) {
      JSONValue arguments = JSONValue::object();
      for (const JSONValue& given : *required->arrayValue()) {
        const std::string name = (given.stringValue() ? *given.stringValue() : std::string());
        if (given != left) arguments.set(name, sample(name, *properties->get(name)));
      }
      const std::string name = (left.stringValue() ? *left.stringValue() : std::string());
      auto result = run(tool, std::move(arguments));
      EXPECT_FALSE(result) << tool << " ran without its required " << name;
    }
  }
}

}  // namespace tovik

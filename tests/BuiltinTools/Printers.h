#pragma once
// Readable failure messages for the tool values, the check of tool definitions against their
// fixed texts, and of their schemas against what the tools read.

#include <gtest/gtest.h>

#include <ostream>
#include <span>

#include "BuiltinTools/EverydayInterfaces.h"
#include "BuiltinTools/ToolError.h"
#include "AssistantCore/JSONValue.h"

namespace tovik {

inline void PrintTo(const ToolError& e, std::ostream* os) { *os << "ToolError(" << static_cast<int>(e.kind) << ", \"" << e.message << "\")"; }
inline void PrintTo(const SearchResult& r, std::ostream* os) { *os << "{" << r.title << " | " << r.url << " | " << r.snippet << "}"; }

// One tool's definition as the model must read it: its description and its schema's JSON text.
struct DefinitionRow {
  const char* name;
  const char* description;
  const char* schema;
};

template <class Provider>
void expectDefinitions(const Provider& provider, std::span<const DefinitionRow> rows) {
  for (const auto& row : rows) {
    auto definition = provider.definition(row.name);
    ASSERT_TRUE(definition) << row.name;
    EXPECT_EQ(definition->description, row.description) << row.name;
    EXPECT_EQ(definition->inputSchema.serialized(), row.schema) << row.name;
  }
}

// The schema's required arguments are the ones the tool reads: with each one left out the call
// fails, and with all of them given plausible values it never fails for a missing argument.
// `run(name, arguments)` calls the tool.
template <class Provider, class Run>
void expectRequiredArgumentsAskedFor(const Provider& provider, std::span<const DefinitionRow> rows, Run run) {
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
  for (const auto& row : rows) {
    auto definition = provider.definition(row.name);
    ASSERT_TRUE(definition) << row.name;
    const JSONValue* required = definition->inputSchema.get("required");
    const JSONValue* properties = definition->inputSchema.get("properties");
    if (!required) continue;
    JSONValue all = JSONValue::object();
    for (const JSONValue& given : *required->arrayValue()) {
      const std::string name = (given.stringValue() ? *given.stringValue() : std::string());
      ASSERT_TRUE(properties && properties->get(name)) << row.name << " requires an undescribed " << name;
      all.set(name, sample(name, *properties->get(name)));
    }
    auto complete = run(row.name, std::move(all));
    if (!complete) {
      EXPECT_FALSE(complete.error().message.starts_with("Missing")) << row.name << ": " << complete.error().message;
    }
    for (const JSONValue& left : *required->arrayValue()) {
      JSONValue arguments = JSONValue::object();
      for (const JSONValue& given : *required->arrayValue()) {
        const std::string name = (given.stringValue() ? *given.stringValue() : std::string());
        if (given != left) arguments.set(name, sample(name, *properties->get(name)));
      }
      const std::string name = (left.stringValue() ? *left.stringValue() : std::string());
      auto result = run(row.name, std::move(arguments));
      EXPECT_FALSE(result) << row.name << " ran without its required " << name;
    }
  }
}

}  // namespace tovik

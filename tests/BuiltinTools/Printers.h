#pragma once
// Readable failure messages for the tool values, and the check of tool definitions against
// their fixed texts.

#include <gtest/gtest.h>

#include <ostream>
#include <span>

#include "BuiltinTools/EverydayInterfaces.h"
#include "BuiltinTools/ToolError.h"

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

}  // namespace tovik

#pragma once
// Readable failure messages for the tool values.

#include <ostream>

#include "BuiltinTools/EverydayInterfaces.h"
#include "BuiltinTools/ToolError.h"

namespace tovik {

inline void PrintTo(const ToolError& e, std::ostream* os) { *os << "ToolError(" << static_cast<int>(e.kind) << ", \"" << e.message << "\")"; }
inline void PrintTo(const SearchResult& r, std::ostream* os) { *os << "{" << r.title << " | " << r.url << " | " << r.snippet << "}"; }

}  // namespace tovik

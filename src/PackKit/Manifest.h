#pragma once
// A persona pack's "manifest.json" (schema 1) and its decoding. Decoding failures come as
// the PackError reasons the pack loader reports word for word. Plain values.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "AssistantCore/JSONValue.h"

namespace tovik {

// A failure to load one pack; `reason` is shown to the user as it stands.
struct PackError {
  std::string reason;
  bool operator==(const PackError&) const = default;
};

// The first, partial reading of a manifest: only its format version.
struct SchemaProbe {
  int64_t schema = 0;

  // Errors: "manifest.json is not valid JSON", "... is missing the field 'schema'",
  // "... has the wrong type for the field '<key>'".
  [[nodiscard]] static std::expected<SchemaProbe, PackError> decode(std::string_view data);
};

struct Manifest {
  struct PersonaEntry {
    std::string id;
    std::string name;
    std::string prompt;  // relative to the pack folder, "/" between components
    std::vector<std::string> tools;
    std::optional<std::string> summary;
    bool operator==(const PersonaEntry&) const = default;
  };
  struct ToolEntry {
    std::string name;
    std::string provider;
    bool operator==(const ToolEntry&) const = default;
  };

  int64_t schema = 0;
  std::string id;
  std::string name;
  std::string version;
  std::vector<PersonaEntry> personas;
  std::vector<JSONValue> skins;
  std::vector<ToolEntry> tools;

  // Reads every required key; unknown keys are ignored. Errors as for SchemaProbe, naming
  // the innermost object key on the path to the fault ("manifest" at the top level).
  [[nodiscard]] static std::expected<Manifest, PackError> decode(std::string_view data);

  bool operator==(const Manifest&) const = default;
};

}  // namespace tovik

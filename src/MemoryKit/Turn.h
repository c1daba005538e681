#pragma once
// Turn: one question and answer of a chat, kept as the text of a memory item of source
// `turn` so the user's other devices see it; KeptTurn is a Turn as it was kept.
// Plain values.

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "AssistantCore/JSONValue.h"
#include "MemoryKit/MemoryItem.h"

namespace tovik {

struct Turn {
  std::string asked;
  std::string answered;
  std::string device;  // where the turn took place
  std::optional<bool> usedTools;
  std::optional<std::vector<std::string>> looked;  // memory entries named on the "USED:" line

  JSONValue toJSON() const;
  [[nodiscard]] static std::expected<Turn, JSONError> fromJSON(const JSONValue& json);
  bool operator==(const Turn&) const = default;
};

struct KeptTurn {
  std::string id;  // the item that keeps the turn
  std::string assistant;
  MemoryDate at{};
  Turn turn;

  bool operator==(const KeptTurn&) const = default;
};

}  // namespace tovik

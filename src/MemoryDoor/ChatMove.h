#pragma once
// ChatMove: moves conversation files still kept as plain files in the data home's old
// conversations folder into the chat shelf, once, then removes that folder. A move that
// stops leaves the old folder as it was; the next one goes on where it stopped.

#include <filesystem>
#include <string>
#include <string_view>

#include "Storage/ChatShelf.h"

namespace tovik::ChatMove {

// True when nothing is left to move; false when the move did not finish. An entry whose name
// is already on the shelf with other bytes is kept under a new name, never dropped.
bool move(const std::filesystem::path& from, ChatShelf& shelf, const std::filesystem::path& readable);

// Replaces the old folder's path, plain and with "/" escaped as "\/", by the readable one.
std::string repoint(std::string_view bytes, const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace tovik::ChatMove

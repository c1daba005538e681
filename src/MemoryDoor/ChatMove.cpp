#include "MemoryDoor/ChatMove.h"

#include <cerrno>
#include <set>
#include <vector>

#include "AssistantCore/AtomicFile.h"
#include "AssistantCore/Text.h"
#include "AssistantCore/UUID.h"
#include "MemoryKit/MemoryVault.h"

namespace tovik::ChatMove {

namespace {

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
  if (from.empty()) return;
  size_t at = 0;
  while ((at = text.find(from, at)) != std::string::npos) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
}

std::string escapedSlashes(const std::string& path) {
  std::string out;
  for (char c : path) {
    if (c == '/') out += "\\/";
    else out.push_back(c);
  }
  return out;
}

bool skipped(const std::string& name) { return name == ".DS_Store" || name.starts_with("._"); }

// A chat's file is read as the chat files are; nothing larger was ever one.
constexpr uintmax_t kLargestEntry = 256ull << 20;

// A name beside `name` that the shelf does not have yet, keeping the extension.
std::string freeName(const std::string& name, const std::set<std::string>& taken) {
  size_t dot = name.rfind('.');
  std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
  std::string ext = dot == std::string::npos || dot == 0 ? "" : name.substr(dot);
  for (int i = 2;; ++i) {
    std::string candidate = stem + "-" + std::to_string(i) + ext;
    if (candidate.size() > 120) candidate = newUUID() + ext;
    if (!taken.contains(candidate)) return candidate;
  }
}

}  // namespace

std::string repoint(std::string_view bytes, const std::filesystem::path& from, const std::filesystem::path& to) {
  std::string text = text::validUTF8(bytes);
  replaceAll(text, from.string(), to.string());
  replaceAll(text, escapedSlashes(from.string()), escapedSlashes(to.string()));
  return text;
}

bool move(const std::filesystem::path& from, ChatShelf& shelf, const std::filesystem::path& readable) {
  std::error_code ec;
  if (!std::filesystem::exists(std::filesystem::symlink_status(from, ec))) return true;
  if (!shelf.isOpen()) return false;
  auto names = shelf.names();
  std::set<std::string> onShelf(names.begin(), names.end());

  auto handle = [&](const std::filesystem::path& file, std::string name, bool rewrite) -> bool {
    if (!MemoryVault::isChatName(name)) return false;
    // Never waited on: a pipe or any other entry that is no file holds nothing to move.
    auto bytes = readRegularFile(file, kLargestEntry);
    if (!bytes && bytes.error().value() == EINVAL) return true;
    if (!bytes) return false;
    std::string data = rewrite ? repoint(*bytes, from, readable) : std::move(*bytes);
    if (onShelf.contains(name)) {
      // Moved before: skip it only when it is the same; a different chat of that name is kept
      // beside it rather than lost with the old folder.
      if (shelf.read(name) == data) return true;
      name = freeName(name, onShelf);
    }
    if (!shelf.write(data, name)) return false;
    if (shelf.read(name) != data) return false;
    onShelf.insert(name);
    return true;
  };

  // Listed with the non-throwing steps: a read error in the middle stops the move, and the
  // next one goes on from there.
  const std::filesystem::directory_iterator end;
  std::filesystem::directory_iterator it(from, ec);
  for (; !ec && it != end; it.increment(ec)) {
    const auto& entry = *it;
    std::string name = entry.path().filename().string();
    if (skipped(name)) continue;
    std::error_code kindError;
    if (entry.is_directory(kindError)) {
      std::error_code innerError;
      std::filesystem::directory_iterator inner(entry.path(), innerError);
      for (; !innerError && inner != end; inner.increment(innerError)) {
        std::string innerName = inner->path().filename().string();
        if (skipped(innerName)) continue;
        if (!handle(inner->path(), name + "." + innerName, false)) return false;
      }
      if (innerError) return false;
    } else {
      if (!handle(entry.path(), name, entry.path().extension() == ".json")) return false;
    }
  }
  if (ec) return false;
  std::filesystem::remove_all(from, ec);
  return !ec;
}

}  // namespace tovik::ChatMove

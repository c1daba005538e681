/*
 * Saves and loads chats and small values as JSON entries, one per ID, either on a shelf or as
 * files in a folder. The typed saves end in saveBytes() and the typed loads start from
 * loadBytes(), and these two choose between shelf and folder. When a load fails, the entry's
 * stored form is copied aside before none is returned, so that a later save under the same ID does
 * not destroy the only copy. Apart from isKept(), the public calls that take an ID check it before
 * it becomes part of a name.
 */
#include "Storage/ConversationStore.h"

#include <cmath>

#include "AssistantCore/AtomicFile.h"
#include "AssistantCore/Log.h"
#include "Storage/AsideName.h"

namespace tovik {

namespace {

ConversationStoreError invalidID() {
  return ConversationStoreError{ConversationStoreError::Code::invalidID, ConversationStoreError::kInvalidID, {}};
}

ConversationStoreError fileSystem(std::error_code ec) {
  return ConversationStoreError{ConversationStoreError::Code::fileSystem, ec.message(), ec};
}

std::string entryName(std::string_view id) { return std::string(id) + ".json"; }

// JSON has no form for NaN or the infinities.
bool encodable(const JSONValue& value) {
  switch (value.kind()) {
    case JSONValue::Kind::number:
      // Integers pass as well; a single NaN or infinity anywhere inside makes the whole value
      // fail.
      return std::isfinite(*value.doubleValue());
    case JSONValue::Kind::array:
      for (const auto& element : *value.arrayValue()) {
        if (!encodable(element)) return false;
      }
      return true;
    case JSONValue::Kind::object:
      for (const auto& [key, element] : *value.objectValue()) {
        if (!encodable(element)) return false;
      }
      return true;
    default:
      return true;
  }
}

}  // namespace

ConversationStore::ConversationStore(std::filesystem::path directory) : m_directory(std::move(directory)) {}

// Once a shelf is given, it takes the place of the folder in each method that touches storage.
ConversationStore::ConversationStore(std::shared_ptr<ChatShelf> shelf, std::filesystem::path readable)
    : m_directory(std::move(readable)), m_shelf(std::move(shelf)) {}

// A store on a folder always counts as kept. With a closed shelf this is false, and a save then
// reports success without storing anything.
bool ConversationStore::isKept() const { return !m_shelf || m_shelf->isOpen(); }

// The ID becomes a file name, so dots and slashes are kept out: "chat-1_a" passes, "../a" and the
// empty ID do not.
bool ConversationStore::isValidID(std::string_view id) {
  if (id.empty()) return false;
  for (char c : id) {
    const bool allowed =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!allowed) return false;
  }
  return true;
}

std::expected<void, ConversationStoreError> ConversationStore::save(const JSONValue& value,
                                                                    std::string_view id) const {
  if (!isValidID(id)) return std::unexpected(invalidID());
  // Checked before anything is written, so a value that cannot be encoded leaves the earlier entry
  // as it was.
  if (!encodable(value)) {
    return std::unexpected(
        ConversationStoreError{ConversationStoreError::Code::encoding, "a number that JSON cannot hold", {}});
  }
  return saveBytes(value.serialized(), id);
}

std::expected<void, ConversationStoreError> ConversationStore::saveBytes(std::string_view bytes,
                                                                         std::string_view id) const {
  if (!isValidID(id)) return std::unexpected(invalidID());
  const std::string name = entryName(id);
  if (m_shelf) {
    // A closed shelf drops the value; isKept() tells the caller.
    if (!m_shelf->isOpen()) return {};
    if (auto written = m_shelf->write(bytes, name); !written) {
      // A shelf whose storage has moved or been deleted gets its own code, so callers can tell it
      // from an ordinary failed write.
      const bool gone = written.error().code == ChatShelfError::Code::gone;
      return std::unexpected(ConversationStoreError{
          gone ? ConversationStoreError::Code::shelfGone : ConversationStoreError::Code::shelf,
          written.error().message, {}});
    }
    return {};
  }
  // Missing folders are made private (0700), like the entries themselves (0600).
  if (auto written = writeFileAtomically(m_directory / name, bytes, {.mode = 0600, .createParents = true, .removeStaleTemporaries = true});
      !written) {
    return std::unexpected(fileSystem(written.error()));
  }
  return {};
}

std::optional<std::string> ConversationStore::loadBytes(std::string_view id) const {
  if (!isValidID(id)) return std::nullopt;
  const std::string name = entryName(id);
  if (m_shelf) return m_shelf->read(name);
  // Never waits on a pipe in the entry's place, nor holds a file past any real chat.
  auto bytes = readRegularFile(m_directory / name, 256ull << 20);
  // A missing file and an unreadable one look the same to the caller. The limit above is 256 x
  // 2^20 = 268,435,456 bytes.
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

std::optional<JSONValue> ConversationStore::load(std::string_view id) const {
  // There are two ways to fail: no bytes at all, where only the shelf can still copy the stored
  // form, and bytes that are not JSON, which are copied as they were read.
  auto bytes = loadBytes(id);
  if (!bytes) {
    (void)keepUnreadAside(id);
    return std::nullopt;
  }
  auto json = JSONValue::parse(*bytes);
  if (!json) {
    (void)keepAside(id, *bytes);
    return std::nullopt;
  }
  return std::move(*json);
}

std::optional<std::filesystem::path> ConversationStore::keepAside(std::string_view id,
                                                                 std::string_view bytes) const {
  if (m_shelf) {
    // The entry opened but is no conversation: the shelf keeps its stored form aside.
    auto kept = m_shelf->keepAside(entryName(id));
    if (!kept) log().error("chats: the unreadable chat {} could not be kept aside", id);
    else log().warn("chats: the chat {} could not be read; kept as {}", id, kept->filename().string());
    return kept;
  }
  // The ending depends on the bytes alone, so damage already kept is found under the same name and
  // not written or logged again. The entry itself stays in place.
  const std::string name = entryName(id) + asideSuffix(bytes);
  std::error_code ec;
  if (std::filesystem::exists(m_directory / name, ec)) return m_directory / name;
  if (auto written = writeFileAtomically(m_directory / name, bytes, {.mode = 0600, .createParents = true}); !written) {
    log().error("chats: the unreadable chat {} could not be kept aside: {}", id, written.error().message());
    return std::nullopt;
  }
  log().warn("chats: the chat {} could not be read; kept as {}", id, name);
  return m_directory / name;
}

std::optional<std::filesystem::path> ConversationStore::keepUnreadAside(std::string_view id) const {
  // Does nothing for a folder, or for a closed shelf. Only a copy that was made is logged, because
  // a chat that does not exist yet also ends up here.
  if (!m_shelf || !isValidID(id) || !m_shelf->isOpen()) return std::nullopt;
  auto kept = m_shelf->keepAside(entryName(id));
  if (kept) log().warn("chats: the chat {} could not be opened; kept as {}", id, kept->filename().string());
  return kept;
}

std::optional<std::filesystem::path> ConversationStore::keptToday(std::string_view id) const {
  if (!isValidID(id)) return std::nullopt;
  const auto copies = m_shelf ? m_shelf->keptAside(entryName(id)) : recentAsideCopies(m_directory / entryName(id));
  if (copies.empty()) return std::nullopt;
  // Both sources list the newest copy first.
  return copies.front();
}

std::expected<void, ConversationStoreError> ConversationStore::remove(std::string_view id) const {
  if (!isValidID(id)) return std::unexpected(invalidID());
  const std::string name = entryName(id);
  if (m_shelf) {
    m_shelf->remove(name);
    return {};
  }
  std::error_code ec;
  std::filesystem::remove(m_directory / name, ec);
  // A file that is already gone counts as removed.
  if (ec && ec != std::errc::no_such_file_or_directory) return std::unexpected(fileSystem(ec));
  return {};
}

std::expected<void, ConversationStoreError> ConversationStore::saveHistory(const std::vector<Message>& messages,
                                                                           std::string_view id) const {
  if (!isValidID(id)) return std::unexpected(invalidID());
  // Written a message at a time, the same bytes as the whole array's: a long reply's tree and
  // its text are never held beside the file's bytes and their sealed copy.
  std::string bytes = "[";
  for (size_t i = 0; i < messages.size(); ++i) {
    const JSONValue item = messages[i].toJSON();
    // Stops before saveBytes(), so a bad message leaves the stored history untouched.
    if (!encodable(item)) {
      return std::unexpected(
          ConversationStoreError{ConversationStoreError::Code::encoding, "a number that JSON cannot hold", {}});
    }
    // The comma goes before each message but the first: none give "[]", two give "[a,b]".
    if (i) bytes += ',';
    bytes += item.serialized();
  }
  bytes += ']';
  return saveBytes(bytes, id);
}

std::optional<std::vector<Message>> ConversationStore::loadHistory(std::string_view id) const {
  auto bytes = loadBytes(id);
  if (!bytes) {
    (void)keepUnreadAside(id);
    return std::nullopt;
  }
  auto messages = parseConversation(*bytes);
  if (!messages) {
    (void)keepAside(id, *bytes);
    return std::nullopt;
  }
  return std::move(*messages);
}

// Differs from loadHistory() in also saying where the unread chat was kept. When this read made no
// copy, the newest one of the last day is named instead, so an entry that has since gone missing
// still leads to its copy.
StoredHistory ConversationStore::readHistory(std::string_view id) const {
  auto bytes = loadBytes(id);
  if (!bytes) {
    auto kept = keepUnreadAside(id);
    return {std::nullopt, kept ? kept : keptToday(id)};
  }
  auto messages = parseConversation(*bytes);
  if (!messages) {
    auto kept = keepAside(id, *bytes);
    return {std::nullopt, kept ? kept : keptToday(id)};
  }
  // Told once: a chat that reads whole again is not said to have opened empty.
  return {std::move(*messages), std::nullopt};
}

std::expected<void, ConversationStoreError> ConversationStore::saveCount(int64_t count, std::string_view id) const {
  return save(JSONValue(count), id);
}

std::optional<int64_t> ConversationStore::loadCount(std::string_view id) const {
  auto json = load(id);
  if (!json) return std::nullopt;
  auto d = json->doubleValue();
  // Casting a double outside the int64_t range is undefined, so the size is tested first; the
  // bound is 2^63. 3.0 gives 3, while 2.5 gives none and is not kept aside, as it was valid JSON.
  if (!d || std::trunc(*d) != *d || std::fabs(*d) >= 9223372036854775808.0) return std::nullopt;
  return static_cast<int64_t>(*d);
}

std::expected<void, ConversationStoreError> ConversationStore::saveTexts(const std::vector<std::string>& texts,
                                                                         std::string_view id) const {
  JSONValue::Array items;
  items.reserve(texts.size());
  for (const auto& t : texts) items.emplace_back(t);
  return save(JSONValue(std::move(items)), id);
}

std::optional<std::vector<std::string>> ConversationStore::loadTexts(std::string_view id) const {
  auto json = load(id);
  if (!json || !json->arrayValue()) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& element : *json->arrayValue()) {
    // One element that is not text rejects the whole list, so a caller does not mistake part of it
    // for all.
    if (!element.stringValue()) return std::nullopt;
    out.push_back(*element.stringValue());
  }
  return out;
}

}  // namespace tovik

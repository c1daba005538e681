/*
 * Merges, edits and stores the list of assistants as JSON text in one vault item. A deletion
 * outlives its entry: the id stays in `gone`, and joined() applies both `gone` lists last, so a
 * stale list cannot restore the entry. write() compares with what read() finds first, so saving an
 * unchanged roster touches nothing.
 */
#include "MemoryKit/Roster.h"

#include <algorithm>

#include "MemoryKit/MemoryVault.h"

namespace tovik {

namespace {

bool contains(const std::vector<std::string>& ids, std::string_view id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

MemoryDate roundedToMilliseconds(MemoryDate date) {
  // Goes to the nearest millisecond rather than cutting off: 1.6 ms becomes 2 ms.
  return std::chrono::round<std::chrono::milliseconds>(date);
}

}  // namespace

Roster Roster::joined(const std::optional<Roster>& other) const {
  Roster merged;
  std::vector<std::string> ids;
  auto addEntries = [&](const std::vector<Entry>& from) {
    for (const Entry& entry : from) {
      // The first entry with an id wins, which also drops repeats inside a single roster.
      if (contains(ids, entry.id)) continue;
      ids.push_back(entry.id);
      merged.entries.push_back(entry);
    }
  };
  auto addGone = [&](const std::vector<std::string>& from) {
    for (const std::string& id : from)
      if (!contains(merged.gone, id)) merged.gone.push_back(id);
  };
  // This side must go first: if it calls id "a" Blue while the other side has "a" as Red and a new
  // "b", the result is "a" Blue, then "b".
  addEntries(entries);
  addGone(gone);
  if (other) {
    addEntries(other->entries);
    addGone(other->gone);
  }
  // Only now are both `gone` lists complete; filtering earlier would let through an entry that
  // only the other side has deleted.
  std::erase_if(merged.entries, [&](const Entry& entry) { return contains(merged.gone, entry.id); });
  return merged;
}

Roster Roster::without(std::string_view id) const {
  Roster result = *this;
  std::erase_if(result.entries, [&](const Entry& entry) { return entry.id == id; });
  // Recorded even when no entry has the id, so that a later join still drops it from a list that
  // holds it.
  if (!contains(result.gone, id)) result.gone.emplace_back(id);
  return result;
}

JSONValue Roster::toJSON() const {
  JSONValue::Array entryArray;
  for (const Entry& entry : entries) {
    JSONValue object = JSONValue::object({{"id", entry.id}, {"name", entry.name}});
    if (entry.tint) object.set("tint", *entry.tint);
    entryArray.push_back(std::move(object));
  }
  JSONValue::Array goneArray(gone.begin(), gone.end());
  return JSONValue::object({{"entries", JSONValue(std::move(entryArray))}, {"gone", JSONValue(std::move(goneArray))}});
}

std::expected<Roster, JSONError> Roster::fromJSON(const JSONValue& json) {
  auto fail = [](std::string message) { return std::unexpected(JSONError{std::move(message)}); };
  if (!json.isObject()) return fail("a roster is not an object");
  const JSONValue* entryArray = json.get("entries");
  if (!entryArray || !entryArray->arrayValue()) return fail("missing or mistyped \"entries\"");
  Roster roster;
  for (const JSONValue& element : *entryArray->arrayValue()) {
    auto id = element.string("id");
    auto name = element.string("name");
    if (!id || !name) return fail("a roster entry lacks \"id\" or \"name\"");
    Entry entry{std::move(*id), std::move(*name), std::nullopt};
    if (const JSONValue* tint = element.get("tint"); tint && !tint->isNull()) {
      if (!tint->stringValue()) return fail("mistyped \"tint\"");
      entry.tint = *tint->stringValue();
    }
    roster.entries.push_back(std::move(entry));
  }
  // A missing or null "gone" reads as an empty list, while a wrong type fails the whole roster.
  if (const JSONValue* goneArray = json.get("gone"); goneArray && !goneArray->isNull()) {
    if (!goneArray->arrayValue()) return fail("mistyped \"gone\"");
    for (const JSONValue& element : *goneArray->arrayValue()) {
      if (!element.stringValue()) return fail("mistyped \"gone\"");
      roster.gone.push_back(*element.stringValue());
    }
  }
  return roster;
}

std::optional<Roster> Roster::read(const MemoryVault& vault) {
  auto item = vault.item(itemID);
  // The id alone is not enough: an item under it that belongs to another assistant is ignored.
  if (!item || item->assistant != keeper) return std::nullopt;
  auto json = JSONValue::parse(item->text);
  if (!json) return std::nullopt;
  auto roster = fromJSON(*json);
  if (!roster) return std::nullopt;
  return std::move(*roster);
}

std::expected<bool, MemoryError> Roster::write(const MemoryVault& vault, const Roster& roster, MemoryDate now) {
  // Equality includes the order of entries and ids. A kept roster that cannot be read counts as
  // different, so the write goes ahead.
  if (auto kept = read(vault); kept && *kept == roster) return false;
  std::string text = roster.toJSON().serialized();
  MemoryDate at = roundedToMilliseconds(now);
  MemoryDate created = at;
  // Asks the vault directly instead of read(), so the creation date survives even when the stored
  // text does not decode.
  if (auto stored = vault.item(itemID)) created = stored->created;
  MemoryItem item(std::string(itemID), std::string(keeper), std::move(text), created, at, MemoryItem::Source::typed);
  auto written = vault.write(item);
  if (!written) return std::unexpected(written.error());
  return true;
}

}  // namespace tovik

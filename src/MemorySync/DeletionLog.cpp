/*
 * Keeps a set of names in memory, filled from the file once, and writes the whole set back when it
 * is changed. Public methods take the lock and load first, so load and save run under it.
 */
#include "MemorySync/DeletionLog.h"

#include <utility>

#include "AssistantCore/AtomicFile.h"
#include "AssistantCore/JSONValue.h"

namespace tovik {

DeletionLog::DeletionLog(std::filesystem::path file) : m_file(std::move(file)) {}

void DeletionLog::load() const {
  // Marked loaded before reading, so a failed read is not tried again and the set stays empty.
  if (std::exchange(m_loaded, true)) return;
  auto text = readRegularFile(m_file, kLimit);
  if (!text) return;
  auto json = JSONValue::parse(*text);
  if (!json || !json->arrayValue()) return;
  // Collected aside, so one entry that is no string leaves m_names empty, not half filled: ["a",
  // 5] gives no names.
  std::set<std::string> names;
  for (const auto& v : *json->arrayValue()) {
    if (!v.stringValue()) return;
    names.insert(*v.stringValue());
  }
  m_names = std::move(names);
}

std::set<std::string> DeletionLog::all() const {
  std::lock_guard lock(m_lock);
  load();
  return m_names;
}

bool DeletionLog::contains(const std::string& name) const {
  std::lock_guard lock(m_lock);
  load();
  return m_names.contains(name);
}

void DeletionLog::add(const std::vector<std::string>& names) {
  std::lock_guard lock(m_lock);
  load();
  m_names.insert(names.begin(), names.end());
  save();
}

void DeletionLog::remove(const std::string& name) {
  std::lock_guard lock(m_lock);
  load();
  if (m_names.erase(name)) save();
}

void DeletionLog::save() {
  JSONValue::Array array;
  for (const auto& n : m_names) array.emplace_back(n);
  // A failed write leaves the set in memory; the next save writes it whole.
  (void)writeFileAtomically(m_file, JSONValue(std::move(array)).serialized(), {.mode = 0600, .createParents = true, .removeStaleTemporaries = true});
}

}  // namespace tovik

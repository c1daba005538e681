/*
 * Appends JSON text to one string, while a stack with an entry per open container lets separate()
 * decide where commas go.
 */
#include "Storage/OrderedJSONWriter.h"

#include <cassert>

namespace tovik {

// In {"a":1,"b":2} the first key marks the object non-empty, the value skips the comma because it
// follows a key, and the second key writes one.
void OrderedJSONWriter::separate() {
  if (m_afterKey) {
    m_afterKey = false;
    return;
  }
  if (!m_empty.empty()) {
    if (!m_empty.back()) m_out.push_back(',');
    m_empty.back() = false;
  }
}

void OrderedJSONWriter::beginObject() {
  separate();
  m_out.push_back('{');
  // Pushed after separate(), which must update the enclosing container's entry.
  m_empty.push_back(true);
}

void OrderedJSONWriter::endObject() {
  assert(!m_empty.empty() && !m_afterKey);
  m_empty.pop_back();
  m_out.push_back('}');
}

void OrderedJSONWriter::beginArray() {
  separate();
  m_out.push_back('[');
  m_empty.push_back(true);
}

void OrderedJSONWriter::endArray() {
  assert(!m_empty.empty() && !m_afterKey);
  m_empty.pop_back();
  m_out.push_back(']');
}

void OrderedJSONWriter::key(std::string_view name) {
  assert(!m_afterKey);
  separate();
  m_out += JSONValue(name).serialized();
  m_out.push_back(':');
  m_afterKey = true;
}

void OrderedJSONWriter::value(const JSONValue& v) {
  separate();
  m_out += v.serialized();
}

void OrderedJSONWriter::member(std::string_view name, const JSONValue& v) {
  key(name);
  value(v);
}

std::string OrderedJSONWriter::take() {
  std::string out = std::move(m_out);
  // A moved-from string has unspecified content, so it is cleared before reuse.
  m_out.clear();
  m_empty.clear();
  m_afterKey = false;
  return out;
}

}  // namespace tovik

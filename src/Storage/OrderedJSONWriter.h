#pragma once
// A compact JSON writer that keeps object keys in the order they are given, for records
// whose stored form lists its keys in a fixed order. Values handed over whole as a
// JSONValue are written by that type's own writer. Not thread-safe; one writer per text.

#include <string>
#include <string_view>
#include <vector>

#include "AssistantCore/JSONValue.h"

namespace tovik {

class OrderedJSONWriter {
 public:
  void beginObject();
  void endObject();
  void beginArray();
  void endArray();
  // Requires: inside an object, before each member's value.
  void key(std::string_view name);
  // Writes one whole value (an array element, or the value after key()).
  void value(const JSONValue& value);
  // Shorthand for key(name) then value(v).
  void member(std::string_view name, const JSONValue& v);

  // The text written so far; the writer is empty afterwards.
  std::string take();

 private:
  void separate();

  std::string m_out;
  // One entry per open object or array: whether nothing was written in it yet.
  std::vector<bool> m_empty;
  bool m_afterKey = false;
};

}  // namespace tovik

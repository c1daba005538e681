#pragma once
// JSONValue: the one in-memory form of free JSON. A plain value: copies never share state,
// so it may be handed between threads freely. Not synchronised: don't mutate one tree from
// two threads at once.

#include <cstdint>
#include <concepts>
#include <expected>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tovik {

// Failure to read JSON text or to decode a record from a JSONValue.
struct JSONError {
  std::string message;
};

class JSONValue {
 public:
  using Array = std::vector<JSONValue>;
  // Keys ordered by their UTF-8 bytes: the fixed collation that serialized() relies on.
  using Object = std::map<std::string, JSONValue, std::less<>>;
  struct Null {
    bool operator==(const Null&) const = default;
  };
  enum class Kind { boolean, number, string, array, object, null };

  JSONValue() : m_value(Null{}) {}
  JSONValue(std::nullptr_t) : m_value(Null{}) {}
  JSONValue(bool b) : m_value(b) {}
  JSONValue(double d) : m_value(d) {}
  template <std::integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, char>)
  JSONValue(T i) : m_value(static_cast<double>(i)) {}
  JSONValue(const char* s) : m_value(std::string(s)) {}
  JSONValue(char c) : m_value(std::string(1, c)) {}
  JSONValue(std::string s) : m_value(std::move(s)) {}
  JSONValue(std::string_view s) : m_value(std::string(s)) {}
  JSONValue(Array a) : m_value(std::move(a)) {}
  JSONValue(Object o) : m_value(std::move(o)) {}

  // From key and value pairs; a repeated key keeps the last value given.
  static JSONValue object(std::initializer_list<std::pair<std::string, JSONValue>> pairs = {});
  static JSONValue array(std::initializer_list<JSONValue> items = {});

  Kind kind() const { return static_cast<Kind>(m_value.index()); }
  bool isNull() const { return kind() == Kind::null; }
  bool isObject() const { return kind() == Kind::object; }
  bool isArray() const { return kind() == Kind::array; }
  bool isString() const { return kind() == Kind::string; }
  bool isNumber() const { return kind() == Kind::number; }
  bool isBool() const { return kind() == Kind::boolean; }

  // Readers: none (nullptr / nullopt) when the value is of another case.
  // Returned pointers stay valid while this value is alive and unchanged.
  const std::string* stringValue() const { return std::get_if<std::string>(&m_value); }
  std::optional<double> doubleValue() const;
  // A whole number of magnitude below 10^15, else none.
  std::optional<int64_t> intValue() const;
  std::optional<bool> boolValue() const;
  const Array* arrayValue() const { return std::get_if<Array>(&m_value); }
  const Object* objectValue() const { return std::get_if<Object>(&m_value); }

  // Lookup by key (objects) or by position (arrays); nullptr when absent.
  const JSONValue* get(std::string_view key) const;
  const JSONValue* get(int64_t index) const;
  // Convenience: the string under key, or none.
  std::optional<std::string> string(std::string_view key) const;

  // Building. set() makes a non-object an empty object first; push() does the same for arrays.
  void set(std::string key, JSONValue value);
  void push(JSONValue value);
  Array* mutableArray() { return std::get_if<Array>(&m_value); }
  Object* mutableObject() { return std::get_if<Object>(&m_value); }

  // Reads one JSON document (any value at the top, white space around it allowed).
  // Errors: text that is not JSON, or nesting deeper than kMaxDepth.
  [[nodiscard]] static std::expected<JSONValue, JSONError> parse(std::string_view text);
  static constexpr int kMaxDepth = 512;

  // One line of compact JSON, keys sorted at every depth, "/" unescaped, whole numbers
  // without a fraction, shortest round-trip text otherwise. "null" when any number is
  // NaN or infinite.
  std::string serialized() const;
  // Same as serialized(), but indented for people (files meant to be read by hand).
  std::string prettySerialized() const;

  friend bool operator==(const JSONValue& a, const JSONValue& b);

 private:
  std::variant<bool, double, std::string, Array, Object, Null> m_value;
};

bool operator==(const JSONValue& a, const JSONValue& b);

}  // namespace tovik

#include "JSONValue.h"

#include <charconv>
#include <cstring>
#include <cmath>

#include <nlohmann/json.hpp>

#include "Text.h"

namespace tovik {

namespace {

// Builds a JSONValue tree from nlohmann's SAX events, with a bound on nesting so a
// hostile document fails cleanly instead of exhausting the stack.
class TreeBuilder : public nlohmann::json_sax<nlohmann::json> {
 public:
  bool null() override { return add(JSONValue()); }
  bool boolean(bool v) override { return add(JSONValue(v)); }
  bool number_integer(number_integer_t v) override { return add(JSONValue(static_cast<double>(v))); }
  bool number_unsigned(number_unsigned_t v) override { return add(JSONValue(static_cast<double>(v))); }
  bool number_float(number_float_t v, const string_t&) override { return add(JSONValue(v)); }
  bool string(string_t& v) override { return add(JSONValue(std::move(v))); }
  bool binary(binary_t&) override { return fail("Unsupported JSON value"); }

  bool start_object(std::size_t) override { return open(JSONValue(JSONValue::Object{})); }
  bool key(string_t& k) override {
    m_keys.back() = std::move(k);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(JSONValue(JSONValue::Array{})); }
  bool end_array() override { return close(); }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& e) override {
    // The message quotes the bytes last read: never pass on bytes that are not UTF-8.
    if (m_error.empty()) m_error = text::validUTF8(e.what()) + " (at byte " + std::to_string(position) + ")";
    return false;
  }

  std::optional<JSONValue> result;
  std::string m_error;

 private:
  bool fail(std::string message) {
    if (m_error.empty()) m_error = std::move(message);
    return false;
  }
  bool open(JSONValue container) {
    if (static_cast<int>(m_stack.size()) >= JSONValue::kMaxDepth) return fail("JSON nesting is too deep");
    m_stack.push_back(std::move(container));
    m_keys.emplace_back();
    return true;
  }
  bool close() {
    JSONValue done = std::move(m_stack.back());
    m_stack.pop_back();
    m_keys.pop_back();
    return add(std::move(done));
  }
  bool add(JSONValue v) {
    if (m_stack.empty()) {
      result = std::move(v);
      return true;
    }
    JSONValue& top = m_stack.back();
    if (auto* a = top.mutableArray()) {
      a->push_back(std::move(v));
    } else {
      // A repeated key within one object: the last one wins.
      (*top.mutableObject())[m_keys.back()] = std::move(v);
    }
    return true;
  }

  std::vector<JSONValue> m_stack;
  std::vector<std::string> m_keys;
};

// The length of the UTF-8 sequence at p[i], a byte of 0x80 or more; 0 when there is none.
// Strict, as the reader is: no overlong forms, no surrogates, nothing above U+10FFFF.
size_t sequenceLength(const unsigned char* p, size_t i, size_t n) {
  const unsigned char c = p[i];
  size_t len;
  unsigned char lo = 0x80, hi = 0xBF;  // bounds of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (i + len > n || p[i + 1] < lo || p[i + 1] > hi) return 0;
  for (size_t k = 2; k < len; ++k)
    if ((p[i + k] & 0xC0) != 0x80) return 0;
  return len;
}

// True when one of the eight bytes in `v` needs a look: below 0x20, '"', '\\' or 0x80 and above.
inline bool needsALook(uint64_t v) {
  constexpr uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
  auto hasZero = [](uint64_t x) { return (x - ones) & ~x & highs; };
  return ((v & highs) | ((v - 0x20 * ones) & ~v & highs) | hasZero(v ^ (0x22 * ones)) | hasZero(v ^ (0x5C * ones))) != 0;
}

// One pass: plain stretches are copied whole, eight bytes are checked at a time, and UTF-8 is
// checked as it goes. Bytes that are not UTF-8 (a process's raw output, say) become U+FFFD,
// so the text always reads back.
void writeString(std::string& out, std::string_view s, bool cleaned = false) {
  static const char* hex = "0123456789abcdef";
  const size_t start = out.size();
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  out.push_back('"');
  size_t run = 0;  // start of the pending stretch that needs no escaping
  size_t i = 0;
  while (i < n) {
    if (i + 8 <= n) {
      uint64_t v;
      std::memcpy(&v, p + i, 8);
      if (!needsALook(v)) {
        i += 8;
        continue;
      }
    }
    const unsigned char c = p[i];
    if (c >= 0x80) {
      const size_t len = sequenceLength(p, i, n);
      if (len == 0 && !cleaned) {
        out.resize(start);
        return writeString(out, text::validUTF8(s), true);
      }
      i += len ? len : 1;
      continue;
    }
    if (c >= 0x20 && c != '"' && c != '\\') {
      ++i;
      continue;
    }
    out.append(s.data() + run, i - run);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default: {
        const char escaped[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
        out.append(escaped, 6);
      }
    }
    run = ++i;
  }
  out.append(s.data() + run, n - run);
  out.push_back('"');
}

// About the size of the compact text, so the output grows once: most of writing a large
// document is otherwise spent growing the string.
size_t sizeEstimate(const JSONValue& v) {
  switch (v.kind()) {
    case JSONValue::Kind::null:
    case JSONValue::Kind::boolean: return 5;
    case JSONValue::Kind::number: return 12;
    case JSONValue::Kind::string: return v.stringValue()->size() + 2;
    case JSONValue::Kind::array: {
      size_t size = 2;
      for (const auto& item : *v.arrayValue()) size += sizeEstimate(item) + 1;
      return size;
    }
    case JSONValue::Kind::object: {
      size_t size = 2;
      for (const auto& [key, member] : *v.objectValue()) size += key.size() + 4 + sizeEstimate(member);
      return size;
    }
  }
  return 0;
}

// False when a number cannot be written (NaN or infinite).
bool writeNumber(std::string& out, double d) {
  if (!std::isfinite(d)) return false;
  char buf[64];
  std::to_chars_result r;
  if (d == std::trunc(d) && std::fabs(d) < 1e17) {
    // Whole numbers without a fraction or exponent; 1e17 keeps every digit exact.
    r = std::to_chars(buf, buf + sizeof buf, static_cast<long long>(d));
    if (d == 0 && std::signbit(d)) {
      out += "-0";
      return true;
    }
  } else {
    r = std::to_chars(buf, buf + sizeof buf, d);  // shortest round-trip form
  }
  out.append(buf, r.ptr);
  return true;
}

bool write(std::string& out, const JSONValue& v, int indent, int depth) {
  auto newline = [&](int level) {
    if (indent < 0) return;
    out.push_back('\n');
    out.append(static_cast<size_t>(indent * level), ' ');
  };
  switch (v.kind()) {
    case JSONValue::Kind::null: out += "null"; return true;
    case JSONValue::Kind::boolean: out += *v.boolValue() ? "true" : "false"; return true;
    case JSONValue::Kind::number: return writeNumber(out, *v.doubleValue());
    case JSONValue::Kind::string: writeString(out, *v.stringValue()); return true;
    case JSONValue::Kind::array: {
      const auto& a = *v.arrayValue();
      out.push_back('[');
      for (size_t i = 0; i < a.size(); ++i) {
        if (i) out.push_back(',');
        newline(depth + 1);
        if (!write(out, a[i], indent, depth + 1)) return false;
      }
      if (!a.empty()) newline(depth);
      out.push_back(']');
      return true;
    }
    case JSONValue::Kind::object: {
      const auto& o = *v.objectValue();
      out.push_back('{');
      bool first = true;
      for (const auto& [k, member] : o) {
        if (!first) out.push_back(',');
        first = false;
        newline(depth + 1);
        writeString(out, k);
        out += indent < 0 ? ":" : " : ";
        if (!write(out, member, indent, depth + 1)) return false;
      }
      if (!o.empty()) newline(depth);
      out.push_back('}');
      return true;
    }
  }
  return false;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The UTF-16 unit of the escape "\uXXXX" at `at` (which points at the backslash), or -1.
int escapedUnit(std::string_view text, size_t at) {
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
  int unit = 0;
  for (size_t i = at + 2; i < at + 6; ++i) {
    int h = hexValue(text[i]);
    if (h < 0) return -1;
    unit = unit * 16 + h;
  }
  return unit;
}

// JSON's grammar admits an escaped surrogate without its partner ("\ud800"), which has no
// UTF-8 form; such escapes become U+FFFD. None when the text holds none of them.
std::optional<std::string> withoutLoneSurrogates(std::string_view text) {
  std::string out;
  bool changed = false;
  bool inString = false;
  size_t copied = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (!inString) {
      if (c == '"') inString = true;
      continue;
    }
    if (c == '"') {
      inString = false;
      continue;
    }
    if (c != '\\') continue;
    int unit = escapedUnit(text, i);
    if (unit < 0) {
      ++i;  // a two-character escape; skip what it escapes
      continue;
    }
    bool high = unit >= 0xD800 && unit <= 0xDBFF;
    bool low = unit >= 0xDC00 && unit <= 0xDFFF;
    if (high) {
      int next = escapedUnit(text, i + 6);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        i += 11;  // a proper pair
        continue;
      }
    }
    if (high || low) {
      out.append(text.substr(copied, i - copied));
      out += "\\ufffd";
      copied = i + 6;
      changed = true;
    }
    i += 5;
  }
  if (!changed) return std::nullopt;
  out.append(text.substr(copied));
  return out;
}

std::expected<JSONValue, JSONError> parseText(std::string_view text) {
  TreeBuilder builder;
  bool ok = nlohmann::json::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json,
                                      /*strict=*/true, /*ignore_comments=*/false);
  if (!ok || !builder.result) {
    return std::unexpected(JSONError{builder.m_error.empty() ? "Not valid JSON" : builder.m_error});
  }
  return std::move(*builder.result);
}

}  // namespace

JSONValue JSONValue::object(std::initializer_list<std::pair<std::string, JSONValue>> pairs) {
  Object o;
  for (const auto& [k, v] : pairs) o[k] = v;
  return JSONValue(std::move(o));
}

JSONValue JSONValue::array(std::initializer_list<JSONValue> items) { return JSONValue(Array(items)); }

std::optional<double> JSONValue::doubleValue() const {
  if (auto* d = std::get_if<double>(&m_value)) return *d;
  return std::nullopt;
}

std::optional<int64_t> JSONValue::intValue() const {
  auto* d = std::get_if<double>(&m_value);
  if (!d || std::isnan(*d)) return std::nullopt;
  if (std::round(*d) != *d) return std::nullopt;
  if (std::fabs(*d) >= 1e15) return std::nullopt;
  return static_cast<int64_t>(*d);
}

std::optional<bool> JSONValue::boolValue() const {
  if (auto* b = std::get_if<bool>(&m_value)) return *b;
  return std::nullopt;
}

const JSONValue* JSONValue::get(std::string_view key) const {
  auto* o = objectValue();
  if (!o) return nullptr;
  auto it = o->find(key);
  return it == o->end() ? nullptr : &it->second;
}

const JSONValue* JSONValue::get(int64_t index) const {
  auto* a = arrayValue();
  if (!a || index < 0 || static_cast<uint64_t>(index) >= a->size()) return nullptr;
  return &(*a)[static_cast<size_t>(index)];
}

std::optional<std::string> JSONValue::string(std::string_view key) const {
  auto* v = get(key);
  if (!v || !v->stringValue()) return std::nullopt;
  return *v->stringValue();
}

void JSONValue::set(std::string key, JSONValue value) {
  if (!isObject()) m_value = Object{};
  std::get<Object>(m_value)[std::move(key)] = std::move(value);
}

void JSONValue::push(JSONValue value) {
  if (!isArray()) m_value = Array{};
  std::get<Array>(m_value).push_back(std::move(value));
}

std::expected<JSONValue, JSONError> JSONValue::parse(std::string_view text) {
  auto parsed = parseText(text);
  if (parsed || parsed.error().message.find("surrogate") == std::string::npos) return parsed;
  // The reader refuses unpaired surrogate escapes; read them as U+FFFD instead.
  auto repaired = withoutLoneSurrogates(text);
  if (!repaired) return parsed;
  return parseText(*repaired);
}

std::string JSONValue::serialized() const {
  std::string out;
  const size_t estimate = sizeEstimate(*this);
  out.reserve(estimate + estimate / 16);
  if (!write(out, *this, -1, 0)) return "null";
  return out;
}

std::string JSONValue::prettySerialized() const {
  std::string out;
  if (!write(out, *this, 2, 0)) return "null";
  return out;
}

bool operator==(const JSONValue& a, const JSONValue& b) {
  if (a.m_value.index() != b.m_value.index()) return false;
  // double == gives NaN != NaN and 0 == -0; maps compare keys and values, order-free.
  return a.m_value == b.m_value;
}

}  // namespace tovik

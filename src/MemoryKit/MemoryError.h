#pragma once
// MemoryError: the one failure type of the memory (vault, sealing, index, memory interface).
// A plain value. It carries no sentence for the user: whoever shows it chooses the words.
// Only `index` carries a text, the database's own message.

#include <string>
#include <string_view>

namespace tovik {

struct MemoryError {
  enum class Code {
    index,       // the index database failed; `message` holds its text
    wrongKey,    // the key does not open this vault
    unreadable,  // a stored object could not be opened, read or decoded
    notFound,    // the object is not there, or its id or name is not acceptable
    notSaved,    // an object could not be sealed or written
  };

  Code code = Code::notFound;
  // The database's message for `index`; empty for every other case.
  std::string message;

  static MemoryError index(std::string message) { return {Code::index, std::move(message)}; }
  static MemoryError wrongKey() { return {Code::wrongKey, {}}; }
  static MemoryError unreadable() { return {Code::unreadable, {}}; }
  static MemoryError notFound() { return {Code::notFound, {}}; }
  static MemoryError notSaved() { return {Code::notSaved, {}}; }

  // Equal when the cases are equal and, for `index`, the texts are equal.
  friend bool operator==(const MemoryError& a, const MemoryError& b) {
    return a.code == b.code && (a.code != Code::index || a.message == b.message);
  }
};

// The case's name ("wrongKey", ...), for logs and test output.
std::string_view memoryErrorName(MemoryError::Code code);

}  // namespace tovik

/*
 * Maps failure codes to string literals, so the returned views never dangle.
 */
#include "MemoryKit/MemoryError.h"

namespace tovik {

std::string_view memoryErrorName(MemoryError::Code code) {
  switch (code) {
    case MemoryError::Code::index: return "index";
    case MemoryError::Code::wrongKey: return "wrongKey";
    case MemoryError::Code::unreadable: return "unreadable";
    case MemoryError::Code::notFound: return "notFound";
    case MemoryError::Code::notSaved: return "notSaved";
  }
  // Reached only when the value matches no case above, as a cast integer can.
  return "unknown";
}

}  // namespace tovik

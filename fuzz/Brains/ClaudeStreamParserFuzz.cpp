// Fuzz target: ClaudeStreamParser over arbitrary response bodies.
#include <cstddef>
#include <cstdint>

#include "Brains/ClaudeStreamParser.h"
#include "FuzzLines.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tovik::ClaudeStreamParser parser;
  return tovik::fuzzing::runParser(parser, data, size);
}

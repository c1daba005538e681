// Fuzz target: OllamaStreamParser over arbitrary response bodies.
#include <cstddef>
#include <cstdint>

#include "Brains/OllamaStreamParser.h"
#include "FuzzLines.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tovik::OllamaStreamParser parser;
  return tovik::fuzzing::runParser(parser, data, size);
}

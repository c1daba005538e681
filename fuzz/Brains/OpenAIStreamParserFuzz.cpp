// Fuzz target: OpenAIStreamParser over arbitrary response bodies.
#include <cstddef>
#include <cstdint>

#include "Brains/OpenAIStreamParser.h"
#include "FuzzLines.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tovik::OpenAIStreamParser parser;
  return tovik::fuzzing::runParser(parser, data, size);
}

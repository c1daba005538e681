// Runs the parser fuzz entries (fuzz/Brains, compiled here under their own names) on the
// recorded streams and on a few hostile bodies, so the normal test build exercises them
// with its sanitizers. An entry aborts on a broken promise; reaching the end is the test.

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "BrainTestSupport.h"

// C linkage leaves the parameter types out of the symbol, so the linker will not notice a
// signature that differs from the definition. Keep these three in step with the fuzz entries by
// hand.
extern "C" int fuzzClaudeStreamParser(const uint8_t* data, size_t size);
extern "C" int fuzzOpenAIStreamParser(const uint8_t* data, size_t size);
extern "C" int fuzzOllamaStreamParser(const uint8_t* data, size_t size);

namespace tovik {
namespace {

using Entry = int (*)(const uint8_t*, size_t);

std::vector<std::string> nastyBodies() {
  // 100000 arrays opened and none closed: a reader that recurses once per level without a limit
  // would run out of stack.
  std::string deep = "data: " + std::string(100000, '[');
  std::string deepObject;
  // The same test of depth for objects, without the "data: " prefix: 20000 levels of 11 bytes
  // each, about 220 KB on one line.
  for (int i = 0; i < 20000; ++i) deepObject += R"({"message":)";
  // Besides broken framing, the bodies hold readable JSON with values of the wrong type or range:
  // an index of 1e300 or -5, a numeric id, a null signature, token counts of 1e20 and -1e15. The
  // index 9007199254740993 is 2^53 + 1, which a double cannot hold exactly.
  return {
      "",
      "\r",
      "\r\n\r\n\n\r",
      "data:",
      "data: [DONE]\ndata: [DONE]\r\ndata: [DONE]",
      deep,
      deepObject,
      std::string(1 << 20, 'x'),
      "data: \xff\xfe{\"type\":\"content_block_delta\"}\n",
      std::string("data: {\"choices\":[{\"delta\":{\"content\":\"a\0b\"}}]}\n", 45),
      R"(data: {"type":"content_block_start","index":1e300,"content_block":{"type":"tool_use","id":1,"name":[]}})" "\n"
      R"(data: {"type":"content_block_delta","index":-1,"delta":{"type":"input_json_delta","partial_json":"{\"a\":"}})" "\n"
      R"(data: {"type":"content_block_stop","index":9007199254740993})" "\n",
      R"(data: {"type":"content_block_start","index":0,"content_block":{"type":"thinking","thinking":7}})" "\n"
      R"(data: {"type":"content_block_delta","index":0,"delta":{"type":"thinking_delta","thinking":"x"}})" "\n"
      R"(data: {"type":"content_block_delta","index":0,"delta":{"type":"signature_delta","signature":null}})" "\n"
      R"(data: {"type":"content_block_stop","index":0})" "\n",
      R"(data: {"type":"content_block_start","index":0,"content_block":{"type":"tool_use","id":"a","name":"f"}})" "\n"
      R"(data: {"type":"content_block_delta","index":0,"delta":{"type":"input_json_delta","partial_json":"{\"a\":[1,{\"b\":"}})" "\n"
      R"(data: {"type":"content_block_stop","index":0})" "\n",
      R"(data: {"choices":[{"delta":{"tool_calls":[{"index":-5,"id":"","function":{"name":"f","arguments":"{"}},{"index":"x","extra_content":null}]}}]})" "\n"
      R"(data: {"choices":[{"delta":{"tool_calls":[{"index":-5,"id":"b","function":{"name":"g","arguments":7}}]}}]})" "\n",
      R"(data: {"choices":[{"delta":{"tool_calls":"not an array","content":["no"]}}],"usage":{"prompt_tokens":1e20}})" "\n",
      R"({"message":{"tool_calls":[{"function":{"name":"x","arguments":"{\"a\":"}},{"function":null},7]},"done":"true"})" "\n"
      R"({"done":true,"prompt_eval_count":-1e15,"eval_count":1e14})" "\n",
  };
}

// The entry gets one byte of 0, 6 or 63 and then the body, so even an empty body makes an input of
// one byte. Passing the size keeps zero bytes inside a body from ending it early.
void runAll(Entry entry, const std::string& body) {
  for (uint8_t readSize : {0, 6, 63}) {
    std::string input(1, static_cast<char>(readSize));
    input += body;
    entry(reinterpret_cast<const uint8_t*>(input.data()), input.size());
  }
}

TEST(FuzzReplay, EveryParserSurvivesTheRecordedStreamsAndHostileBodies) {
  std::vector<std::string> bodies = nastyBodies();
  for (const char* fixture : {"claude-text.sse", "claude-tools.sse", "claude-thinking.sse", "openai-text.sse",
                              "openai-tools.sse", "ollama-chat.jsonl"}) {
    bodies.push_back(testing::readFile(testing::fixturePath(fixture)));
  }
  // Each body goes to all three entries whatever its format, so a parser also meets streams
  // written for the others.
  for (Entry entry : {fuzzClaudeStreamParser, fuzzOpenAIStreamParser, fuzzOllamaStreamParser}) {
    for (const std::string& body : bodies) runAll(entry, body);
  }
  // An input without even the leading byte, which runAll cannot produce.
  fuzzClaudeStreamParser(nullptr, 0);
}

}  // namespace
}  // namespace tovik

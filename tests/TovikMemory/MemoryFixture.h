#pragma once
// The session fixtures of the session's own tests, with the memory tools as the turn's tools.

#include <sys/mount.h>

#include <random>

#include "../TovikSession/TurnFixture.h"
#include "TovikKit/memory/MemoryToolProvider.h"

namespace tovik::testing {

// A real disk that fills: a tmpfs of `size` mounted at `at` (root only) until the guard goes.
using SmallDisk = std::unique_ptr<const char, void (*)(const char*)>;
inline std::optional<SmallDisk> mountSmallDisk(const std::filesystem::path& at, const char* size) {
  std::filesystem::create_directories(at);
  if (::mount("tmpfs", at.c_str(), "tmpfs", 0, (std::string("size=") + size).c_str()) != 0) return std::nullopt;
  return SmallDisk(at.c_str(), [](const char* path) { ::umount2(path, MNT_DETACH); });
}

// A file of `bytes` that no store can shrink.
inline Memories::NewFile noiseFile(size_t bytes) {
  std::string data(bytes, '\0');
  std::mt19937 random(7);
  for (char& byte : data) byte = static_cast<char>(random());
  return {.data = std::move(data), .name = "noise.txt", .mediaType = "text/plain"};
}

class MemoryTurnTest : public TurnTest {
 protected:
  MemoryTurnTest() {
    packs.packs.clear();
    packs.packs.push_back(
        LoadedPack{"test", "Test", "1", {Persona{"test/helper", "test", "Helper", "Help.", {"remember"}, ""}}, {}});
    std::filesystem::create_directories(folder / "home");
    provider->setHome(folder / "home");
  }

  Session& startMemoryTurns() {
    SessionParts made = parts();
    auto factory = std::make_shared<BrainFactory>(
        secrets, BrainFactory::Options{.claudeBaseURL = model.server.url(), .personal = false});
    made.makeBrain = [factory](const AppSettings& settings) { return factory->make(settings); };
    made.providers = {provider};
    session = std::make_unique<Session>(std::move(made));
    session->setTurnStarter(std::make_shared<SessionTurnStarter>());
    provider->connect(session.get());
    return *session;
  }

  // Opens a real memory and tells the tools, as the shell's memory-opened hook does.
  std::shared_ptr<Memories> openToolsMemory() {
    // One memory for the test: reopening the folder with a new key would fail.
    if (!opened) opened = openMemory();
    session->setMemories(opened);
    std::shared_ptr<Memories> memories = opened;
    provider->setKeepsFreely(true);
    provider->setMemories(memories);
    return memories;
  }

  MemoryItem keep(const std::string& text, bool isPrivate = false, std::optional<std::string> label = std::nullopt) {
    auto item = session->memories()->add(text, session->settings().activeAssistant().id, MemoryItem::Source::typed, {},
                                         false, std::nullopt, isPrivate, std::move(label),
                                         std::chrono::time_point_cast<std::chrono::microseconds>(clock));
    EXPECT_TRUE(item);
    return *item;
  }

  // The tool results of the chat in front, oldest first, as the model read them.
  std::vector<std::string> results() {
    std::vector<std::string> out;
    for (const Message& message : session->front().history) {
      for (const ContentBlock& block : message.content) {
        if (const ToolResult* result = block.toolResultValue()) out.push_back(result->output);
      }
    }
    return out;
  }
  bool lastResultHas(const std::string& text) {
    const auto all = results();
    return !all.empty() && all.back().find(text) != std::string::npos;
  }

  // The text of every tool result the model was sent in its last request.
  std::string sentToModel() const {
    const std::vector<JSONValue> bodies = model.bodies();
    return bodies.empty() ? std::string() : bodies.back().serialized();
  }

  std::shared_ptr<Memories> opened;
  std::shared_ptr<MemoryToolProvider> provider = std::make_shared<MemoryToolProvider>();
};

}  // namespace tovik::testing

#pragma once
// The records that the settings record keeps in its lists: code projects, service
// connections, assistants with their own back-end choice, the custom skin and the open
// chats. Plain values: copies share nothing, so they may be handed between threads.
//
// Reading follows two rules. A required key must be present with the right type, or the
// whole record fails to read. A lenient key is taken only when present, not null and of
// the right type; otherwise the field keeps its default and reading goes on.
// Writing gives every key in field order; the optional fields of AssistantEntry are left
// out when none, never written as null.

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "AssistantCore/JSONValue.h"

namespace tovik {

class OrderedJSONWriter;  // OrderedJSONWriter.h

// One of the user's code project folders. Identity: `name`.
struct ProjectEntry {
  std::string name;       // required
  std::string path;       // required; assistants refer to projects by this path
  bool isDefault = false;
  std::string notes;

  // Errors: not an object, or `name`/`path` missing or not text.
  [[nodiscard]] static std::expected<ProjectEntry, JSONError> fromJSON(const JSONValue& json);
  void write(OrderedJSONWriter& out) const;
  bool operator==(const ProjectEntry&) const = default;
};

// One service connected over the Model Context Protocol. Identity: `id`.
struct ConnectionEntry {
  static constexpr const char* kAuthNone = "none";
  static constexpr const char* kAuthSignIn = "signIn";
  static constexpr const char* kAuthToken = "token";

  std::string id;             // required
  std::string name;
  std::string address;        // service address of the HTTP transport
  std::string command;        // when not empty, run this local server instead of `address`
  std::string auth = kAuthNone;  // an empty stored text also reads as "none"
  std::string clientID;
  bool enabled = true;
  std::string preset;         // gallery entry id; empty for one added by hand

  // Errors: not an object, or `id` missing or not text.
  [[nodiscard]] static std::expected<ConnectionEntry, JSONError> fromJSON(const JSONValue& json);
  void write(OrderedJSONWriter& out) const;
  bool operator==(const ConnectionEntry&) const = default;
};

// An assistant's own model back end; mirrors the first four fields of AppSettings.
struct BackendChoice {
  std::string backend;        // "claude", "claudeCode", "antigravity", "ollama" or "openai"
  std::string model;
  std::string ollamaBaseURL;
  std::string openAIBaseURL;

  // Errors: not an object, or any of the four keys missing or not text.
  [[nodiscard]] static std::expected<BackendChoice, JSONError> fromJSON(const JSONValue& json);
  void write(OrderedJSONWriter& out) const;
  bool operator==(const BackendChoice&) const = default;
};

// The user's own skin. A default-made entry holds the defaults below.
struct CustomSkinEntry {
  std::vector<double> accent{0.55, 0.62, 1.0};      // red, green, blue from 0 to 1
  std::vector<double> background{0.1, 0.1, 0.13};
  std::string design = "standard";
  std::string bubble = "rounded";
  std::string backdrop = "plain";

  // Errors: only when `json` is not an object.
  [[nodiscard]] static std::expected<CustomSkinEntry, JSONError> fromJSON(const JSONValue& json);
  // Errors: a colour component that is not a finite number (JSON cannot hold it).
  [[nodiscard]] std::expected<void, JSONError> write(OrderedJSONWriter& out) const;
  bool operator==(const CustomSkinEntry&) const = default;
};

// One of the user's assistants. Identity: `id`.
struct AssistantEntry {
  std::string id;                          // required
  std::string name = "Tovik";              // "Crestwarden" (the former name) reads as "Tovik"
  std::string notes;
  std::vector<std::string> enabledSkills;
  std::string avatar;
  std::optional<BackendChoice> backendChoice;            // none: no choice kept yet
  std::optional<std::vector<std::string>> projectPaths;  // none: all projects; empty: none
  std::string role;
  std::optional<std::vector<std::string>> connectionIDs; // none: all connections; empty: none
  std::string accent;

  AssistantEntry() = default;
  // The six given fields; back end, project and connection lists none, accent empty.
  AssistantEntry(std::string id, std::string name, std::string notes, std::vector<std::string> enabledSkills,
                 std::string avatar, std::string role);

  // Errors: not an object, or `id` missing or not text. A `backendChoice` that lacks one
  // of its keys reads as none.
  [[nodiscard]] static std::expected<AssistantEntry, JSONError> fromJSON(const JSONValue& json);
  void write(OrderedJSONWriter& out) const;
  bool operator==(const AssistantEntry&) const = default;
};

// One open chat of an assistant. Identity: `id`.
struct ChatSessionEntry {
  std::string id;           // required; names the conversation entry
  std::string assistantID;  // required

  // Errors: not an object, or either key missing or not text.
  [[nodiscard]] static std::expected<ChatSessionEntry, JSONError> fromJSON(const JSONValue& json);
  void write(OrderedJSONWriter& out) const;
  bool operator==(const ChatSessionEntry&) const = default;
};

}  // namespace tovik

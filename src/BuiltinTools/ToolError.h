#pragma once
// ToolError: the one error of the built-in tools. Each value carries the whole sentence the
// model (and through an edit preview, the user) reads; nothing is added in front of it.
// A plain value, safe to copy between threads.

#include <string>
#include <utility>

namespace tovik {

struct ToolError {
  enum class Kind {
    invalidArguments,  // the call's arguments are wrong; the model can fix them
    refused,           // well formed, but the rules forbid it
    failed,            // allowed, but it could not be carried out
    cancelled,         // the caller's stop token was requested; not a model-facing sentence
  };

  Kind kind = Kind::failed;
  std::string message;

  static ToolError invalidArguments(std::string message) { return {Kind::invalidArguments, std::move(message)}; }
  static ToolError refused(std::string message) { return {Kind::refused, std::move(message)}; }
  static ToolError failed(std::string message) { return {Kind::failed, std::move(message)}; }
  static ToolError cancelled() { return {Kind::cancelled, "The tool was stopped."}; }

  // The sentence itself, for every kind.
  const std::string& description() const { return message; }

  bool operator==(const ToolError&) const = default;
};

}  // namespace tovik

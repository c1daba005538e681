#pragma once
// SetupMode: what the setup journey is opened for: the first run, a new assistant, or
// editing the assistant with an id. A plain value.

#include <string>

namespace tovik {

struct SetupMode {
  enum class Kind { firstRun, newAssistant, edit };

  Kind kind = Kind::firstRun;
  std::string assistantID;  // only for edit

  static SetupMode firstRun() { return {Kind::firstRun, {}}; }
  static SetupMode newAssistant() { return {Kind::newAssistant, {}}; }
  static SetupMode edit(std::string id) { return {Kind::edit, std::move(id)}; }
};

}  // namespace tovik

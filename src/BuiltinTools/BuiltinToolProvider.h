#pragma once
// BuiltinToolProvider: the single source of the assistant's own tools, provider id
// "builtin". It holds the platform services behind their contracts, owns the table of the
// system and everyday tools with their risk levels and traits, runs them, and hands any
// other name to a further tool group (the project, git and edit tools) when one is given.
// Thread-safe: it keeps no mutable state; its services must be safe to call concurrently.

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "AssistantCore/ToolProvider.h"
#include "BuiltinTools/BuiltinToolGroup.h"
#include "BuiltinTools/EverydayInterfaces.h"
#include "BuiltinTools/SystemInterfaces.h"
#include "BuiltinTools/ToolError.h"

namespace tovik {

struct BuiltinServices {
  std::shared_ptr<AppLauncher> launcher;
  std::shared_ptr<Clipboard> clipboard;
  std::shared_ptr<FileSearcher> files;
  std::shared_ptr<CalendarStore> calendar;
  std::shared_ptr<ReminderStore> reminders;
  std::shared_ptr<WebSearching> search;
  std::shared_ptr<WebPageFetching> pages;
  std::shared_ptr<ScreenReading> screen;
  // The current time; empty reads the system clock on every call.
  std::function<Instant()> now;
  // The zone in which the everyday tools read and show dates (an IANA name); empty asks the
  // system on every call.
  std::function<std::string()> timeZone;
  // The tools after the everyday group; none until they are wired in.
  std::shared_ptr<BuiltinToolGroup> more;
};

class BuiltinToolProvider final : public ToolProvider {
 public:
  // Requires: every service pointer is set.
  explicit BuiltinToolProvider(BuiltinServices services);

  std::string providerID() const override { return "builtin"; }
  std::optional<ToolDefinition> definition(const std::string& name) const override;
  std::optional<RiskLevel> riskLevel(const std::string& name) const override;
  ToolTraits traits(const std::string& name) const override;
  [[nodiscard]] std::expected<std::string, ToolRunError> run(const ToolCall& call, std::stop_token stop) override;

  // The same run with the tool's own error value.
  [[nodiscard]] std::expected<std::string, ToolError> runTool(const ToolCall& call, std::stop_token stop);

  // The names of the system tools and of the everyday tools, in table order.
  static const std::vector<std::string>& systemToolNames();
  static const std::vector<std::string>& everydayToolNames();

  // The preview of a file edit that waits for the user's approval, or its planning failure;
  // none for a tool that edits no file. Writes nothing.
  std::optional<std::expected<EditPreview, ToolError>> previewEdit(const ToolCall& call) const;

  // Long outside texts cut at 20,000 characters, with a line noting the full length.
  static std::string capped(const std::string& text);

 private:
  std::expected<std::string, ToolError> runEveryday(const ToolCall& call, std::stop_token stop);
  std::expected<std::string, ToolError> runMore(const ToolCall& call, std::stop_token stop);
  Instant now() const;
  std::string timeZone() const;

  const BuiltinServices m_services;
};

}  // namespace tovik

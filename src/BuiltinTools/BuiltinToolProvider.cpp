/*
 * Looks up the built-in tools and runs their calls. Lookups of a definition, risk level or traits
 * try one shared set of tables first and turn to the optional further group on a miss, so a name
 * in the tables wins over the same name in that group. A call enters through run or runTool;
 * runTool handles the system tools inline, checking their arguments before it calls a service, and
 * passes other names to runEveryday. runMore hands a call to the further group. Failures travel
 * back as values in std::expected.
 */
#include "BuiltinTools/BuiltinToolProvider.h"

#include <cassert>

#include "AssistantCore/Text.h"
#include "BuiltinTools/DateArguments.h"
#include "BuiltinTools/ToolArguments.h"
#include "BuiltinTools/ToolTables.h"
#include "Net/URLParts.h"

namespace tovik {
namespace {

// Counted in characters as text::characterCount counts them, not in bytes. capped and the
// clipboard reader share it.
constexpr size_t kOutputCap = 20000;

}  // namespace

// The services are moved in once and stay const, so concurrent calls can read m_services without a
// lock. `more`, `now` and `timeZone` may be empty, which is why the assert leaves them out.
BuiltinToolProvider::BuiltinToolProvider(BuiltinServices services) : m_services(std::move(services)) {
  assert(m_services.launcher && m_services.clipboard && m_services.files && m_services.calendar &&
         m_services.reminders && m_services.search && m_services.pages && m_services.screen);
}

const std::vector<std::string>& BuiltinToolProvider::systemToolNames() { return detail::ToolTables::shared().systemNames; }

const std::vector<std::string>& BuiltinToolProvider::everydayToolNames() {
  return detail::ToolTables::shared().everydayNames;
}

std::optional<ToolDefinition> BuiltinToolProvider::definition(const std::string& name) const {
  const auto& tables = detail::ToolTables::shared();
  if (auto it = tables.definitions.find(name); it != tables.definitions.end()) return it->second;
  if (m_services.more) return m_services.more->definition(name);
  return std::nullopt;
}

std::optional<RiskLevel> BuiltinToolProvider::riskLevel(const std::string& name) const {
  const auto& tables = detail::ToolTables::shared();
  if (auto it = tables.risks.find(name); it != tables.risks.end()) return it->second;
  if (m_services.more) return m_services.more->riskLevel(name);
  return std::nullopt;
}

ToolTraits BuiltinToolProvider::traits(const std::string& name) const {
  const auto& tables = detail::ToolTables::shared();
  if (auto it = tables.traits.find(name); it != tables.traits.end()) return it->second;
  // A tool in the tables without a traits entry has default traits. Stopping here keeps the
  // further group from being asked about a name the tables own.
  if (tables.definitions.contains(name)) return {};
  if (m_services.more) return m_services.more->traits(name);
  return {};
}

std::optional<std::expected<EditPreview, ToolError>> BuiltinToolProvider::previewEdit(const ToolCall& call) const {
  if (m_services.more) return m_services.more->previewEdit(call);
  return std::nullopt;
}

// A text of exactly 20,000 characters comes back unchanged. One of 20,001 keeps its first 20,000
// and gets a note giving 20001 as the full length; the note comes on top of the cap.
std::string BuiltinToolProvider::capped(const std::string& text) {
  size_t count = text::characterCount(text);
  if (count <= kOutputCap) return text;
  return text::prefix(text, kOutputCap) + "\n[Truncated. The full text is " + std::to_string(count) + " characters.]";
}

Instant BuiltinToolProvider::now() const {
  return m_services.now ? m_services.now() : std::chrono::system_clock::now();
}

std::string BuiltinToolProvider::timeZone() const {
  return m_services.timeZone ? m_services.timeZone() : DateArguments::systemTimeZone();
}

// Keeps only the message of the ToolError. A caller that needs the error value itself uses
// runTool.
std::expected<std::string, ToolRunError> BuiltinToolProvider::run(const ToolCall& call, std::stop_token stop) {
  auto result = runTool(call, stop);
  if (!result) return std::unexpected(ToolRunError{result.error().message});
  return *result;
}

std::expected<std::string, ToolError> BuiltinToolProvider::runTool(const ToolCall& call, std::stop_token stop) {
  const std::string& name = call.name;

  if (name == "open_app") {
    auto appName = ToolArguments::text(call, "name");
    if (!appName) return std::unexpected(appName.error());
    // The name goes on to the launcher, so "-a" (which could be read as an option) and "/opt/x" (a
    // path) are both turned away first.
    if (appName->empty() || appName->front() == '-' || appName->find('/') != std::string::npos) {
      return std::unexpected(
          ToolError::invalidArguments("'name' must be an application name, not a path or an option."));
    }
    auto launched = m_services.launcher->launchApp(*appName, stop);
    if (!launched) return std::unexpected(launched.error());
    return "Opened " + *appName + ".";
  }

  if (name == "open_url") {
    auto address = ToolArguments::text(call, "url");
    if (!address) return std::unexpected(address.error());
    auto parts = net::URLParts::parse(*address, net::URLParts::Options::link());
    // The scheme is read only after a successful parse; otherwise it stays empty and the next test
    // refuses the call. Lowercasing lets "HTTPS" pass as well.
    const std::string scheme = parts ? text::lowercased(*parts->scheme) : std::string();
    if (!parts || (scheme != "http" && scheme != "https") || parts->hostText().empty()) {
      return std::unexpected(ToolError::refused("Only http and https URLs can be opened."));
    }
    auto opened = m_services.launcher->openURL(*address, stop);
    if (!opened) return std::unexpected(opened.error());
    return "Opened " + *address + ".";
  }

  if (name == "read_clipboard") {
    auto text = m_services.clipboard->readText(stop);
    // No text and empty text both give a normal answer, not an error.
    if (!text || text->empty()) return std::string("The clipboard has no text.");
    size_t count = text::characterCount(*text);
    // Same limit as capped, but the note names the clipboard as the source.
    if (count > kOutputCap) {
      return text::prefix(*text, kOutputCap) + "\n[Truncated. The clipboard holds " + std::to_string(count) +
             " characters.]";
    }
    return *text;
  }

  if (name == "write_clipboard") {
    auto value = ToolArguments::text(call, "text");
    if (!value) return std::unexpected(value.error());
    m_services.clipboard->writeText(*value, stop);
    return "Copied " + std::to_string(text::characterCount(*value)) + " characters to the clipboard.";
  }

  if (name == "find_files") {
    auto raw = ToolArguments::text(call, "query");
    if (!raw) return std::unexpected(raw.error());
    std::string query = text::trimWhitespace(*raw);
    if (query.empty()) return std::unexpected(ToolError::invalidArguments("'query' must not be empty."));
    // Tested after trimming, so a dash behind leading spaces is caught too.
    if (query.front() == '-') return std::unexpected(ToolError::invalidArguments("'query' must not start with a dash."));
    int64_t limit = 20;
    if (const JSONValue* given = ToolArguments::given(call, "limit")) {
      auto whole = given->intValue();
      if (!whole) return std::unexpected(ToolError::invalidArguments("'limit' must be a whole number."));
      // Out-of-range numbers are pulled in, not rejected: 0 becomes 1 and 500 becomes 100. This
      // also keeps the cast to int below within range.
      limit = std::clamp<int64_t>(*whole, 1, 100);
    }
    auto paths = m_services.files->search(query, static_cast<int>(limit), stop);
    if (!paths) return std::unexpected(paths.error());
    if (paths->empty()) return std::string("No files found.");
    return text::join(*paths, "\n");
  }

  // Names that are no system tool end up here, unknown ones included.
  return runEveryday(call, stop);
}

// Without a further group, the error has the same wording that group must use for an unknown name.
std::expected<std::string, ToolError> BuiltinToolProvider::runMore(const ToolCall& call, std::stop_token stop) {
  if (m_services.more) return m_services.more->run(call, stop);
  return std::unexpected(ToolError::failed("Unknown tool: " + call.name));
}

}  // namespace tovik

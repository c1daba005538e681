/*
 * Reduces a typed address or one found in JSON to a single base form and builds ticket links on
 * it. The public functions that return an address all pass through baseParts(), which parses the
 * text, refuses what cannot serve as a site, and rebuilds the result from scheme, host, port and
 * path alone. No state is kept between calls.
 */
#include "TovikKit/transcript/JiraSite.h"

#include <array>
#include <vector>

#include "AssistantCore/JSONValue.h"
#include "AssistantCore/Text.h"
#include "Net/URLParts.h"
#include "TovikKit/transcript/ChatLinks.h"

namespace tovik::JiraSite {

namespace {

// The closing "/" makes a marker match whole path segments: "/projects/" is not found in
// "/projects-old/".
constexpr std::array<std::string_view, 7> kSitePages{"/browse/",   "/secure/",         "/projects/",
                                                     "/issues/",   "/jira/software/",  "/jira/core/",
                                                     "/jira/servicedesk/"};

std::string asciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Walks depth first, adding an object's own "url" before those nested in its other members. The
// order matters because detected() takes the first candidate that fits. A "url" that is not a
// string is neither added nor searched.
void collectCandidates(const JSONValue& value, std::vector<std::string>& out) {
  if (const auto* object = value.objectValue()) {
    if (auto it = object->find("url"); it != object->end()) {
      if (const auto* s = it->second.stringValue()) out.push_back(*s);
    }
    for (const auto& [key, member] : *object) {
      if (key != "url") collectCandidates(member, out);
    }
  } else if (const auto* array = value.arrayValue()) {
    for (const auto& element : *array) collectCandidates(element, out);
  }
}

struct Base {
  net::URLParts parts;
  std::string host;
};

std::optional<Base> baseParts(std::string_view site) {
  std::string text = text::trimWhitespace(site);
  if (text.empty()) return std::nullopt;
  for (const auto& character : text::characters(text)) {
    if (text::isBlank(character)) return std::nullopt;
  }
  if (text.find("://") == std::string::npos) text = "https://" + text;
  auto parsed = net::URLParts::parse(text, net::URLParts::Options::chatLink());
  if (!parsed || !parsed->scheme || asciiLower(*parsed->scheme) != "https") return std::nullopt;
  if (!parsed->host || parsed->host->empty()) return std::nullopt;
  std::string host = asciiLower(parsed->hostText());
  if (host.find('.') == std::string::npos || host.front() == '.' || host.back() == '.') return std::nullopt;
  if (parsed->user || parsed->password) return std::nullopt;

  std::string path;
  if (!isCloudHost(host)) {
    // The added "/" lets a path that stops at "/browse" match too. The earliest marker wins:
    // "/tracker/projects/AB/issues/" is cut to "/tracker", and "/jira/software/projects/AB" to
    // nothing. Without a marker the whole path stays.
    std::string search = parsed->path;
    if (!search.ends_with('/')) search += '/';
    size_t earliest = std::string::npos;
    for (auto marker : kSitePages) earliest = std::min(earliest, search.find(marker));
    path = earliest == std::string::npos ? parsed->path : search.substr(0, earliest);
    while (path.ends_with('/')) path.pop_back();
  }

  net::URLParts out;
  out.scheme = "https";
  out.host = asciiLower(*parsed->host);
  out.bracketed = parsed->bracketed;
  out.port = parsed->port;
  out.path = path;
  return Base{std::move(out), host};
}

}  // namespace

bool isCloudHost(std::string_view host) {
  // The leading dot keeps a host such as "myatlassian.net" from matching.
  std::string suffix = "." + std::string(kCloudDomain);
  return host.size() > suffix.size() && host.ends_with(suffix);
}

std::optional<std::string> base(std::string_view site) {
  auto b = baseParts(site);
  if (!b) return std::nullopt;
  return b->parts.text();
}

std::optional<std::string> detected(std::string_view json) {
  auto value = JSONValue::parse(json);
  if (!value) return std::nullopt;
  std::vector<std::string> candidates;
  collectCandidates(*value, candidates);
  for (const auto& candidate : candidates) {
    // baseParts() would add https to a bare host, so candidates must already carry it; this keeps
    // plain text under "url" from counting as a site.
    if (!text::lowercased(candidate).starts_with("https://")) continue;
    auto b = baseParts(candidate);
    if (!b || !isCloudHost(b->host)) continue;
    return b->parts.text();
  }
  return std::nullopt;
}

std::optional<std::string> address(std::string_view key, std::string_view site) {
  if (!ChatLinks::isTicketKey(key)) return std::nullopt;
  auto b = base(site);
  if (!b) return std::nullopt;
  std::string text = *b + "/browse/" + std::string(key);
  if (!net::URLParts::parse(text, net::URLParts::Options::chatLink())) return std::nullopt;
  return text;
}

}  // namespace tovik::JiraSite

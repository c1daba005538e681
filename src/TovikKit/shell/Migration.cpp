/*
 * Moves one product's saved data to another name in stages: folder first, then preferences, then
 * keyring items, then a mark that ends the work. carryOverFiles tells its caller whether the
 * keyring stage is still due, and the mark is set only after that stage visited every name. A
 * launch that stops early leaves no mark, so the next one repeats the stages and skips what is
 * already present.
 */
#include "TovikKit/shell/Migration.h"

#include <fstream>
#include <sstream>

#include "AssistantCore/Attachment.h"
#include "AssistantCore/Log.h"
#include "TovikKit/shell/UserHome.h"

namespace tovik::Migration {

namespace fs = std::filesystem;

namespace {

std::optional<JSONValue::Object> readObject(const fs::path& file) {
  std::error_code error;
  // When the size cannot be read, file_size returns the largest possible value, so the limit of 16
  // MiB rejects that case too.
  if (!fs::is_regular_file(file, error) || fs::file_size(file, error) > 16 * 1024 * 1024) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  const auto parsed = JSONValue::parse(bytes.str());
  if (!parsed || !parsed->objectValue()) return std::nullopt;
  return *parsed->objectValue();
}

}  // namespace

fs::path formerSupport(const fs::path& support) { return support.parent_path() / kFormerName; }

std::string rewritten(const std::string& text, const fs::path& former, const fs::path& support) {
  // The trailing slash keeps longer sibling names apart: with the former folder /a/Crestwarden,
  // the text /a/Crestwarden/x is rewritten but /a/Crestwarden2/x is not. A bare folder path
  // without the slash also stays as it is.
  const std::string from = former.string() + "/";
  const std::string to = support.string() + "/";
  std::string result = replaceAll(text, "com.crestwarden.", "com.tovik.");
  result = replaceAll(result, from, to);
  // JSON text may write its slashes escaped, which the plain replacement above would not match.
  return replaceAll(result, escapedSlashes(from), escapedSlashes(to));
}

JSONValue::Object carriedOver(const JSONValue::Object& former, const fs::path& formerFolder, const fs::path& support) {
  JSONValue::Object result;
  for (const auto& [key, value] : former) {
    // Starts as a copy, so numbers, booleans, and data that does not decode pass through
    // unchanged.
    JSONValue carried = value;
    if (const std::string* text = value.stringValue()) {
      carried = JSONValue(rewritten(*text, formerFolder, support));
    } else if (Preferences::isDataValue(value)) {
      const std::optional<std::string> bytes = base64Decode(value.string("$data").value_or(""));
      // A stored JSON record gets its saved paths rewritten; other bytes travel as they are.
      if (bytes && !bytes->empty() && (bytes->front() == '{' || bytes->front() == '[')) {
        carried = JSONValue::object({{"$data", base64Encode(rewritten(*bytes, formerFolder, support))}});
      }
    }
    // A key such as CrestwardenTheme becomes TovikTheme. If two former keys end up with the same
    // name, the one visited later wins.
    result[replaceAll(key, kFormerName, "Tovik")] = std::move(carried);
  }
  return result;
}

bool carryOverKeys(SecretStore& former, const std::vector<std::string>& names, SecretStore& present,
                   const std::function<bool()>& stopped) {
  for (const std::string& name : names) {
    if (stopped && stopped()) return false;
    const auto held = present.secret(name);
    if (held && held->has_value()) continue;
    const auto value = former.secret(name);
    // A name that cannot be read and one with no value are both passed over without ending the
    // loop.
    if (!value || !value->has_value()) continue;
    // Asked again right before the write: a reset waiting for this erases the keys next.
    if (stopped && stopped()) return false;
    // A failed write is only logged. The result still becomes true, because it says that every
    // name was visited, not that every key was copied.
    if (!present.setSecret(std::string_view(**value), name)) log().warn("A key of the former product could not be carried over");
  }
  return true;
}

bool carryOverFiles(const Places& places, Preferences& preferences) {
  const fs::path former = formerSupport(places.support);
  // The former preferences are read before the folder that holds them moves.
  const std::optional<JSONValue::Object> formerPreferences = readObject(Preferences::fileIn(former));

  // Runs before the mark is looked at, so the folder is tried at each launch. Saved paths are
  // rewritten only when this call carried the folder.
  if (carryOverFolder(former, places.support)) {
    log().info("Carried the former product's data folder over");
    rewriteSavedFiles(places.support, [&](const std::string& text) { return rewritten(text, former, places.support); });
    // The log folder is worked out from the path of the ClaudeCode folder, so the new path needs
    // the logs under its own name.
    carryOverFolder(claudeCodeLogs(former / "ClaudeCode", places.home),
                    claudeCodeLogs(places.support / "ClaudeCode", places.home));
  }

  // A missing mark counts as not carried over yet.
  if (places.appID == kFormerID || preferences.value(kCarriedOver).value_or(false) == JSONValue(true)) return false;
  // Without readable former preferences the keys are still due, so the result below stays true.
  if (formerPreferences) {
    for (const auto& [key, value] : carriedOver(*formerPreferences, former, places.support)) {
      // Skipping present values also makes a repeat harmless: what an earlier launch copied, or
      // the user changed since, is kept.
      if (preferences.value(key)) continue;
      if (!preferences.set(key, value)) log().warn("A former preference could not be carried over");
    }
  }
  return true;
}

bool carryOverKeyring(SecretStore& formerKeys,
                      const std::function<std::optional<std::vector<std::string>>()>& formerKeyNames,
                      SecretStore& presentKeys, const std::function<bool()>& stopped) {
  // An empty function means there are no names to carry, which succeeds. A function that returns
  // no list means the listing failed, which does not.
  const auto names = formerKeyNames ? formerKeyNames() : std::vector<std::string>{};
  if (!names) {
    // A keyring that could not be listed (locked, absent) is tried again at the next launch.
    log().warn("The former product's keys could not be listed; trying again at the next launch");
    return false;
  }
  return carryOverKeys(formerKeys, *names, presentKeys, stopped);
}

void markDone(Preferences& preferences) {
  if (!preferences.set(kCarriedOver, true)) log().warn("The carry-over could not be marked done");
}

void run(const Places& places, Preferences& preferences, SecretStore* formerKeys,
         const std::function<std::optional<std::vector<std::string>>()>& formerKeyNames, SecretStore* presentKeys) {
  if (!carryOverFiles(places, preferences)) return;
  // If either store is null there are no keys to carry, and the work is marked done without them.
  if (formerKeys && presentKeys && !carryOverKeyring(*formerKeys, formerKeyNames, *presentKeys)) return;
  markDone(preferences);
}

}  // namespace tovik::Migration

/*
 * Turns lists of folders into loaded persona packs and rejections. Control runs from load, which
 * finds and sorts the pack folders, to loadPack, which probes the schema, decodes the manifest and
 * matches its tools against the providers, and on to readPrompt for each persona. An error
 * anywhere inside a pack drops that whole pack with its reason, while a declared tool that no
 * provider offers costs just a warning. The manifest and the prompts are both read through
 * readRegularFile, so the same type and size checks hold for them.
 */
#include "PackKit/PackLoader.h"

#include <algorithm>
#include <set>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "AssistantCore/Text.h"

namespace fs = std::filesystem;

namespace tovik {

namespace {

std::unexpected<PackError> fail(std::string reason) { return std::unexpected(PackError{std::move(reason)}); }

// Kept apart because the callers word them differently: tooLarge has its own reason, unreadable is
// reported as a missing file.
enum class ReadFailure { unreadable, tooLarge };

// Reads a regular file of at most `most` bytes without blocking on a FIFO or device; a larger
// one is refused by its stated size before reading, and by what it gives while read.
std::expected<std::string, ReadFailure> readRegularFile(const fs::path& path, bool followLink, uint64_t most) {
  // O_NONBLOCK keeps the open from waiting for a writer on a FIFO. O_NOFOLLOW refuses a link in
  // the last path component only; links in earlier components are still followed.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | (followLink ? 0 : O_NOFOLLOW));
  if (fd < 0) return std::unexpected(ReadFailure::unreadable);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  // Checked on the open descriptor, not the path, so type and size belong to the file that is read
  // even if the path is replaced meanwhile.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::unexpected(ReadFailure::unreadable);
  if (static_cast<uint64_t>(st.st_size) > most) return std::unexpected(ReadFailure::tooLarge);
  std::string out;
  char buffer[65536];
  while (true) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    // A signal interrupted the read before it gave data; try again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(ReadFailure::unreadable);
    if (n == 0) break;
    out.append(buffer, static_cast<size_t>(n));
    // The file may have grown since fstat. Checking after each append lets the text pass the bound
    // by one buffer at most; a file of exactly `most` bytes is accepted.
    if (out.size() > most) return std::unexpected(ReadFailure::tooLarge);
  }
  return out;
}

// The prompt of one persona entry; the file must lie inside the pack folder, also once
// symbolic links are resolved.
std::expected<std::string, PackError> readPrompt(const Manifest::PersonaEntry& entry, const fs::path& folder) {
  const std::string escape = "Persona '" + entry.id + "': prompt path leaves the pack folder";
  const std::string absent = "Persona '" + entry.id + "': prompt file '" + entry.prompt + "' is missing";
  if (entry.prompt.starts_with("/")) return fail(escape);
  // Compared by whole component: "a..b.md" passes, while "x/../b.md" is refused even though it
  // would stay inside the folder.
  for (const auto& component : text::split(entry.prompt, '/')) {
    if (component == "..") return fail(escape);
  }
  const fs::path file = fs::path(folder.string() + "/" + entry.prompt);
  std::error_code ec;
  // exists follows links, so a dangling link is reported as missing, not as leaving the folder.
  if (!fs::exists(file, ec)) return fail(absent);
  const fs::path resolvedFile = fs::canonical(file, ec);
  if (ec) return fail(escape);
  const fs::path resolvedFolder = fs::canonical(folder, ec);
  if (ec) return fail(escape);
  // The added "/" matters: without it "/p/a.pack-old/x" would count as inside "/p/a.pack".
  if (!resolvedFile.string().starts_with(resolvedFolder.string() + "/")) return fail(escape);
  // Read the resolved path, so what is read is what was checked.
  auto bytes = readRegularFile(resolvedFile, false, PackLoader::kMostPromptBytes);
  if (!bytes && bytes.error() == ReadFailure::tooLarge)
    return fail("Persona '" + entry.id + "': prompt file '" + entry.prompt + "' is too large");
  // Text that validUTF8 would change is not valid UTF-8. It is refused under the same reason as a
  // file that can't be read.
  if (!bytes || text::validUTF8(*bytes) != *bytes) return fail(absent);
  return std::move(*bytes);
}

}  // namespace

std::vector<Persona> PackLoadResult::personas() const {
  std::vector<Persona> out;
  for (const auto& pack : packs) out.insert(out.end(), pack.personas.begin(), pack.personas.end());
  return out;
}

PackLoader::PackLoader(std::vector<std::shared_ptr<ToolProvider>> providers) : m_providers(std::move(providers)) {}

std::expected<LoadedPack, PackError> PackLoader::loadPack(const fs::path& folder) const {
  auto data = readRegularFile(folder / "manifest.json", true, kMostManifestBytes);
  if (!data && data.error() == ReadFailure::tooLarge) return fail("manifest.json is too large");
  if (!data) return fail("manifest.json is missing");
  // The version is checked before the full decode, so a schema 2 manifest with other fields is
  // reported as unsupported and not as lacking a field.
  auto probe = SchemaProbe::decode(*data);
  if (!probe) return std::unexpected(probe.error());
  if (probe->schema != 1) {
    return fail("Unsupported schema " + std::to_string(probe->schema) + ". This version reads schema 1.");
  }
  auto manifest = Manifest::decode(*data);
  if (!manifest) return std::unexpected(manifest.error());
  if (manifest->id.empty() || manifest->name.empty() || manifest->version.empty()) {
    return fail("id, name and version must not be empty");
  }

  LoadedPack pack{manifest->id, manifest->name, manifest->version, {}, {}};
  // `declared` takes each tool the manifest lists, `available` just those a provider defines. A
  // persona naming an undeclared tool fails the pack; one naming a declared but unavailable tool
  // merely loses it.
  std::set<std::string, std::less<>> available;
  std::set<std::string, std::less<>> declared;
  for (const auto& tool : manifest->tools) {
    declared.insert(tool.name);
    bool anyProvider = false;
    bool found = false;
    for (const auto& provider : m_providers) {
      // Several providers may share an ID, so the search goes on until one defines the tool.
      // anyProvider remembers a matching ID to choose between the two warnings.
      if (provider->providerID() != tool.provider) continue;
      anyProvider = true;
      if (provider->definition(tool.name)) {
        found = true;
        break;
      }
    }
    if (found) {
      available.insert(tool.name);
    } else if (!anyProvider) {
      pack.warnings.push_back("Tool '" + tool.name + "' was skipped: the provider '" + tool.provider +
                              "' is not supported in this version.");
    } else {
      pack.warnings.push_back("Tool '" + tool.name + "' was skipped: the provider '" + tool.provider +
                              "' has no tool with that name.");
    }
  }

  for (const auto& entry : manifest->personas) {
    for (const auto& name : entry.tools) {
      if (!declared.contains(name)) {
        return fail("Persona '" + entry.id + "' lists the tool '" + name + "', which the pack does not declare");
      }
    }
    auto prompt = readPrompt(entry, folder);
    if (!prompt) return std::unexpected(prompt.error());
    Persona persona{manifest->id + "/" + entry.id, manifest->id, entry.name, std::move(*prompt), {},
                    entry.summary.value_or("")};
    for (const auto& name : entry.tools) {
      if (available.contains(name)) persona.tools.push_back(name);
    }
    pack.personas.push_back(std::move(persona));
  }
  return pack;
}

PackLoadResult PackLoader::load(const std::vector<fs::path>& folders) const {
  PackLoadResult result;
  // Spans all folders, so a pack in an earlier folder wins. IDs enter only after a successful
  // load: a rejected pack does not reserve its ID.
  std::set<std::string, std::less<>> seen;
  for (const auto& folder : folders) {
    std::vector<fs::path> entries;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) continue;
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
      // A folder named just ".pack" has no extension in std::filesystem and is passed over. A
      // plain file "x.pack" is taken and then rejected, as its manifest can't be opened.
      if (it->path().extension() == ".pack") entries.push_back(it->path());
    }
    // A listing that breaks off halfway is dropped whole, so no partial set of packs is loaded
    // from it.
    if (ec) continue;
    // Code-point order of the folder names: UTF-8 bytes compared as unsigned values.
    std::sort(entries.begin(), entries.end(),
              [](const fs::path& a, const fs::path& b) { return a.filename().string() < b.filename().string(); });
    for (const auto& entry : entries) {
      const std::string folderName = entry.filename().string();
      auto pack = loadPack(entry);
      if (!pack) {
        result.rejections.push_back(PackRejection{folderName, pack.error().reason});
        continue;
      }
      if (seen.contains(pack->id)) {
        result.rejections.push_back(
            PackRejection{folderName, "Another loaded pack already uses the id '" + pack->id + "'"});
        continue;
      }
      seen.insert(pack->id);
      result.packs.push_back(std::move(*pack));
    }
  }
  return result;
}

}  // namespace tovik

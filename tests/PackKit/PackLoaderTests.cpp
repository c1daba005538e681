/*
 * Runs PackLoader against real folders: each test writes manifest and prompt files below a
 * temporary root, loads them, and compares the packs, warnings or rejection reasons exactly. The
 * whole-folder tests call load, which also settles order and repeated ids; the table tests call
 * loadPack on one folder, so many rows can share the id "x". Loader and folders belong to the
 * fixture and are made anew for each test. Files and links must be in place before the load call.
 */
#include "PackKit/PackLoader.h"

#include <fstream>
#include <map>

#include <gtest/gtest.h>

#include "AssistantCore/UUID.h"

namespace fs = std::filesystem;

namespace tovik {
namespace {

// Stands in for a real tool provider: it knows only the names it was given, so a test decides
// which declared tools resolve and which end up as warnings.
class NamedTools : public ToolProvider {
 public:
  NamedTools(std::string id, std::vector<std::string> names) : m_id(std::move(id)), m_names(std::move(names)) {}
  std::string providerID() const override { return m_id; }
  // An unknown name gives nullopt, which is how 'ghost' comes to have no tool behind it. A known
  // one gets an empty description and an empty object.
  std::optional<ToolDefinition> definition(const std::string& name) const override {
    if (std::find(m_names.begin(), m_names.end(), name) == m_names.end()) return std::nullopt;
    return ToolDefinition{name, "", JSONValue::object({})};
  }
  std::optional<RiskLevel> riskLevel(const std::string&) const override { return RiskLevel::read; }
  std::expected<std::string, ToolRunError> run(const ToolCall&, std::stop_token) override { return "ok"; }

 private:
  std::string m_id;
  std::vector<std::string> m_names;
};

// Real folders under a fresh temporary root, with helpers to write packs.
class PackLoaderTest : public ::testing::Test {
 protected:
  // The UUID gives each fixture its own tree, so tests running side by side do not see each
  // other's packs. It must stay declared above packs, which is initialised from it.
  fs::path root = fs::temp_directory_path() / ("tovik-packs-" + newUUID());
  fs::path packs = root / "Packs";
  // Two providers share the id "builtin" but hold different tools. A pack that uses both
  // web_search and memory_recall loads cleanly only if the lookup goes on past the first provider
  // with that id.
  PackLoader loader{{std::make_shared<NamedTools>("builtin", std::vector<std::string>{"web_search"}),
                     std::make_shared<NamedTools>("builtin", std::vector<std::string>{"memory_recall"})}};

  void SetUp() override { fs::create_directories(packs); }
  void TearDown() override { fs::remove_all(root); }

  // Makes the parent folders first, so a name such as "prompts/a.md" works. Binary mode keeps the
  // bytes exact, and the temporary stream closes at the end of its statement, so the file is
  // complete before a loader opens it.
  static void write(const fs::path& file, const std::string& bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
  }
  // A pack folder with a manifest and prompt files.
  fs::path writePack(const fs::path& in, const std::string& folderName, const std::string& manifest,
                     const std::map<std::string, std::string>& files = {{"p.md", "Be kind."}}) {
    fs::path folder = in / folderName;
    write(folder / "manifest.json", manifest);
    for (const auto& [name, bytes] : files) write(folder / name, bytes);
    return folder;
  }
  // Splices its arguments in as raw JSON text without escaping, so personas and tools must
  // themselves be JSON arrays. The default persona reads p.md, which writePack writes by default,
  // so manifest("x") alone describes a pack that loads.
  static std::string manifest(const std::string& id, const std::string& personas = R"([{"id":"p","name":"P","prompt":"p.md","tools":[]}])",
                              const std::string& tools = "[]") {
    return R"({"schema":1,"id":")" + id + R"(","name":"N","version":"1.0","skins":[],"personas":)" + personas +
           R"(,"tools":)" + tools + "}";
  }
  // The reason a single pack was rejected with, or "" when it loaded.
  std::string reasonFor(const std::string& manifestText, const std::map<std::string, std::string>& files = {
                                                             {"p.md", "Be kind."}}) {
    // A new folder name per call keeps the files of one row from leaking into the next when a
    // table test calls this in a loop.
    fs::path folder = writePack(packs, "one-" + newUUID() + ".pack", manifestText, files);
    auto pack = loader.loadPack(folder);
    return pack ? "" : pack.error().reason;
  }
};

TEST_F(PackLoaderTest, LoadsPersonasWithResolvedToolsAndWarnings) {
  // The persona lists its tools in another order than the pack declares them, which shows whose
  // order each result follows. The object in skins and the unknown key "extra" must not stop the
  // load.
  writePack(packs, "general.pack",
            R"({"schema":1,"id":"com.tovik.general","name":"General","version":"1","skins":[{"any":1}],"extra":true,
              "tools":[{"name":"web_search","provider":"builtin"},{"name":"memory_recall","provider":"builtin"},
                       {"name":"ghost","provider":"builtin"},{"name":"jira","provider":"connections"}],
              "personas":[
                {"id":"assistant","name":"Assistant","prompt":"prompts/a.md","summary":"Everyday help",
                 "tools":["jira","memory_recall","ghost","web_search"]},
                {"id":"assistant","name":"Twin","prompt":"prompts/a.md","tools":[],"summary":null}]})",
            {{"prompts/a.md", "  You help.\n\n"}});
  auto result = loader.load({packs});
  // The message is evaluated only when the assertion fails, and then there is at least one
  // rejection to index.
  ASSERT_TRUE(result.rejections.empty()) << result.rejections[0].reason;
  ASSERT_EQ(result.packs.size(), 1u);
  const LoadedPack& pack = result.packs[0];
  EXPECT_EQ(pack.id, "com.tovik.general");
  EXPECT_EQ(pack.version, "1");
  // Warnings follow the pack's tools array, ghost before jira, although the persona names jira
  // first.
  EXPECT_EQ(pack.warnings,
            (std::vector<std::string>{"Tool 'ghost' was skipped: the provider 'builtin' has no tool with that name.",
                                      "Tool 'jira' was skipped: the provider 'connections' is not supported in this "
                                      "version."}));
  ASSERT_EQ(pack.personas.size(), 2u);  // repeated entry ids both load
  // The persona's id is the pack id, a slash and the entry id. Its tools keep the persona's own
  // order with the unresolved ones dropped, so memory_recall comes before web_search, and the
  // prompt keeps its blanks and newlines.
  EXPECT_EQ(pack.personas[0], (Persona{"com.tovik.general/assistant", "com.tovik.general", "Assistant",
                                       "  You help.\n\n", {"memory_recall", "web_search"}, "Everyday help"}));
  // A null summary is accepted and reads as empty text, whereas a null version rejects the pack in
  // ManifestProblems.
  EXPECT_EQ(pack.personas[1].summary, "");
  EXPECT_EQ(pack.personas[1].id, "com.tovik.general/assistant");
}

TEST_F(PackLoaderTest, FolderOrderFirstIdWinsAndRejectionsNameTheFolder) {
  fs::path second = root / "Support" / "Packs";
  fs::create_directories(second);
  // This folder is passed last, so com.a is already taken by a pack from packs when dup.pack is
  // reached.
  writePack(second, "dup.pack", manifest("com.a"));
  writePack(second, "late.pack", manifest("com.late"));
  writePack(packs, "b.pack", manifest("com.a"));
  writePack(packs, "Z.pack", manifest("com.a"));  // upper case sorts first
  // A leading dot does not hide a pack. Names sort by byte, so '.' comes before 'Z' and 'Z' before
  // 'b'.
  writePack(packs, ".hidden.pack", manifest("com.hidden"));
  writePack(packs, "other.PACK", manifest("com.other"));
  writePack(packs, "notapack", manifest("com.notapack"));
  write(packs / "plain.pack", "not a folder");

  // The missing folder comes first to show that it is passed over without a rejection and does not
  // stop the later ones.
  auto result = loader.load({root / "missing", packs, second});
  std::vector<std::string> loaded;
  for (const auto& p : result.packs) loaded.push_back(p.id);
  // Z.pack gives com.a, as it sorts before b.pack. other.PACK and notapack appear neither here nor
  // among the rejections: the suffix must match in case, and other names are ignored.
  EXPECT_EQ(loaded, (std::vector<std::string>{"com.hidden", "com.a", "com.late"}));
  const std::string taken = "Another loaded pack already uses the id 'com.a'";
  // Rejections keep the order of the walk too, so dup.pack from the second folder comes last.
  // plain.pack is a file with the right suffix, so it is reported instead of skipped.
  EXPECT_EQ(result.rejections, (std::vector<PackRejection>{{"b.pack", taken},
                                                           {"plain.pack", "manifest.json is missing"},
                                                           {"dup.pack", taken}}));
  // Each manifest has one persona, so three loaded packs give three, in pack order.
  EXPECT_EQ(result.personas().size(), 3u);
  EXPECT_EQ(result.personas()[2].id, "com.late/p");
}

TEST_F(PackLoaderTest, ManifestProblems) {
  const std::string persona = R"({"id":"p","name":"P","prompt":"p.md","tools":[]})";
  struct Row {
    const char* name;
    std::string manifest;
    std::string reason;
  };
  // Several rows fix the order of checks: {"schema":2} lacks every other field, yet only the
  // schema is reported. A fault inside a persona names the inner field, such as 'tools', but an
  // entry that is no object names 'personas'. Of two undeclared tools, nope and also, the first is
  // reported.
  const Row rows[] = {
      {"valid with empty arrays", manifest("x"), ""},
      {"schema 2 before anything else", R"({"schema":2})", "Unsupported schema 2. This version reads schema 1."},
      {"schema as text", R"({"schema":"1","id":"x"})", "manifest.json has the wrong type for the field 'schema'"},
      {"schema not whole", R"({"schema":1.5})", "manifest.json has the wrong type for the field 'schema'"},
      {"no schema", R"({"id":"x"})", "manifest.json is missing the field 'schema'"},
      {"not JSON", "{schema:1}", "manifest.json is not valid JSON"},
      {"empty file", "", "manifest.json is not valid JSON"},
      {"top level not an object", "[1]", "manifest.json has the wrong type for the field 'manifest'"},
      {"no skins", R"({"schema":1,"id":"x","name":"N","version":"1","personas":[],"tools":[]})",
       "manifest.json is missing the field 'skins'"},
      {"skins not an array", R"({"schema":1,"id":"x","name":"N","version":"1","personas":[],"skins":{},"tools":[]})",
       "manifest.json has the wrong type for the field 'skins'"},
      {"null version", R"({"schema":1,"id":"x","name":"N","version":null,"personas":[],"skins":[],"tools":[]})",
       "manifest.json has the wrong type for the field 'version'"},
      {"empty id", manifest(""), "id, name and version must not be empty"},
      {"persona without tools", manifest("x", R"([{"id":"p","name":"P","prompt":"p.md"}])"),
       "manifest.json is missing the field 'tools'"},
      {"persona tool not a text", manifest("x", R"([{"id":"p","name":"P","prompt":"p.md","tools":[1]}])"),
       "manifest.json has the wrong type for the field 'tools'"},
      {"persona not an object", manifest("x", "[7]"), "manifest.json has the wrong type for the field 'personas'"},
      {"summary not a text", manifest("x", R"([{"id":"p","name":"P","prompt":"p.md","tools":[],"summary":3}])"),
       "manifest.json has the wrong type for the field 'summary'"},
      {"tool entry without provider", manifest("x", "[" + persona + "]", R"([{"name":"t"}])"),
       "manifest.json is missing the field 'provider'"},
      {"undeclared tool rejects the pack",
       manifest("x", R"([{"id":"p","name":"P","prompt":"p.md","tools":["web_search","nope","also"]}])",
                R"([{"name":"web_search","provider":"builtin"}])"),
       "Persona 'p' lists the tool 'nope', which the pack does not declare"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // EXPECT lets the remaining rows run after a failure. reasonFor also writes a good p.md, so a
    // row can fail only through its manifest.
    EXPECT_EQ(reasonFor(row.manifest), row.reason);
  }
}

TEST_F(PackLoaderTest, PromptPathsStayInsideThePack) {
  // Outside the pack: a secret file and a folder holding one.
  write(root / "secret.txt", "secret");
  // Its text differs from the pack's own p.md, so a prompt read through the linked folder could
  // not pass for the right one.
  write(root / "outside" / "p.md", "outside");
  const std::string escape = "Persona 'p': prompt path leaves the pack folder";
  auto missing = [](const std::string& prompt) { return "Persona 'p': prompt file '" + prompt + "' is missing"; };
  struct Row {
    const char* name;
    std::string prompt;
    // Runs once the pack folder exists, so it can place links inside it; empty when a row needs no
    // extra files.
    std::function<void(const fs::path& pack)> prepare;
    std::string reason;
  };
  // "sub/../p.md" would end up inside the pack and is still refused: a dot-dot component is
  // enough. From root/Packs/t-….pack the link "../../secret.txt" climbs to root/secret.txt. A
  // dangling link counts as missing, not as an escape, even though it points outside, and text
  // that is not UTF-8 is reported as missing as well.
  const Row rows[] = {
      {"absolute path", (root / "secret.txt").string(), {}, escape},
      {"dot-dot component", "sub/../p.md", {}, escape},
      {"dot-dot at the start", "../secret.txt", {}, escape},
      {"link to a file outside",
       "link.md",
       [&](const fs::path& pack) { fs::create_symlink(root / "secret.txt", pack / "link.md"); },
       escape},
      {"relative link climbing out",
       "link.md",
       [&](const fs::path& pack) { fs::create_symlink("../../secret.txt", pack / "link.md"); },
       escape},
      {"linked folder outside",
       "dir/p.md",
       [&](const fs::path& pack) { fs::create_directory_symlink(root / "outside", pack / "dir"); },
       escape},
      {"link inside the pack is followed",
       "link.md",
       [&](const fs::path& pack) { fs::create_symlink("p.md", pack / "link.md"); },
       ""},
      {"missing file", "nope.md", {}, missing("nope.md")},
      {"dangling link", "gone.md",
       [&](const fs::path& pack) { fs::create_symlink(root / "gone", pack / "gone.md"); },
       missing("gone.md")},
      {"a folder, not a file", "sub", [&](const fs::path& pack) { fs::create_directories(pack / "sub"); },
       missing("sub")},
      {"not UTF-8", "bad.md", [&](const fs::path& pack) { write(pack / "bad.md", "ok \xff\xfe"); }, missing("bad.md")},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    fs::path pack = writePack(packs, "t-" + newUUID() + ".pack",
                              manifest("x", R"([{"id":"p","name":"P","tools":[],"prompt":")" + row.prompt + R"("}])"));
    if (row.prepare) row.prepare(pack);
    auto loaded = loader.loadPack(pack);
    EXPECT_EQ(loaded ? "" : loaded.error().reason, row.reason);
    if (loaded) {
      // Checks the content as well, so following the inner link must give the text of p.md.
      EXPECT_EQ(loaded->personas.at(0).prompt, "Be kind.");
    }
  }
}

// Bytes this process has read through system calls so far.
int64_t bytesRead() {
  std::ifstream io("/proc/self/io");
  std::string key;
  int64_t value = 0;
  while (io >> key >> value) {
    // The file holds pairs of a key and a number. On Linux rchar also counts reads served from the
    // page cache, so reading a sparse file would show here although no disk is touched.
    if (key == "rchar:") return value;
  }
  return -1;
}

// Manifests and prompts are read up to their bound: a file at the bound loads, one byte more
// fails its pack, and a huge one is refused without being read.
TEST_F(PackLoaderTest, PackFilesBeyondTheirBoundAreRefusedUnread) {
  const std::string text = manifest("x");
  // Trailing spaces are valid JSON whitespace, so the padded manifest differs from the plain one
  // in size alone.
  const std::string atBound = text + std::string(PackLoader::kMostManifestBytes - text.size(), ' ');
  EXPECT_EQ(reasonFor(atBound), "");
  EXPECT_EQ(reasonFor(atBound + " "), "manifest.json is too large");
  const std::string prompt(PackLoader::kMostPromptBytes, 'k');
  EXPECT_EQ(reasonFor(text, {{"p.md", prompt}}), "");
  EXPECT_EQ(reasonFor(text, {{"p.md", prompt + "k"}}), "Persona 'p': prompt file 'p.md' is too large");

  for (const char* file : {"manifest.json", "p.md"}) {
    SCOPED_TRACE(file);
    fs::path folder = writePack(packs, "huge-" + newUUID() + ".pack", text);
    // Growing the file after writePack keeps its valid start, so size is the only ground for
    // refusal.
    fs::resize_file(folder / file, 64u << 20);  // sparse: no disk is used
    // Taken after the pack is written, so the difference covers just the load and the small reads
    // of the counter itself.
    const int64_t before = bytesRead();
    auto pack = loader.loadPack(folder);
    ASSERT_FALSE(pack);
    EXPECT_NE(pack.error().reason.find("too large"), std::string::npos) << pack.error().reason;
    // Reading the whole file would add 64 MiB, sixteen times this limit, while the slack leaves
    // room for the other file and its bounded read.
    EXPECT_LT(bytesRead() - before, 4 << 20);
  }
}

TEST_F(PackLoaderTest, PackReachedThroughALinkedFolderStillChecksAgainstItsRealPlace) {
  // The real pack lies outside packs, so load can find it only through the link.
  fs::path real = writePack(root / "real", "r.pack", manifest("com.linked"));
  fs::create_directory_symlink(real, packs / "linked.pack");
  auto result = loader.load({packs});
  ASSERT_EQ(result.packs.size(), 1u);
  // p.md resolves to a path under root/real. Compared with packs/linked.pack as written it would
  // seem to leave the pack, so the folder has to be resolved as well.
  EXPECT_EQ(result.packs[0].personas[0].prompt, "Be kind.");
}

}  // namespace
}  // namespace tovik

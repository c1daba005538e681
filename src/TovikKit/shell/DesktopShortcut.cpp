/*
 * Reads and writes GNOME's custom keyboard shortcuts by running gsettings through a Runner that
 * the caller passes in. Reading goes through list(), which splits the custom shortcuts into the
 * one running our command and the others; pick() then takes the first wanted key that neither
 * those others nor GNOME's own key schemas hold. add() writes that key, while freeBinding() just
 * reports it. Values travel as GVariant text, so parsing and quoting have to mirror each other,
 * and bindings are compared through keyOf(), as GNOME accepts several spellings.
 */
#include "TovikKit/shell/DesktopShortcut.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <iterator>

#include "Platform/Subprocess.h"
#include "TovikKit/shell/HotKeyPreset.h"

namespace tovik::DesktopShortcut {

namespace {

constexpr std::string_view kMediaKeys = "org.gnome.settings-daemon.plugins.media-keys";
constexpr std::string_view kCustom = "org.gnome.settings-daemon.plugins.media-keys.custom-keybinding";
constexpr std::string_view kCustomFolder = "/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/";
// More shortcuts than anyone keeps: the rest are not looked through.
constexpr size_t kMostShortcuts = 100;
// GNOME's own keys: the window manager's, the shell's and the media keys.
constexpr std::string_view kKeyLists[] = {"org.gnome.desktop.wm.keybindings", "org.gnome.shell.keybindings",
                                          "org.gnome.mutter.keybindings", "org.gnome.mutter.wayland.keybindings",
                                          kMediaKeys};

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

std::string trimmed(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  return std::string(text);
}

// One quoted GVariant string at the start of `text`; moves `text` past it.
std::optional<std::string> takeText(std::string_view& text) {
  if (text.empty() || (text.front() != '\'' && text.front() != '"')) return std::nullopt;
  const char quote = text.front();
  std::string value;
  for (size_t i = 1; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\\' && i + 1 < text.size()) {
      // The character after a backslash is taken as it stands, undoing what variantText() adds:
      // 'it\'s' reads as it's.
      value += text[++i];
    } else if (c == quote) {
      text.remove_prefix(i + 1);
      return value;
    } else {
      value += c;
    }
  }
  return std::nullopt;
}

std::expected<std::string, std::string> readText(const std::string& printed) {
  std::string_view view = printed;
  std::string text = trimmed(view);
  // takeText() cuts down the view it is given, so it gets one over the trimmed copy; anything left
  // after the closing quote makes the value unreadable.
  view = text;
  auto value = takeText(view);
  if (!value || !view.empty()) return std::unexpected("an unreadable value: " + text.substr(0, 80));
  return *value;
}

std::string textList(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + variantText(items[i]);
  return out + "]";
}

// The custom-keybinding schema has no fixed path, so gsettings needs it as schema:path, with one
// path per shortcut.
std::string place(const std::string& path) { return std::string(kCustom) + ":" + path; }

}  // namespace

bool waylandSession() { return environment("XDG_SESSION_TYPE") == "wayland" || !environment("WAYLAND_DISPLAY").empty(); }

bool gnomeDesktop() {
  const std::string desktops = environment("XDG_CURRENT_DESKTOP");
  size_t start = 0;
  // Compares whole parts between colons: in "ubuntu:GNOME" the first part ends at 6, the next
  // starts at 7 and matches. After the last part `start` is one past the size, which ends the
  // loop.
  while (start <= desktops.size()) {
    const size_t end = std::min(desktops.find(':', start), desktops.size());
    if (desktops.substr(start, end - start) == "GNOME") return true;
    start = end + 1;
  }
  return false;
}

// The key is space whatever the preset; just the modifiers come from `stored`.
std::string binding(std::string_view stored) {
  const HotKeyPreset preset = HotKeyPreset::fromStored(stored);
  const std::uint32_t modifiers = preset.carbonModifiers();
  std::string out;
  if (modifiers & hotkeys::kControl) out += "<Control>";
  if (modifiers & hotkeys::kOption) out += "<Alt>";
  if (modifiers & hotkeys::kCommand) out += "<Super>";
  if (modifiers & hotkeys::kShift) out += "<Shift>";
  return out + "space";
}

std::string command(const std::filesystem::path& program) {
  std::string out = "'";
  // Inside single quotes a shell knows no escapes, so a quote closes the text, adds an escaped one
  // and opens it again: it's becomes 'it'\''s'. list() finds our shortcut by this exact text, so
  // another way of quoting would make a shortcut written earlier look like someone else's.
  for (const char c : program.string()) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string variantText(std::string_view text) {
  std::string out = "'";
  for (const char c : text) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

std::optional<std::vector<std::string>> parseTextList(std::string_view printed) {
  std::string text = trimmed(printed);
  std::string_view view = text;
  // gsettings puts the type before an empty array, which has no item to tell it by.
  if (view.starts_with("@as ")) view.remove_prefix(4);
  if (!view.starts_with('[') || !view.ends_with(']')) return std::nullopt;
  view = view.substr(1, view.size() - 2);
  std::vector<std::string> items;
  while (!view.empty()) {
    while (view.starts_with(' ')) view.remove_prefix(1);
    if (view.empty()) break;
    auto item = takeText(view);
    if (!item) return std::nullopt;
    items.push_back(std::move(*item));
    while (view.starts_with(' ')) view.remove_prefix(1);
    // After an item comes a comma or the end: "['a' 'b']" gives none, not a partial list.
    if (view.starts_with(',')) {
      view.remove_prefix(1);
    } else if (!view.empty()) {
      return std::nullopt;
    }
  }
  return items;
}

// The program is looked up on each call. A missing program, a run that fails and an exit status
// other than 0 all come back as an error, the last with up to 300 bytes of the output as its
// reason.
Runner gsettings() {
  return [](const std::vector<std::string>& arguments, std::stop_token stop) -> std::expected<std::string, std::string> {
    const auto program = platform::findExecutable("gsettings");
    if (!program) return std::unexpected("gsettings is not installed");
    platform::SubprocessOptions options;
    options.timeLimit = std::chrono::seconds(5);
    options.maxOutputBytes = 64 * 1024;
    auto done = platform::runProcess(*program, arguments, options, std::move(stop));
    if (!done) return std::unexpected(done.error().message);
    if (!done->exitedNormally || done->status != 0) return std::unexpected(trimmed(done->output.substr(0, 300)));
    return std::move(done->output);
  };
}

namespace {

struct Listed {
  std::vector<std::string> paths;
  std::optional<std::string> ours;  // the path whose command is ours
  std::vector<std::string> others;  // the paths of the user's own shortcuts
};

std::expected<Listed, std::string> list(const std::string& command, const Runner& run, std::stop_token stop) {
  const auto printed = run({"get", std::string(kMediaKeys), "custom-keybindings"}, stop);
  if (!printed) return std::unexpected(printed.error());
  auto paths = parseTextList(*printed);
  if (!paths) return std::unexpected("an unreadable list of shortcuts");
  // `paths` keeps the whole list, even beyond the first 100 looked at, because add() writes it
  // back in full.
  Listed listed{std::move(*paths), std::nullopt};
  for (size_t i = 0; i < listed.paths.size() && i < kMostShortcuts; ++i) {
    if (stop.stop_requested()) return std::unexpected("stopped");
    const auto got = run({"get", place(listed.paths[i]), "command"}, stop);
    if (!got) continue;  // an entry GNOME itself could not read is not ours
    // The first entry with exactly our command is ours; a second one counts among the others, so
    // its key is treated as held.
    if (const auto text = readText(*got); text && *text == command && !listed.ours) {
      listed.ours = listed.paths[i];
    } else {
      listed.others.push_back(listed.paths[i]);
    }
  }
  return listed;
}

// The bindings GNOME already holds, other than our shortcut's. A schema this GNOME lacks holds none.
std::expected<std::vector<std::string>, std::string> held(const Listed& listed, const Runner& run,
                                                          std::stop_token stop) {
  std::vector<std::string> keys;
  for (const std::string& path : listed.others) {
    if (stop.stop_requested()) return std::unexpected("stopped");
    if (const auto got = run({"get", place(path), "binding"}, stop)) {
      if (auto text = readText(*got)) keys.push_back(std::move(*text));
    }
  }
  for (const std::string_view schema : kKeyLists) {
    if (stop.stop_requested()) return std::unexpected("stopped");
    const auto printed = run({"list-recursively", std::string(schema)}, stop);
    if (!printed) continue;
    // Lines of "schema key value"; a value is a list of bindings, or one in older GNOMEs.
    std::string_view rest = *printed;
    while (!rest.empty()) {
      const size_t end = std::min(rest.find('\n'), rest.size());
      std::string_view line = rest.substr(0, end);
      rest.remove_prefix(std::min(end + 1, rest.size()));
      // Drops the schema and the key name: "org.gnome.shell.keybindings toggle-overview
      // ['<Super>s']" leaves "['<Super>s']". A line with fewer fields becomes empty and adds
      // nothing.
      for (int field = 0; field < 2; ++field) {
        const size_t space = line.find(' ');
        line.remove_prefix(space == std::string_view::npos ? line.size() : space + 1);
      }
      // Values that are neither a list of texts nor a text, such as numbers and booleans, are
      // passed over.
      if (auto items = parseTextList(line)) {
        std::ranges::move(*items, std::back_inserter(keys));
      } else if (auto text = readText(std::string(line))) {
        keys.push_back(std::move(*text));
      }
    }
  }
  return keys;
}

// One key, one command: a key GNOME already gives to something else is never given twice.
std::expected<std::string, std::string> pick(const Listed& listed, const std::vector<std::string>& bindings,
                                             const Runner& run, std::stop_token stop) {
  const auto taken = held(listed, run, stop);
  if (!taken) return std::unexpected(taken.error());
  for (const std::string& candidate : bindings) {
    // Compared through keyOf(), so a held "<Primary><Alt>space" also blocks "<Control><Alt>space".
    const bool free = std::ranges::none_of(*taken, [&](const std::string& k) { return keyOf(k) == keyOf(candidate); });
    if (free) return candidate;
  }
  if (bindings.size() == 1) return std::unexpected(bindings[0] + " is held by another shortcut");
  return std::unexpected("every key Tovik could use is held by another shortcut");
}

}  // namespace

std::expected<std::string, std::string> freeBinding(const std::string& command, const std::vector<std::string>& bindings,
                                                    const Runner& run, std::stop_token stop) {
  const auto listed = list(command, run, stop);
  if (!listed) return std::unexpected(listed.error());
  // Our own shortcut's entry is not among the others, so the key it has now does not count as held
  // by it and can be given again.
  return pick(*listed, bindings, run, stop);
}

// Puts the modifiers in lower case and maps their aliases to one name, then sorts them and removes
// repeats, since their order means nothing: "<Primary><alt>Space" becomes "<alt><control>space".
std::string keyOf(std::string_view binding) {
  std::vector<std::string> modifiers;
  while (binding.starts_with('<')) {
    const size_t close = binding.find('>');
    if (close == std::string_view::npos) break;
    std::string name;
    for (const char c : binding.substr(1, close - 1)) name += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name == "ctrl" || name == "primary") name = "control";
    if (name == "mod1") name = "alt";
    if (name == "mod4") name = "super";
    modifiers.push_back(std::move(name));
    binding.remove_prefix(close + 1);
  }
  // Sorted before unique(), which drops equal neighbours alone.
  std::ranges::sort(modifiers);
  const auto [first, last] = std::ranges::unique(modifiers);
  modifiers.erase(first, last);
  std::string out;
  for (const std::string& name : modifiers) out += "<" + name + ">";
  for (const char c : binding) out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Works on the keyOf() form, marks the modifiers in `held`, then writes them in the fixed order
// with the key after them: "<Super>Page_Up" becomes "Super+Page Up".
std::string words(std::string_view binding) {
  const std::string key = keyOf(binding);  // "<alt><control>space": modifiers sorted, lower case
  std::string_view rest = key;
  bool held[4] = {};  // Ctrl, Alt, Shift, Super, in the order the settings name them
  static constexpr std::pair<std::string_view, int> kModifiers[] = {
      {"control", 0}, {"alt", 1}, {"shift", 2}, {"super", 3}};
  while (rest.starts_with('<')) {
    const size_t close = rest.find('>');
    const std::string_view name = rest.substr(1, close - 1);
    const auto known = std::ranges::find(kModifiers, name, &std::pair<std::string_view, int>::first);
    // A modifier that has no name here, such as "<Hyper>", gives the binding back as it came.
    if (known == std::end(kModifiers)) return std::string(binding);
    held[known->second] = true;
    rest.remove_prefix(close + 1);
  }
  // Covers a shortcut that is turned off, whose binding is empty, and a key part with stray
  // brackets.
  if (rest.empty() || rest.find_first_of("<>") != std::string_view::npos) return std::string(binding);
  static constexpr std::string_view kNames[] = {"Ctrl", "Alt", "Shift", "Super"};
  std::string out;
  for (int i = 0; i < 4; ++i) {
    if (held[i]) out += std::string(kNames[i]) + "+";
  }
  // GNOME's key names ("space", "t", "page_up") read with a capital and spaces; the keypad's
  // ("kp_add") as the keypad's.
  if (rest.starts_with("kp_") && rest.size() > 3) {
    out += "Keypad ";
    rest.remove_prefix(3);
  }
  bool start = true;
  for (const char c : rest) {
    if (c == '_') {
      out += ' ';
      start = true;
      continue;
    }
    out += start ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
    start = false;
  }
  return out;
}

std::expected<std::optional<std::string>, std::string> find(const std::string& command, const Runner& run,
                                                            std::stop_token stop) {
  const auto listed = list(command, run, stop);
  if (!listed) return std::unexpected(listed.error());
  if (!listed->ours) return std::optional<std::string>();
  const auto got = run({"get", place(*listed->ours), "binding"}, stop);
  if (!got) return std::unexpected(got.error());
  auto text = readText(*got);
  if (!text) return std::unexpected(text.error());
  return *text;
}

// Goes from reading to choosing to writing, so a failure in the first two leaves the settings as
// they were. A shortcut of ours is rewritten at its present path; otherwise a new path is filled
// in and then listed.
std::expected<std::string, std::string> add(const std::string& command, const std::vector<std::string>& bindings,
                                            const Runner& run, std::stop_token stop) {
  auto listed = list(command, run, stop);
  if (!listed) return std::unexpected(listed.error());
  const auto picked = pick(*listed, bindings, run, stop);
  if (!picked) return std::unexpected(picked.error());
  const std::string& binding = *picked;
  std::string path;
  if (listed->ours) {
    path = *listed->ours;
  } else {
    // Takes the lowest free number: with custom0 and custom2 listed, custom1. The whole list is
    // searched, as taking a listed path would overwrite one of the user's shortcuts.
    for (int n = 0; path.empty(); ++n) {
      const std::string candidate = std::string(kCustomFolder) + "custom" + std::to_string(n) + "/";
      if (std::ranges::find(listed->paths, candidate) == listed->paths.end()) path = candidate;
    }
  }
  // The entry first, the list after: GNOME never sees a listed shortcut half written.
  for (const auto& [key, value] : {std::pair<std::string, std::string>{"name", "Tovik"},
                                   {"command", command},
                                   {"binding", binding}}) {
    // Stopping or failing here on a new path leaves the list unchanged, so GNOME gains no
    // shortcut.
    if (stop.stop_requested()) return std::unexpected("stopped");
    if (auto set = run({"set", place(path), key, variantText(value)}, stop); !set) return std::unexpected(set.error());
  }
  if (listed->ours) return binding;
  // Setting the list replaces it as a whole, so the paths already there have to go back with the
  // new one.
  listed->paths.push_back(path);
  if (auto set = run({"set", std::string(kMediaKeys), "custom-keybindings", textList(listed->paths)}, stop); !set) {
    return std::unexpected(set.error());
  }
  return binding;
}

}  // namespace tovik::DesktopShortcut

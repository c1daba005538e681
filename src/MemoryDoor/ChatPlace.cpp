#include "MemoryDoor/ChatPlace.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>

#include "AssistantCore/AtomicFile.h"
#include "AssistantCore/CryptoLibrary.h"
#include "AssistantCore/JSONValue.h"
#include "AssistantCore/KeptAside.h"
#include "AssistantCore/KeptRecord.h"
#include "AssistantCore/Text.h"
#include "AssistantCore/UUID.h"
#include "Storage/AsideName.h"

namespace tovik {

namespace {

class PlaceShelf final : public ChatShelf {
 public:
  explicit PlaceShelf(std::shared_ptr<ChatPlace> place) : m_place(std::move(place)) {}

  std::expected<void, ChatShelfError> write(std::string_view data, std::string_view name) override {
    auto vault = m_place->vault();
    if (!vault) return {};
    auto written = vault->writeChat(data, name, m_place->device());
    if (written) return {};
    if (written.error().code == MemoryError::Code::notFound)
      return std::unexpected(ChatShelfError{ChatShelfError::Code::badName, "the name is not accepted"});
    // A vault never makes its own folder again, so a write there fails for as long as it is gone.
    if (vault->folderGone())
      return std::unexpected(ChatShelfError{ChatShelfError::Code::gone, "the memory's folder is gone"});
    return std::unexpected(ChatShelfError{ChatShelfError::Code::notSaved, "the entry could not be written"});
  }
  std::optional<std::string> read(std::string_view name) override {
    auto vault = m_place->vault();
    if (!vault) return std::nullopt;
    auto bytes = vault->readChat(name, m_place->device());
    if (!bytes) return std::nullopt;
    return std::move(*bytes);
  }
  void remove(std::string_view name) override {
    if (auto vault = m_place->vault()) vault->removeChat(name, m_place->device());
  }
  std::vector<std::string> names() override {
    auto vault = m_place->vault();
    return vault ? vault->chatNames(m_place->device()) : std::vector<std::string>{};
  }
  bool isOpen() override { return m_place->vault().has_value(); }
  std::optional<std::filesystem::path> keepAside(std::string_view name) override {
    auto vault = m_place->vault();
    if (!vault) return std::nullopt;
    auto file = chatFile(*vault, name);
    if (!file) return std::nullopt;
    // The sealed bytes as they are: a copy that opens under another key, or once the damage
    // is repaired, is worth more than anything read out of it here.
    auto raw = readRegularFile(*file, kLargestChat);
    if (!raw && raw.error() == std::errc::no_such_file_or_directory) return std::nullopt;
    if (!raw) return moveAside(*file);
    std::filesystem::path aside = *file;
    aside += asideSuffix(*raw);
    std::error_code ec;
    if (std::filesystem::exists(aside, ec)) return aside;
    if (!writeFileAtomically(aside, *raw, {.mode = 0600})) return std::nullopt;
    return aside;
  }
  std::vector<std::filesystem::path> keptAside(std::string_view name) override {
    auto vault = m_place->vault();
    if (!vault) return {};
    auto file = chatFile(*vault, name);
    if (!file) return {};
    return recentAsideCopies(*file);
  }

 private:
  // Where the vault keeps the entry (its chat files' layout).
  std::optional<std::filesystem::path> chatFile(const MemoryVault& vault, std::string_view name) const {
    const std::string& device = m_place->device();
    if (!MemoryVault::isChatName(name) || !MemoryVault::isChatName(device)) return std::nullopt;
    return vault.folder() / "chats" / device / (std::string(name) + ".cwc");
  }

  // Past any real chat; the vault refuses to open a larger one.
  static constexpr uintmax_t kLargestChat = 256ull << 20;

  // An entry that is no chat file at all (a pipe, a folder, a file past any chat) is not read:
  // it goes aside whole, so nothing waits on it and the chat can be written again.
  static std::optional<std::filesystem::path> moveAside(const std::filesystem::path& file) {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto stamp = std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
    auto aside = tovik::moveAside(file, asideSuffix(stamp));
    if (!aside) return std::nullopt;
    // Dated now, so it is offered as today's copy.
    ::utimensat(AT_FDCWD, aside->c_str(), nullptr, AT_SYMLINK_NOFOLLOW);
    return *aside;
  }

  const std::shared_ptr<ChatPlace> m_place;
};

}  // namespace

std::shared_ptr<ChatPlace> ChatPlace::make(std::string device) {
  return make([device = std::move(device)] { return device; });
}

std::shared_ptr<ChatPlace> ChatPlace::make(std::function<std::string()> device) {
  return make([device = std::move(device)](const std::vector<std::string>&) { return device(); });
}

std::shared_ptr<ChatPlace> ChatPlace::make(std::function<std::string(const std::vector<std::string>&)> device) {
  return std::shared_ptr<ChatPlace>(new ChatPlace(std::move(device)));
}

const std::string& ChatPlace::device() const {
  std::call_once(m_deviceOnce, [this] {
    const auto held = vault();
    m_device = m_makeDevice(held ? presentDevices(*held) : std::vector<std::string>{});
  });
  return m_device;
}

std::vector<std::string> ChatPlace::presentDevices(const MemoryVault& vault) {
  std::vector<std::string> present;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(vault.folder() / "chats", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::error_code kind;
    if (MemoryVault::isChatName(name) && it->is_directory(kind)) present.push_back(name);
  }
  std::ranges::sort(present);
  return present;
}

std::optional<MemoryVault> ChatPlace::vault() const {
  std::lock_guard lock(m_lock);
  return m_held;
}

void ChatPlace::setVault(std::optional<MemoryVault> vault) {
  std::lock_guard lock(m_lock);
  m_held = std::move(vault);
}

std::shared_ptr<ChatShelf> ChatPlace::shelf() { return std::make_shared<PlaceShelf>(shared_from_this()); }

namespace {

enum class Held { fits, otherMachine, damaged, absent };

struct Record {
  Held held;
  std::string device;  // a usable id, for this machine or another
};

// What a device file holds for `machine`. A damaged one goes aside through the kept files'
// door, its notice due.
Record readHeld(KeptRecord& file, const std::optional<std::string>& machine) {
  Record record{Held::absent, {}};
  const auto text = file.read([&](std::string_view bytes) {
    auto json = JSONValue::parse(bytes);
    if (!json || !json->isObject()) return false;
    auto device = json->string("device");
    const JSONValue* keptMachine = json->get("machine");
    const bool machineReadable = !keptMachine || keptMachine->isNull() || keptMachine->stringValue();
    if (!device || !machineReadable || !MemoryVault::isChatName(*device)) return false;
    std::optional<std::string> kept =
        keptMachine && keptMachine->stringValue() ? std::optional(*keptMachine->stringValue()) : std::nullopt;
    record = {kept == machine ? Held::fits : Held::otherMachine, *device};
    return true;
  });
  if (!text && file.damaged()) record.held = Held::damaged;
  return record;
}

std::expected<void, std::error_code> writeHeld(KeptRecord& file, const std::string& device,
                                              const std::optional<std::string>& machine) {
  JSONValue held = JSONValue::object({{"device", device}});
  if (machine) held.set("machine", *machine);
  // It sits in the data home's root, which may be a folder the user shares: no sweep there.
  return file.write(held.serialized(), {.mode = 0600, .createParents = true});
}

// Writes `device` to each copy that does not hold it for `machine` yet; either that held
// anything else is put aside first, never written over. Gives why a write was refused.
std::optional<std::string> keepIn(KeptRecord& keptFile, const Record& kept, KeptRecord& spareFile, const Record& spare,
                                  const std::string& device, const std::optional<std::string>& machine) {
  std::optional<std::string> refused;
  for (const auto& [held, record] : {std::pair{&keptFile, &kept}, std::pair{&spareFile, &spare}}) {
    if (record->held == Held::fits && record->device == device) continue;
    // Kept as it was, for whoever wants to look: no other id is written over (damaged bytes
    // went aside as they were read).
    if (record->held != Held::absent && record->held != Held::damaged && record->device != device)
      (void)moveAside(held->file(), ChatPlace::kDamagedSuffix);
    if (auto written = writeHeld(*held, device, machine); !written && !refused)
      refused = held->file().filename().string() + ": " + written.error().message();
  }
  return refused;
}

}  // namespace

std::filesystem::path ChatPlace::spareDeviceFile(const std::filesystem::path& file) {
  std::filesystem::path spare = file;
  spare += ".spare";
  return spare;
}

std::string ChatPlace::device(const std::filesystem::path& file, const std::optional<std::string>& machine,
                              const std::vector<std::string>& present,
                              const std::function<void(const std::string& why)>& refused) {
  // The id names the folder every chat of this device is kept in: a second copy of it means a
  // damaged or lost file does not cut the user off from them.
  // A few dozen bytes; read at launch, so nothing else in its place may hold it.
  KeptRecord keptFile(file, 64 << 10);
  KeptRecord spareFile(spareDeviceFile(file), 64 << 10);
  const Record kept = readHeld(keptFile, machine);
  const Record spare = readHeld(spareFile, machine);
  const auto hasChats = [&](const Record& r) {
    return r.held != Held::damaged && r.held != Held::absent && std::ranges::find(present, r.device) != present.end();
  };

  std::optional<std::string> chosen;
  if (kept.held == Held::fits && spare.held == Held::fits && kept.device != spare.device) {
    chosen = hasChats(spare) && !hasChats(kept) ? spare.device : kept.device;
  } else if (kept.held == Held::fits) {
    chosen = kept.device;
  } else if (spare.held == Held::fits) {
    chosen = spare.device;
  } else if (hasChats(kept)) {
    chosen = kept.device;
  } else if (hasChats(spare)) {
    chosen = spare.device;
  } else if ((kept.held == Held::damaged || spare.held == Held::damaged) &&
             (kept.held == Held::damaged || kept.held == Held::absent) &&
             (spare.held == Held::damaged || spare.held == Held::absent) && present.size() == 1) {
    // Both copies lost to damage (not a fresh data home joining a memory other devices use).
    chosen = present.front();
  }
  const std::string device = chosen ? *chosen : newUUID();
  if (auto why = keepIn(keptFile, kept, spareFile, spare, device, machine); why && refused) refused(*why);
  return device;
}

std::optional<std::string> ChatPlace::keepDevice(const std::filesystem::path& file, const std::string& device,
                                                 const std::optional<std::string>& machine) {
  KeptRecord keptFile(file, 64 << 10);
  KeptRecord spareFile(spareDeviceFile(file), 64 << 10);
  const Record kept = readHeld(keptFile, machine);
  const Record spare = readHeld(spareFile, machine);
  return keepIn(keptFile, kept, spareFile, spare, device, machine);
}

std::string ChatPlace::device(Preferences& preferences) {
  if (auto kept = preferences.string("chatDevice"); kept && MemoryVault::isChatName(*kept)) return *kept;
  std::string fresh = newUUID();
  (void)preferences.set("chatDevice", fresh);
  return fresh;
}

std::optional<std::string> ChatPlace::machineID(const std::filesystem::path& machineIDFile) {
  auto raw = readFile(machineIDFile);
  if (!raw) return std::nullopt;
  std::string id = text::trimWhitespace(*raw);
  if (id.empty()) return std::nullopt;
  // Keyed by the machine id, so the stored value says nothing about it.
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  static const char* kPurpose = "com.tovik.app chat device";
  const CryptoFunctions* c = crypto();
  if (!c || !c->HMAC(c->EVP_sha256(), id.data(), static_cast<int>(id.size()),
                     reinterpret_cast<const unsigned char*>(kPurpose), std::char_traits<char>::length(kPurpose), mac,
                     &length))
    return std::nullopt;
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    out.push_back(hex[mac[i] >> 4]);
    out.push_back(hex[mac[i] & 0xF]);
  }
  return out;
}

}  // namespace tovik

#pragma once
// ChatPlace: the bridge between the sealed chat files in the open memory vault and the
// conversation store. It knows this device's chat id and the vault attached at the moment,
// and hands out a ChatShelf over this device's chat entries. While no vault is attached the
// shelf is closed: writes are dropped, reads find nothing.
//
// Thread-safe: the lock guards only the attached vault; file work runs after it is released.

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "MemoryKit/MemoryVault.h"
#include "Storage/ChatShelf.h"
#include "Storage/Preferences.h"

namespace tovik {

class ChatPlace : public std::enable_shared_from_this<ChatPlace> {
 public:
  static std::shared_ptr<ChatPlace> make(std::string device);
  // A place whose device id is worked out by `device` at its first use, once, on whichever
  // thread asks first: no chat entry is read or written before a vault is attached, and the
  // machine id's hash would otherwise load the crypto library's tables at start-up.
  static std::shared_ptr<ChatPlace> make(std::function<std::string()> device);
  // As above, `device` given the ids whose chats are in the vault attached at that first use
  // (presentDevices), so a damaged or outdated device file can be told from a fresh one.
  static std::shared_ptr<ChatPlace> make(std::function<std::string(const std::vector<std::string>& present)> device);

  const std::string& device() const;
  std::optional<MemoryVault> vault() const;
  // Attaches a vault (none closes the shelf); running operations keep the vault they took.
  void setVault(std::optional<MemoryVault> vault);
  // A shelf over this device's entries; it keeps the place alive.
  std::shared_ptr<ChatShelf> shelf();

  // This device's id from the device file ("chat-device.json") and its spare copy, given the
  // ids whose chats are on disk (`present`). In order: the id kept for this machine (when the
  // two copies disagree, as a flipped byte can make them, the one whose chats are present); an
  // id kept for another machine whose chats are present (the data home moved with its memory,
  // as after a reinstall: a new id would hide every chat); when both copies are damaged, the
  // only id present; else a new one. Either copy that held anything else is put aside first,
  // never written over. Never fails: a write the disk refused is handed to `refused` with why,
  // for the owner to tell and to have keepDevice try again.
  static std::string device(const std::filesystem::path& file, const std::optional<std::string>& machine,
                            const std::vector<std::string>& present = {},
                            const std::function<void(const std::string& why)>& refused = {});
  // Writes `device` for `machine` to the device file and its spare where either does not hold it
  // yet (anything else either holds is put aside first). Gives why a write was refused; none once
  // both hold it.
  static std::optional<std::string> keepDevice(const std::filesystem::path& file, const std::string& device,
                                               const std::optional<std::string>& machine);
  // The ids with a folder of chats in `vault`, sorted; empty when none or it cannot be listed.
  static std::vector<std::string> presentDevices(const MemoryVault& vault);
  // The ending of a damaged device file's copy ("-2", "-3"… follow when it is taken).
  static constexpr std::string_view kDamagedSuffix = ".damaged";
  // Where the device file's spare copy is kept.
  static std::filesystem::path spareDeviceFile(const std::filesystem::path& file);
  // The id kept in preferences under "chatDevice", made and kept when missing. Never fails.
  static std::string device(Preferences& preferences);
  // This machine's id for the device file: an app-specific hash of /etc/machine-id (the raw id
  // is never stored); none when the system has none.
  static std::optional<std::string> machineID(const std::filesystem::path& machineIDFile = "/etc/machine-id");

 private:
  explicit ChatPlace(std::function<std::string(const std::vector<std::string>&)> device)
      : m_makeDevice(std::move(device)) {}
  const std::function<std::string(const std::vector<std::string>&)> m_makeDevice;
  // Set once through m_deviceOnce, read-only after.
  mutable std::once_flag m_deviceOnce;
  mutable std::string m_device;
  mutable std::mutex m_lock;
  // Guarded by m_lock:
  std::optional<MemoryVault> m_held;
};

}  // namespace tovik

#pragma once
// MemoryVault: the memory's plain folder of sealed objects, shared by all the user's
// assistants. Layout inside the folder:
//
//   vault.json                  the card: {"version":1,"check":<Base64 of the sealed check>,
//                               "id":<vault id, once named>}, plain JSON
//   items/<item id>.cwm         one sealed item (label: the item id)
//   files/<file id>.cwf         one sealed file body (label: the file id)
//   chats/<device>/<name>.cwc   one sealed chat file (label: "chat:" + name)
//
// A small value (folder and key): copies address the same folder. It holds no open files,
// caches or locks; every call goes to the file system, and every file is replaced in one
// atomic step, so a reader sees either the old or the new file. The vault takes no lock:
// callers serialise their own use.
//
// Ids (items, files, the vault) are 1 to 64 ASCII letters, digits or "-", compared exactly.
// A name that breaks the rules never reaches the file system: reads and writes fail with
// notFound, removing and sizing do nothing.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "MemoryKit/MemoryError.h"
#include "MemoryKit/MemoryItem.h"
#include "MemoryKit/MemoryKey.h"

namespace tovik {

class MemoryVault {
 public:
  // Object names as the memory sync sees them: prefix + id.
  static constexpr std::string_view itemPrefix = "item-";
  static constexpr std::string_view filePrefix = "file-";
  static constexpr std::string_view cardName = "vault.json";

  // ---- Folder and card ----

  // True when the folder holds an entry named "vault.json". Reads nothing; never fails.
  static bool exists(const std::filesystem::path& folder);
  // True when the folder holds a card that cannot be read or does not decode: no key opens it.
  static bool damaged(const std::filesystem::path& folder);

  // Opens the vault in `folder` with `key`, or creates a new, empty one when the folder holds
  // no card at all (the folder and any missing folders above it are made).
  // A card that does not decode, or whose check does not open, while `key` opens the vault's
  // items or chats, is damaged: it is moved aside whole ("vault.json.damaged", its notice due
  // until seen, see KeptRecord) and made again from `key`, its id kept when that still reads.
  // Errors: wrongKey when the card's check does not open to the check phrase and `key` opens
  // nothing the vault holds (nothing is written); unreadable when a card is there but cannot
  // be read, or does not decode and `key` opens nothing, or is damaged but cannot be moved
  // aside (it is never replaced); notSaved when a new card cannot be made.
  [[nodiscard]] static std::expected<MemoryVault, MemoryError> open(const std::filesystem::path& folder,
                                                                    const MemoryKey& key);

  const std::filesystem::path& folder() const { return m_folder; }
  const MemoryKey& key() const { return m_key; }
  // Whether the folder is no longer there (moved or deleted while open), so that no write can
  // land until it is put back. Reads the file system; false when that cannot be told.
  bool folderGone() const;

  // The vault id from the card; none when the card is missing or damaged, or the id breaks
  // the id rule.
  std::optional<std::string> identity() const;
  // The sealed check from the card (strict Base64 decoded); none when missing or damaged.
  std::optional<std::string> check() const;
  // Whether this vault's key opens `sealedCheck` to the check phrase.
  bool opens(std::string_view sealedCheck) const;
  // The same with any key (for a check held elsewhere, such as the account's copy).
  static bool opens(std::string_view sealedCheck, const MemoryKey& key);
  // Names the vault once and returns its id. An already named vault returns its id and
  // writes nothing. Otherwise `id` (or a new upper-case UUID) is written into the card,
  // other keys kept. Errors: notSaved for an id that breaks the rule, a card without "check",
  // or a failed write.
  [[nodiscard]] std::expected<std::string, MemoryError> name(std::optional<std::string> id = std::nullopt) const;

  // ---- Items and file bodies ----

  // Seals and stores an item (replacing its stored copy, whose unknown JSON keys are carried
  // over when it opens). Returns the item's stamp: the file's modification date, or now.
  // Errors: notFound for an id that breaks the rule; notSaved when encoding, sealing or
  // writing fails.
  [[nodiscard]] std::expected<MemoryDate, MemoryError> write(const MemoryItem& item) const;
  // Reads one item. Errors: notFound (bad id, missing or unreadable file); unreadable (does
  // not open, does not decode, or holds another id).
  [[nodiscard]] std::expected<MemoryItem, MemoryError> item(std::string_view id) const;
  // Deletes an item's file; ignores every failure.
  void removeItem(std::string_view id) const;
  // Seals and stores one file body under a new upper-case UUID and returns that id.
  // Errors: notSaved.
  [[nodiscard]] std::expected<std::string, MemoryError> writeFile(std::string_view bytes) const;
  // Reads one file body. Errors: notFound (bad id, missing or unreadable); unreadable.
  [[nodiscard]] std::expected<std::string, MemoryError> file(std::string_view id) const;
  // Deletes a body's file; ignores every failure.
  void removeFile(std::string_view id) const;
  // Size on disk of the sealed file, or 0.
  uint64_t itemSize(std::string_view id) const;
  uint64_t fileSize(std::string_view id) const;
  // Every stored item id with its file's modification date. Never opens anything; an
  // unlistable folder gives an empty map.
  std::map<std::string, MemoryDate> stamps() const;

  // ---- Objects for the memory sync ----

  // Every item ("item-" + id) and file body ("file-" + id) with its modification date.
  // The card and chat files are not objects.
  std::map<std::string, MemoryDate> objects() const;
  // The object's modification date; none for a bad name or a missing file.
  std::optional<MemoryDate> stamp(std::string_view name) const;
  // The object's bytes as stored. Errors: notFound (bad name, missing or unreadable file).
  [[nodiscard]] std::expected<std::string, MemoryError> sealed(std::string_view name) const;
  // Whether `bytes` are a valid object of that name under this vault's key.
  bool accepts(std::string_view bytes, std::string_view name) const;
  // Stores received sealed bytes exactly as they are, only when accepts() holds, and returns
  // the object's new date. Errors: unreadable (not accepted; nothing written), notSaved.
  [[nodiscard]] std::expected<MemoryDate, MemoryError> place(std::string_view bytes, std::string_view name) const;
  // Deletes the object's file; ignores every failure.
  void discard(std::string_view name) const;
  // Opens and decodes received item bytes without storing them. Errors: unreadable.
  [[nodiscard]] std::expected<MemoryItem, MemoryError> itemFromSealed(std::string_view bytes,
                                                                      std::string_view id) const;

  // ---- Chat files ----

  // The rule for chat names and device names: 1 to 120 ASCII letters, digits, ".", "_" or
  // "-", and neither "." nor "..".
  static bool isChatName(std::string_view name);
  // Seals and stores one chat file. Errors: notFound (bad name or device), notSaved.
  [[nodiscard]] std::expected<void, MemoryError> writeChat(std::string_view bytes, std::string_view name,
                                                           std::string_view device) const;
  // Reads one chat file. Errors: notFound (bad names, missing or unreadable file); unreadable.
  [[nodiscard]] std::expected<std::string, MemoryError> readChat(std::string_view name,
                                                                 std::string_view device) const;
  // Deletes one chat file; ignores every failure.
  void removeChat(std::string_view name, std::string_view device) const;
  // The chat names stored for a device, sorted; empty for a bad device or unlistable folder.
  std::vector<std::string> chatNames(std::string_view device) const;

 private:
  MemoryVault(std::filesystem::path folder, const MemoryKey& key) : m_folder(std::move(folder)), m_key(key) {}

  std::filesystem::path m_folder;
  MemoryKey m_key;
};

}  // namespace tovik

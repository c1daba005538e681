#include "MemoryDoor/MemoryAccess.h"

#include "AssistantCore/Log.h"

#include <cerrno>

#include <sys/statvfs.h>
#include <unistd.h>

namespace tovik {

namespace {

const char* kNotKept = "The key could not be kept in the keyring.";
const char* kNotRead = "The key could not be read from the keyring.";

MemoryAccess::Problem fromMemoryError(const MemoryError& error, bool typedCode) {
  if (error.code == MemoryError::Code::wrongKey)
    return {typedCode ? MemoryAccess::Problem::Kind::wrongCode : MemoryAccess::Problem::Kind::needsRecoveryCode, {}};
  if (error.code == MemoryError::Code::index) return MemoryAccess::Problem::failed("index(\"" + error.message + "\")");
  return MemoryAccess::Problem::failed(std::string(memoryErrorName(error.code)));
}

bool store(SecretStore& secrets, const MemoryKey& key) {
  return secrets.setSecret(key.recoveryCode(), MemoryAccess::account).has_value();
}

// Keeps `key` under a name of its own: the first free one of "memory-key-aside", "-2", "-3"…,
// or the one that already holds it. Never writes over another key.
bool setAside(SecretStore& secrets, const MemoryKey& key) {
  for (int n = 1; n <= 100; ++n) {
    const std::string name = std::string(MemoryAccess::asidePrefix) + (n > 1 ? "-" + std::to_string(n) : "");
    auto held = secrets.secret(name);
    if (!held) return false;
    if (*held && **held == key.recoveryCode()) return true;
    if (*held) continue;
    return secrets.setSecret(key.recoveryCode(), name).has_value();
  }
  return false;
}

// Whether the nearest entry that exists at or above `path` takes no writes: its file system is
// mounted read-only, or the user may not write it.
bool onReadOnlyDisk(std::filesystem::path path) {
  std::error_code ec;
  while (!path.empty() && !std::filesystem::exists(path, ec)) {
    if (path == path.parent_path()) return false;
    path = path.parent_path();
  }
  if (path.empty()) return false;
  struct statvfs disk {};
  if (::statvfs(path.c_str(), &disk) == 0 && (disk.f_flag & ST_RDONLY) != 0) return true;
  return ::access(path.c_str(), W_OK) != 0 && (errno == EROFS || errno == EACCES);
}

}  // namespace

std::optional<MemoryKey> MemoryAccess::key(SecretStore& secrets) {
  auto text = secrets.secret(account);
  if (!text || !*text) return std::nullopt;
  return MemoryKey::fromRecoveryCode(**text);
}

std::expected<std::unique_ptr<Memories>, MemoryAccess::Problem> MemoryAccess::open(
    const std::filesystem::path& folder, const std::filesystem::path& index, SecretStore& secrets,
    std::optional<std::string> recoveryCode, bool startingAnew) {
  auto opened = openHere(folder, index, secrets, std::move(recoveryCode), startingAnew);
  // A step that could not write says what it could not write; the disk is what refused.
  if (!opened && opened.error().kind == Problem::Kind::failed && (onReadOnlyDisk(folder) || onReadOnlyDisk(index)))
    return std::unexpected(Problem::failed(std::string(readOnly)));
  return opened;
}

std::expected<std::unique_ptr<Memories>, MemoryAccess::Problem> MemoryAccess::openHere(
    const std::filesystem::path& folder, const std::filesystem::path& index, SecretStore& secrets,
    std::optional<std::string> recoveryCode, bool startingAnew) {
  bool typed = recoveryCode.has_value();
  std::optional<MemoryVault> vault;
  auto openWith = [&](const MemoryKey& key) -> std::expected<void, Problem> {
    auto opened = MemoryVault::open(folder, key);
    if (!opened && opened.error().code == MemoryError::Code::unreadable)
      return std::unexpected(Problem{Problem::Kind::damaged, {}});
    if (!opened) return std::unexpected(fromMemoryError(opened.error(), typed));
    vault = std::move(*opened);
    return {};
  };

  if (typed) {
    auto key = MemoryKey::fromRecoveryCode(*recoveryCode);
    if (!key) return std::unexpected(Problem{Problem::Kind::wrongCode, {}});
    // A different key this machine keeps may be the only copy of another memory's key: it
    // goes aside under a name of its own before the typed one takes its place, so that the
    // next launch opens this memory without asking. When it cannot go aside, it stays, and
    // the typed key opens the memory for this run only.
    // A read that fails may hide such a key as well: then nothing is written over it.
    const auto held = secrets.secret(account);
    const std::optional<MemoryKey> stored = held && *held ? MemoryKey::fromRecoveryCode(**held) : std::nullopt;
    const bool unread = !held;
    const bool replacing = stored && *stored != *key;
    auto keep = [&]() -> std::expected<void, Problem> {
      if (!replacing && !unread) {
        // The key kept in its own form already: the keyring is left alone.
        if (stored && **held == key->recoveryCode()) return {};
        if (!store(secrets, *key)) return std::unexpected(Problem::failed(kNotKept));
        return {};
      }
      if (unread || !setAside(secrets, *stored) || !store(secrets, *key))
        log().warn("A typed recovery code opened the memory for this run; the key kept here stays");
      return {};
    };
    if (MemoryVault::exists(folder)) {
      if (auto r = openWith(*key); !r) return std::unexpected(r.error());
      if (auto kept = keep(); !kept) return std::unexpected(kept.error());
    } else {
      if (auto kept = keep(); !kept) return std::unexpected(kept.error());
      if (auto r = openWith(*key); !r) return std::unexpected(r.error());
    }
  } else {
    // Only a keyring that answers "nothing kept here" may lead to a new key: a read that fails
    // (locked, no service) may hide the only copy of this memory's key.
    const auto held = secrets.secret(account);
    if (!held) return std::unexpected(Problem::failed(kNotRead));
    const std::optional<MemoryKey> stored = *held ? MemoryKey::fromRecoveryCode(**held) : std::nullopt;
    // Written back only when the kept text is not the key's own form.
    auto keepStored = [&] { return **held == stored->recoveryCode() || store(secrets, *stored); };
    bool hasVault = MemoryVault::exists(folder);
    if (!hasVault && !startingAnew && stored) return std::unexpected(Problem{Problem::Kind::missing, {}});
    if (stored && hasVault) {
      if (auto r = openWith(*stored); !r) return std::unexpected(r.error());
      if (!keepStored()) return std::unexpected(Problem::failed(kNotKept));
    } else if (stored) {
      if (!keepStored()) return std::unexpected(Problem::failed(kNotKept));
      if (auto r = openWith(*stored); !r) return std::unexpected(r.error());
    } else if (hasVault) {
      if (MemoryVault::damaged(folder)) return std::unexpected(Problem{Problem::Kind::damaged, {}});
      return std::unexpected(Problem{Problem::Kind::needsRecoveryCode, {}});
    } else if (*held) {
      // Text that is no key is not written over either: it may be a key mangled on its way.
      return std::unexpected(Problem::failed(kNotRead));
    } else {
      MemoryKey fresh;
      if (!store(secrets, fresh)) return std::unexpected(Problem::failed(kNotKept));
      if (auto r = openWith(fresh); !r) {
        // No vault was made with it, so no memory needs this key: a kept key without its vault
        // would read as a memory moved away at every later start, never made anew.
        if (!MemoryVault::exists(folder) && !secrets.setSecret(std::nullopt, account))
          log().warn("The key of a memory that could not be made stays in the keyring");
        return std::unexpected(r.error());
      }
    }
  }
  auto memories = Memories::open(*vault, index);
  if (!memories) return std::unexpected(fromMemoryError(memories.error(), typed));
  return std::move(*memories);
}

}  // namespace tovik

/*
 * Guards a file on disk so that bytes which fail to read or decode move to a side copy before new
 * ones take their place. A failed read sets m_damagedInPlace and tries the move at once; write and
 * remove go through putAside again under m_lock and stop with its error while the move is refused.
 * The copy's path lives in m_aside, which the constructor may already fill from a notice still
 * due.
 */
#include "AssistantCore/KeptRecord.h"

#include <cerrno>
#include <ctime>

#include <unistd.h>

#include "AssistantCore/KeptAside.h"
#include "AssistantCore/Log.h"

namespace tovik {

namespace fs = std::filesystem;

namespace {

// UTC, so the text does not depend on the machine's time zone. It takes 16 characters (eight of
// date, T, six of time, Z), which fits the buffer with its ending null.
std::string timeStamp() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
  return text;
}

}  // namespace

KeptRecord::KeptRecord(fs::path file, uintmax_t limit, std::string_view suffix, bool dated)
    : m_file(std::move(file)), m_limit(limit), m_suffix(suffix), m_dated(dated) {
  m_aside = tovik::noticeDue(m_file, m_suffix);
}

std::optional<std::string> KeptRecord::read(const Whole& whole) {
  auto bytes = readRegularFile(m_file, m_limit);
  std::lock_guard lock(m_lock);
  m_damaged = false;
  if (!bytes && bytes.error() == std::errc::no_such_file_or_directory) return std::nullopt;
  if (bytes && (!whole || whole(*bytes))) return std::move(*bytes);
  m_damaged = true;
  // Kept for the user as it was, never written over, and told until seen.
  if (bytes) {
    log().warn("kept file: {} does not read as the program wrote it", m_file.string());
  } else {
    log().warn("kept file: {} could not be read: {}", m_file.string(), bytes.error().message());
  }
  // Must be set before putAside is called, which otherwise returns success without moving
  // anything.
  m_damagedInPlace = true;
  // Fixed once here, so a move tried again by a later write or remove still carries the time the
  // damage was found.
  m_copySuffix = m_dated ? m_suffix + timeStamp() : m_suffix;
  if (!putAside()) {
    // Told from this start on, under the name it will most likely take.
    m_aside = freeAsideName(m_file, m_copySuffix);
    log().error("kept file: {} stays in place until it can be moved aside", m_file.string());
  } else if (m_aside) {
    log().warn("kept file: {} kept as {}", m_file.string(), m_aside->string());
  }
  return std::nullopt;
}

std::expected<void, std::error_code> KeptRecord::putAside() {
  if (!m_damagedInPlace) return {};
  auto moved = moveAsideMarked(m_file, m_copySuffix, !m_noticeSeen);
  if (moved) {
    m_aside = *moved;
  } else if (moved.error() != std::errc::no_such_file_or_directory) {
    return std::unexpected(moved.error());
  }
  // Also reached when the entry has vanished meanwhile: nothing is left to protect, so writing may
  // go on.
  m_damagedInPlace = false;
  return {};
}

bool KeptRecord::damaged() const {
  std::lock_guard lock(m_lock);
  return m_damaged;
}

std::optional<fs::path> KeptRecord::keptAside() const {
  std::lock_guard lock(m_lock);
  return m_aside;
}

std::expected<void, std::error_code> KeptRecord::write(std::string_view bytes, const AtomicWriteOptions& options) {
  std::lock_guard lock(m_lock);
  if (auto aside = putAside(); !aside) return aside;
  return writeFileAtomically(m_file, bytes, options);
}

std::expected<void, std::error_code> KeptRecord::remove() {
  std::lock_guard lock(m_lock);
  if (auto aside = putAside(); !aside) return aside;
  if (::unlink(m_file.c_str()) != 0 && errno != ENOENT) return std::unexpected(std::error_code(errno, std::generic_category()));
  return {};
}

void KeptRecord::noticeSeen() {
  {
    std::lock_guard lock(m_lock);
    m_noticeSeen = true;
  }
  // Runs after the lock is released, so callers of damaged and keptAside do not wait for it.
  clearNotice(m_file);
}

std::optional<fs::path> KeptRecord::noticeDue(const fs::path& file, std::string_view suffix) {
  return tovik::noticeDue(file, suffix);
}

void KeptRecord::clearNotice(const fs::path& file) {
  if (auto cleared = clearNoticeDue(file); !cleared) {
    log().warn("kept file: cannot clear the notice mark of {}: {}", file.string(), cleared.error().message());
  }
}

}  // namespace tovik

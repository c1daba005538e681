/*
 * Downloads a file over HTTP and unpacks one member of a gzipped tar archive. Both build their
 * result under a fresh name in the destination's own directory and rename it at the end, so a
 * half-written file never stands at the destination. The libarchive functions are looked up at run
 * time, from the fetcher's own library if it has one and otherwise from a shared one. Failures
 * come back as VoiceFailure, with a full disk kept apart from a failed download.
 */
#include "KokoroVoice/KokoroFetching.h"

#include <archive.h>
#include <archive_entry.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>

#include "AssistantCore/LazyLibrary.h"
#include "AssistantCore/UUID.h"
#include "Net/HTTPClient.h"

namespace tovik {

namespace fs = std::filesystem;

namespace {

VoiceFailure downloadFailed(std::string detail) {
  return VoiceFailure::voice(VoiceError::modelDownloadFailed, std::move(detail));
}

// A write that failed for room is told as such: the connection was fine.
VoiceFailure writeFailed(int error) {
  // A used-up quota (EDQUOT) is reported like a full disk.
  if (error == ENOSPC || error == EDQUOT) return VoiceFailure::voice(VoiceError::notEnoughDiskSpace, "the disk is full");
  return downloadFailed("write failed");
}

// The libarchive functions unpacking calls.
struct Archive {
  // decltype takes each signature from libarchive's header without calling the function, so the
  // pointer types match and the program needs no link to the library.
  decltype(&archive_read_new) read_new;
  decltype(&archive_read_free) read_free;
  decltype(&archive_read_support_filter_gzip) read_support_filter_gzip;
  decltype(&archive_read_support_format_tar) read_support_format_tar;
  decltype(&archive_read_open_filename) read_open_filename;
  decltype(&archive_error_string) error_string;
  decltype(&archive_read_next_header) read_next_header;
  decltype(&archive_read_data_block) read_data_block;
  decltype(&archive_entry_pathname) entry_pathname;
  decltype(&archive_entry_filetype) entry_filetype;
};

// All or nothing: if resolveAll reports a failure there is no table, so extract never starts with
// only some of the functions.
std::optional<Archive> lookUp(LazyLibrary& l) {
  Archive a{};
  if (!l.resolveAll(a.read_new, "archive_read_new", a.read_free, "archive_read_free",
                    a.read_support_filter_gzip, "archive_read_support_filter_gzip",
                    a.read_support_format_tar, "archive_read_support_format_tar",
                    a.read_open_filename, "archive_read_open_filename", a.error_string, "archive_error_string",
                    a.read_next_header, "archive_read_next_header", a.read_data_block, "archive_read_data_block",
                    a.entry_pathname, "archive_entry_pathname", a.entry_filetype, "archive_entry_filetype")) {
    return std::nullopt;
  }
  return a;
}

// Opened when an archive is first unpacked: most runs never unpack one.
LazyLibrary& systemArchive() {
  static LazyLibrary library({"libarchive.so.13"});
  return library;
}

const std::optional<Archive>& systemArchiveFunctions() {
  // The outcome of the first lookup is kept for the whole run, a failure included: a library
  // installed later is found only after a restart.
  static const std::optional<Archive> table = lookUp(systemArchive());
  return table;
}

// The part of a URL up to the first '/', '?' or '#' after "://", port included; empty without
// "://". It is compared as plain text, so a different spelling of the same host counts as another
// origin.
std::string schemeAndHost(const std::string& url) {
  const auto schemeEnd = url.find("://");
  if (schemeEnd == std::string::npos) return {};
  const auto hostEnd = url.find_first_of("/?#", schemeEnd + 3);
  return url.substr(0, hostEnd);
}

}  // namespace

std::expected<void, VoiceFailure> KokoroFetcher::fetch(const std::string& url, const fs::path& destination,
                                                       int64_t limit, const std::function<void(int64_t)>& received,
                                                       std::stop_token stop) {
  // Being in the destination's directory keeps the final rename within one file system. That
  // directory has to exist already.
  const fs::path temporary = destination.parent_path() / (".download-" + newUUID());
  std::unique_ptr<FILE, int (*)(FILE*)> out(fopen(temporary.c_str(), "wb"), fclose);
  if (!out) return std::unexpected(downloadFailed("can't create " + temporary.string()));
  // Closes the file before deleting it; it also works after the file was released, when reset has
  // nothing to close.
  auto cleanup = [&] {
    out.reset();
    std::error_code ignored;
    fs::remove(temporary, ignored);
  };

  net::HTTPRequest request;
  request.url = url;
  request.followRedirects = true;
  // Hubs redirect to their storage hosts: follow https only, or the very same origin.
  request.redirectCheck = [origin = schemeAndHost(url)](const std::string& next) {
    return next.starts_with("https://") || schemeAndHost(next) == origin;
  };
  int status = 0;
  int64_t total = 0;
  int writeError = 0;
  bool tooLong = false;
  net::StreamCallbacks callbacks;
  callbacks.onHead = [&](const net::HTTPResponse& head) {
    status = head.status;
    // Any status but 200 ends the stream here, so an error page is never written to the file.
    return status == 200;
  };
  callbacks.onBody = [&](std::string_view bytes) {
    // An endless body must not fill the disk before its digest is ever checked.
    if (static_cast<int64_t>(bytes.size()) > limit - total) {
      tooLong = true;
      return false;
    }
    // Cleared so that an older error isn't blamed on this write; EIO stands in when fwrite fails
    // without setting errno.
    errno = 0;
    if (fwrite(bytes.data(), 1, bytes.size(), out.get()) != bytes.size()) {
      writeError = errno != 0 ? errno : EIO;
      return false;
    }
    total += static_cast<int64_t>(bytes.size());
    received(total);
    return true;
  };
  auto response = net::HTTPClient().stream(request, callbacks, stop);
  // The order of these checks matters. A callback that returns false also makes the stream fail,
  // so a stop, a write error and an overlong body are looked at before the response, which would
  // only show a broken transfer.
  if (stop.stop_requested()) {
    cleanup();
    return std::unexpected(VoiceFailure::cancelled());
  }
  if (writeError != 0) {
    cleanup();
    return std::unexpected(writeFailed(writeError));
  }
  if (tooLong) {
    cleanup();
    return std::unexpected(downloadFailed("longer than " + std::to_string(limit) + " bytes"));
  }
  if (!response) {
    cleanup();
    // onHead's refusal shows up as a cancelled request, so the HTTP status it noted is reported
    // instead.
    if (response.error().code == net::NetError::Code::cancelled && status != 200 && status != 0) {
      return std::unexpected(downloadFailed("HTTP status " + std::to_string(status)));
    }
    return std::unexpected(downloadFailed(response.error().message));
  }
  if (response->status != 200) {
    cleanup();
    return std::unexpected(downloadFailed("HTTP status " + std::to_string(response->status)));
  }
  // Buffered bytes may fail to reach the disk only now. release() hands the file to fclose so that
  // it isn't closed twice; if fflush fails, cleanup closes it. errno is saved first because
  // cleanup may change it.
  if (fflush(out.get()) != 0 || fclose(out.release()) != 0) {
    const int error = errno;
    cleanup();
    return std::unexpected(writeFailed(error));
  }
  std::error_code error;
  // A failure to remove is not looked at: the rename overwrites `error` and decides the outcome.
  fs::remove(destination, error);
  fs::rename(temporary, destination, error);
  if (error) {
    cleanup();
    return std::unexpected(downloadFailed("move: " + error.message()));
  }
  return {};
}

std::expected<void, VoiceFailure> KokoroFetcher::extract(const std::string& member, const fs::path& archivePath,
                                                         const fs::path& destination) {
  LazyLibrary& library = m_archive ? *m_archive : systemArchive();
  const std::optional<Archive> table = m_archive ? lookUp(*m_archive) : systemArchiveFunctions();
  if (!table) return std::unexpected(downloadFailed("libarchive could not be loaded: " + library.failure()));
  const Archive& a = *table;
  const fs::path work = destination.parent_path() / ("unpack-" + newUUID());
  std::error_code error;
  fs::create_directories(work, error);
  if (error) return std::unexpected(downloadFailed("create " + work.string() + ": " + error.message()));
  // Run as a lambda so that every return inside it first closes the reader and the output file,
  // and then reaches the removal of the work directory below.
  auto result = [&]() -> std::expected<void, VoiceFailure> {
    std::unique_ptr<struct archive, int (*)(struct archive*)> reader(a.read_new(), a.read_free);
    // Only gzip and tar are switched on, so an archive in another format fails to open or to read.
    a.read_support_filter_gzip(reader.get());
    a.read_support_format_tar(reader.get());
    if (a.read_open_filename(reader.get(), archivePath.c_str(), 1 << 16) != ARCHIVE_OK) {
      return std::unexpected(downloadFailed(a.error_string(reader.get()) ?: "can't open the archive"));
    }
    struct archive_entry* entry = nullptr;
    while (true) {
      const int r = a.read_next_header(reader.get(), &entry);
      if (r == ARCHIVE_EOF) return std::unexpected(downloadFailed("no member " + member));
      // A warning still leaves a usable entry, so only worse results end the search.
      if (r != ARCHIVE_OK && r != ARCHIVE_WARN) {
        return std::unexpected(downloadFailed(a.error_string(reader.get()) ?: "bad archive"));
      }
      // The name must match exactly: "./a" is not "a". The first match settles the result, whether
      // it succeeds or fails.
      if (member != a.entry_pathname(entry)) continue;
      // Only a plain file is taken: a link member could point anywhere.
      if (a.entry_filetype(entry) != AE_IFREG) return std::unexpected(downloadFailed(member + " is not a file"));
      // A fixed name is used, so no path from the archive ever reaches the file system.
      const fs::path extracted = work / "member";
      std::unique_ptr<FILE, int (*)(FILE*)> out(fopen(extracted.c_str(), "wb"), fclose);
      if (!out) return std::unexpected(downloadFailed("can't create " + extracted.string()));
      const void* block = nullptr;
      size_t size = 0;
      la_int64_t offset = 0;
      la_int64_t written = 0;
      while (true) {
        const int d = a.read_data_block(reader.get(), &block, &size, &offset);
        if (d == ARCHIVE_EOF) break;
        if (d != ARCHIVE_OK && d != ARCHIVE_WARN) {
          return std::unexpected(downloadFailed(a.error_string(reader.get()) ?: "truncated archive"));
        }
        // A sparse member comes in blocks with gaps between them. After 4,096 bytes at offset 0, a
        // block at 12,288 makes the file seek there, and the gap reads as zeros.
        if (offset != written) {
          if (fseeko(out.get(), offset, SEEK_SET) != 0) return std::unexpected(downloadFailed("seek failed"));
        }
        errno = 0;
        if (fwrite(block, 1, size, out.get()) != size) return std::unexpected(writeFailed(errno));
        written = offset + static_cast<la_int64_t>(size);
      }
      // Closed before the rename, so that a late write error is caught while the old destination
      // is still in place.
      if (fclose(out.release()) != 0) return std::unexpected(writeFailed(errno));
      std::error_code e;
      fs::remove(destination, e);
      fs::rename(extracted, destination, e);
      if (e) return std::unexpected(downloadFailed("move: " + e.message()));
      return {};
    }
  }();
  std::error_code ignored;
  fs::remove_all(work, ignored);
  return result;
}

}  // namespace tovik

#include "TovikKit/transcript/FileText.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "AssistantCore/Text.h"

namespace tovik::FileText {

namespace {

struct FileDescriptor {
  int fd = -1;
  ~FileDescriptor() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

std::optional<std::string> load(const std::string& path) {
  if (path.empty() || path.find('\0') != std::string::npos) return std::nullopt;
  // O_NOFOLLOW refuses a symbolic link; O_NONBLOCK keeps a FIFO from hanging the open, and the
  // type is then checked on the open file, so nothing can be swapped in between.
  FileDescriptor file{::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
  if (file.fd < 0) return std::nullopt;
  struct stat info {};
  if (::fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  if (info.st_size < 0 || info.st_size > kMaxBytes) return std::nullopt;
  // Read at most one byte past the limit, so a file that grew since fstat is caught too.
  std::string bytes;
  bytes.resize(static_cast<size_t>(kMaxBytes) + 1);
  size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t got = ::read(file.fd, bytes.data() + filled, bytes.size() - filled);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (got == 0) break;
    filled += static_cast<size_t>(got);
  }
  if (filled > static_cast<size_t>(kMaxBytes)) return std::nullopt;
  bytes.resize(filled);
  if (std::memchr(bytes.data(), 0, bytes.size()) != nullptr) return std::nullopt;
  if (text::validUTF8(bytes) != bytes) return std::nullopt;
  return bytes;
}

}  // namespace tovik::FileText

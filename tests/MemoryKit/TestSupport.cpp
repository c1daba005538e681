/*
 * Gives the tests their contact with the system: temporary folders, hex conversion, whole-file
 * reads and writes, sorted folder listings and child processes. The file helpers keep no state
 * between calls. runChild() joins two pipes, a forked child and a feeder thread, and depends on
 * each side closing the pipe ends it does not use.
 */
#include "TestSupport.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <csignal>

#include <sys/wait.h>
#include <unistd.h>

namespace tovik::testing {

TemporaryFolder::TemporaryFolder() {
  // mkdtemp replaces the six X's in place, so it needs a writable string, which then holds the
  // real path.
  std::string tmpl = (std::filesystem::temp_directory_path() / "tovik-memory-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  m_path = tmpl;
}

TemporaryFolder::~TemporaryFolder() {
  std::error_code ec;
  // The error_code form does not throw on a failed removal, which matters inside a destructor.
  std::filesystem::remove_all(m_path, ec);
}

std::string fromHex(std::string_view hex) {
  std::string out;
  // Takes two digits at a time, so "0aff" gives the bytes 0x0a and 0xff. A single digit left at
  // the end is ignored.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

std::string toHex(std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  // Must be unsigned: as a negative char, 0xaf would shift to a negative index instead of giving
  // 'a' and then 'f'.
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string readAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeAll(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

namespace {
void collect(const std::filesystem::path& root, const std::filesystem::path& folder, std::vector<std::string>& names) {
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(folder, ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec)) {
    names.push_back(it->path().lexically_relative(root).string());
    // Links are listed, never followed.
    if (std::filesystem::is_directory(std::filesystem::symlink_status(it->path(), ec))) collect(root, it->path(), names);
  }
}
}  // namespace

std::vector<std::string> listTree(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  collect(folder, folder, names);
  // Directory iteration has no set order, so sorting makes the result comparable.
  std::sort(names.begin(), names.end());
  return names;
}

ChildResult runChild(const std::vector<std::string>& argv, std::string_view input) {
  ::signal(SIGPIPE, SIG_IGN);  // a child that stops reading must not kill the test
  int in[2], out[2];
  if (::pipe(in) != 0 || ::pipe(out) != 0) return {};
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::close(in[0]);
    ::close(in[1]);
    ::close(out[0]);
    ::close(out[1]);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  // Feed the input on its own thread so a child that writes early cannot block us both.
  std::thread feeder([fd = in[1], input] {
    size_t done = 0;
    // A pipe may take just part of the data per write, so this goes on from where the last one
    // stopped. Closing the descriptor afterwards gives the child its end of input.
    while (done < input.size()) {
      ssize_t n = ::write(fd, input.data() + done, input.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    ::close(fd);
  });
  ChildResult result;
  char buffer[65536];
  while (true) {
    // Returns 0 once no process holds the write end any more, which is why the parent closed its
    // own copy first.
    ssize_t n = ::read(out[0], buffer, sizeof buffer);
    if (n <= 0) break;
    result.output.append(buffer, static_cast<size_t>(n));
  }
  ::close(out[0]);
  // The feeder views the caller's input without owning it, so it has to finish before this
  // function returns.
  feeder.join();
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child ended by a signal gives -1, and one whose program could not be started gives 127.
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

}  // namespace tovik::testing

/*
 * Opens a shared library at the first request and looks up its functions by name. The outcome of
 * the first load is kept in m_tried and m_handle, so a failed library is not tried again, and
 * symbol goes through load before each lookup.
 */
#include "AssistantCore/LazyLibrary.h"

#include <dlfcn.h>

#include <filesystem>

#include "AssistantCore/Log.h"

namespace tovik {

bool LazyLibrary::load() {
  std::lock_guard guard(m_lock);
  if (m_tried) return m_handle != nullptr;
  m_tried = true;
  for (const std::string& name : m_names) {
    // Local: its symbols never stand in for another library's.
    if ((m_handle = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL))) return true;
    const char* error = dlerror();
    m_failure = error ? error : name + " could not be loaded";
  }
  log().error("Library not loaded: {}", m_failure);
  return false;
}

void* LazyLibrary::symbol(const char* name) {
  // load takes m_lock itself and the mutex is not recursive, so it has to return before the lock
  // is taken below.
  if (!load()) return nullptr;
  std::lock_guard guard(m_lock);
  dlerror();
  void* address = dlsym(m_handle, name);
  if (!address) {
    log().error("Symbol {} missing from {}", name, m_names.empty() ? std::string() : m_names.front());
    m_failure = std::string("missing ") + name;
  }
  return address;
}

std::vector<std::string> LazyLibrary::moduleFiles(const std::string& fileName, const std::string& buildPath) {
  std::vector<std::string> files;
  std::error_code error;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error) {
    const std::filesystem::path folder = program.parent_path();
    // Full paths only: a bare name would make the loader search the library path.
    files.push_back((folder / fileName).string());
    // For a program at /opt/app/bin/run this gives /opt/app/lib/tovik/ plus the file name.
    files.push_back((folder.parent_path() / "lib" / "tovik" / fileName).string());
  }
  if (!buildPath.empty()) files.push_back(buildPath);
  return files;
}

std::string LazyLibrary::failure() {
  std::lock_guard guard(m_lock);
  return m_failure;
}

}  // namespace tovik

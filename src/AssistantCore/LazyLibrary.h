#pragma once
// A shared library opened on first use rather than at start: heavy libraries (HTTP, OCR,
// speech, calendar, archives) and those the launch does not need (libcrypto, SQLite) are
// linked by none of our programs, so a launch neither waits for them to load nor keeps their
// pages resident until a feature needs them.
//
// A user keeps one LazyLibrary (usually a function-local static) and a table of the
// functions it calls, filled once:
//
//   struct Curl { decltype(&curl_easy_init) easy_init; ... };
//   const Curl* curl() {
//     static const std::optional<Curl> table = [] -> std::optional<Curl> {
//       static LazyLibrary lib({"libcurl.so.4"});
//       Curl t;
//       if (!lib.resolveAll(t.easy_init, "curl_easy_init", ...)) return std::nullopt;
//       return t;
//     }();
//     return table ? &*table : nullptr;
//   }
//
// The library is never closed: its functions may run until the process ends. Thread-safe.

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace tovik {

class LazyLibrary {
 public:
  // `names`: the file names tried in order (sonames, e.g. "libcurl.so.4").
  explicit LazyLibrary(std::vector<std::string> names) : m_names(std::move(names)) {}
  LazyLibrary(const LazyLibrary&) = delete;
  LazyLibrary& operator=(const LazyLibrary&) = delete;

  // Opens the library if it is not open yet; false when none of the names loads (logged once).
  bool load();

  // The address of `symbol`, or null when the library or the symbol is missing (logged).
  void* symbol(const char* name);

  // Sets `function` to `name`'s address; false when missing.
  template <typename F>
  bool resolve(F*& function, const char* name) {
    function = reinterpret_cast<F*>(symbol(name));
    return function != nullptr;
  }

  // The same for each (function, name) pair in turn, the way a table of functions is filled;
  // false at the first one missing, whose name `failure` then gives.
  template <typename F, typename... More>
  bool resolveAll(F*& function, const char* name, More&&... more) {
    if (!resolve(function, name)) return false;
    if constexpr (sizeof...(More) == 0) {
      return true;
    } else {
      return resolveAll(std::forward<More>(more)...);
    }
  }

  // Why the last load failed; empty while it has not.
  [[nodiscard]] std::string failure();

  // Where one of our own modules (a shared object holding a feature's heavy dependencies) is
  // looked for, in order: beside the running program, in "../lib/tovik" from it (installed),
  // then `buildPath` (its place in the build tree, for test programs; may be empty).
  [[nodiscard]] static std::vector<std::string> moduleFiles(const std::string& fileName,
                                                            const std::string& buildPath);

 private:
  std::vector<std::string> m_names;
  std::mutex m_lock;
  bool m_tried = false;
  void* m_handle = nullptr;
  std::string m_failure;
};

}  // namespace tovik

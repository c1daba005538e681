#pragma once
// libcurl, opened at the first request rather than at start: most runs make no request for
// a long while, and the program should neither wait for curl and its TLS stack to load nor
// keep their pages resident until then. Thread-safe; never closed.

#include <memory>
#include <string>
#include <vector>

namespace tovik::net {

struct CurlFunctions;

class CurlLibrary {
 public:
  // `names`: the file names tried in order.
  explicit CurlLibrary(std::vector<std::string> names);
  ~CurlLibrary();
  CurlLibrary(const CurlLibrary&) = delete;
  CurlLibrary& operator=(const CurlLibrary&) = delete;

  // The system's libcurl, the one every default HTTPClient uses; it outlives every thread.
  static CurlLibrary& system();

  // The functions, with curl's global set-up done once; null when the library or one of its
  // functions is missing (then `failure` tells why).
  const CurlFunctions* functions();
  [[nodiscard]] std::string failure();

 private:
  struct State;
  std::unique_ptr<State> m_state;
};

}  // namespace tovik::net

#pragma once
// Whether this is a short benchmark run, as CI makes it: TOVIK_BENCH_SHORT set to anything
// but "0".

#include <cstdlib>
#include <string_view>

namespace tovik::bench {

inline bool shortRun() {
  const char* value = std::getenv("TOVIK_BENCH_SHORT");
  return value && std::string_view(value) != "0";
}

}  // namespace tovik::bench

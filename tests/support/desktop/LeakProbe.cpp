// Leaks on purpose, so a test can tell that the desktop's leak suppressions hide what the
// desktop stack keeps and nothing of ours: "ours" leaks from our own code, "stack" from
// inside fontconfig (a pattern it makes and nobody frees).
#include <dlfcn.h>

#include <cstdio>
#include <cstring>

namespace {

// Kept out of line so the allocation's stack names this program, not a library.
[[gnu::noinline]] char* leakOurs() {
  char* block = new char[288];
  std::memset(block, 1, 288);
  return block;
}

int leakInFontconfig() {
  void* library = dlopen("libfontconfig.so.1", RTLD_NOW);
  if (!library) {
    std::fprintf(stderr, "no fontconfig: %s\n", dlerror());
    return 2;
  }
  using Create = void* (*)();
  auto create = reinterpret_cast<Create>(dlsym(library, "FcPatternCreate"));
  if (!create || !create()) {
    std::fprintf(stderr, "FcPatternCreate failed\n");
    return 2;
  }
  // The library stays open: a closed one leaves no module name to match.
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "ours") == 0) {
    static volatile char* sink;
    sink = leakOurs();
    sink = nullptr;
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "stack") == 0) return leakInFontconfig();
  std::fprintf(stderr, "usage: LeakProbe ours|stack\n");
  return 2;
}

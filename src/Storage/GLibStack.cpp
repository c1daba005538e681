#include "Storage/GLibStack.h"

#include <optional>

#include "AssistantCore/LazyLibrary.h"

namespace tovik::glib {

namespace {

template <typename Table>
struct Opened {
  std::optional<Table> table;
  std::string failure;
};

// Why `library` (opened as `file`) could not serve, naming it.
std::string failureOf(LazyLibrary& library, const std::string& file) {
  std::string failure = library.failure();
  return failure.find(file) == std::string::npos ? file + ": " + failure : failure;
}

}  // namespace

std::expected<const GIO*, std::string> gio() {
  static const Opened<GIO> opened = [] {
    const std::string file = "libgio-2.0.so.0";
    static LazyLibrary library({file});
    Opened<GIO> out;
    GIO table;
    bool complete = true;
#define TOVIK_GIO_RESOLVE(name) complete = complete && library.resolve(table.name, #name);
    TOVIK_GIO_FUNCTIONS(TOVIK_GIO_RESOLVE)
#undef TOVIK_GIO_RESOLVE
    if (complete) {
      out.table = table;
    } else {
      out.failure = failureOf(library, file);
    }
    return out;
  }();
  if (!opened.table) return std::unexpected(opened.failure);
  return &*opened.table;
}

std::expected<const Secret*, std::string> secret() {
  static const Opened<Secret> opened = [] {
    // libsecret first: its one opening loads GIO and GObject too.
    const std::string file = "libsecret-1.so.0";
    static LazyLibrary library({file});
    Opened<Secret> out;
    Secret table;
    bool complete = true;
#define TOVIK_SECRET_RESOLVE(name) complete = complete && library.resolve(table.name, #name);
    TOVIK_SECRET_FUNCTIONS(TOVIK_SECRET_RESOLVE)
#undef TOVIK_SECRET_RESOLVE
    if (!complete) {
      out.failure = failureOf(library, file);
    } else if (auto objects = gio(); !objects) {
      out.failure = objects.error();
    } else {
      out.table = table;
    }
    return out;
  }();
  if (!opened.table) return std::unexpected(opened.failure);
  return &*opened.table;
}

}  // namespace tovik::glib

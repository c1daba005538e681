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

// The table `fill` makes from `file`, or why it could not be made.
template <typename Table, typename Fill>
Opened<Table> openTable(const std::string& file, LazyLibrary& library, Fill fill) {
  Opened<Table> out;
  Table table;
  if (fill(library, table)) {
    out.table = table;
  } else {
    out.failure = failureOf(library, file);
  }
  return out;
}

template <typename Table>
std::expected<const Table*, std::string> served(const Opened<Table>& opened) {
  if (!opened.table) return std::unexpected(opened.failure);
  return &*opened.table;
}

}  // namespace

std::expected<const GIO*, std::string> gio() {
  static LazyLibrary library({"libgio-2.0.so.0"});
  static const Opened<GIO> opened = openTable<GIO>("libgio-2.0.so.0", library, [](LazyLibrary& l, GIO& table) {
    bool complete = true;
#define TOVIK_GIO_RESOLVE(name) complete = complete && l.resolve(table.name, #name);
    TOVIK_GIO_FUNCTIONS(TOVIK_GIO_RESOLVE)
#undef TOVIK_GIO_RESOLVE
    return complete;
  });
  return served(opened);
}

std::expected<const Secret*, std::string> secret() {
  // libsecret first: its one opening loads GIO and GObject too.
  static LazyLibrary library({"libsecret-1.so.0"});
  static const Opened<Secret> opened = [] {
    Opened<Secret> out = openTable<Secret>("libsecret-1.so.0", library, [](LazyLibrary& l, Secret& table) {
      bool complete = true;
#define TOVIK_SECRET_RESOLVE(name) complete = complete && l.resolve(table.name, #name);
      TOVIK_SECRET_FUNCTIONS(TOVIK_SECRET_RESOLVE)
#undef TOVIK_SECRET_RESOLVE
      return complete;
    });
    if (out.table) {
      if (auto objects = gio(); !objects) {
        out.table.reset();
        out.failure = objects.error();
      }
    }
    return out;
  }();
  return served(opened);
}

}  // namespace tovik::glib

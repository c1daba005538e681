#pragma once
// What a paste or a drop offers the composer as attachments: files on disk, or bytes to be
// stored as a new file (a picture named "Pasted image"). Read from the clipboard's or the
// drop's MIME forms: "text/uri-list" and "x-special/gnome-copied-files" for files (only
// local files count; a "cut" in the file manager is still only copied), "image/png" (else
// "image/tiff") for a picture. Main thread only for the MIME reading; the rest is pure.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

class QMimeData;
namespace tovik::platform {
struct ClipboardOffer;
}

namespace tovik::PastedFiles {

struct File {
  std::filesystem::path path;
  bool operator==(const File&) const = default;
};
struct Data {
  std::string bytes;
  std::string name;
  bool operator==(const Data&) const = default;
};
// A picture the clipboard offers in the MIME form `type`, not read yet: fetched later, bounded,
// away from the main thread.
struct Offered {
  std::string type;
  std::string name;
  bool operator==(const Offered&) const = default;
};
using Item = std::variant<File, Data, Offered>;

inline constexpr const char* pastedImageName = "Pasted image";

// Files when there are any (text and pictures then ignored); else nothing when there is
// text; else the picture `image` gives (asked at most once), as "Pasted image".
std::vector<Item> items(const std::vector<std::filesystem::path>& files, bool hasText,
                        const std::function<std::optional<std::string>()>& image);

// The local files a clipboard or drop names, in order.
std::vector<std::filesystem::path> files(const QMimeData& mime);

// What a paste of `mime` offers.
std::vector<Item> items(const QMimeData& mime);
// The same, with a picture named by its form (`Offered`) instead of read.
std::vector<Item> offered(const QMimeData& mime);

// What the clipboard's offer gives a paste: its local files; else nothing when it has text;
// else its picture named by its form.
std::vector<Item> offered(const platform::ClipboardOffer& offer);
// What a drop of `mime` offers: its files when it names any URL (web addresses are skipped),
// else its picture under `name` ("Pasted image" when empty).
std::vector<Item> dropped(const QMimeData& mime);

// Whether `mime` could offer anything to a drop (a URL or a picture), from its forms alone:
// its data is never read.
bool mayDrop(const QMimeData& mime);

}  // namespace tovik::PastedFiles

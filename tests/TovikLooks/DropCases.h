#pragma once
// The drops the orb and the capture bar take alike, as one table both check: local files (a
// picture offered beside them is passed over), a picture alone, and drops with nothing either
// can keep. Each test makes the files in its own folder and drops on its own widget.

#include <QCoreApplication>
#include <QDropEvent>
#include <QImage>
#include <QMimeData>
#include <QUrl>
#include <QWidget>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Pictures.h"

namespace tovik::testing {

struct DropCase {
  const char* name;
  std::vector<std::string> files;  // local files offered, made in the test's folder
  bool picture = false;            // PNG bytes offered
  const char* link = nullptr;      // a web address offered
  const char* text = nullptr;      // plain text offered
  // What is taken: the files in order, else the picture as "Pasted image"; nothing refuses.
  std::vector<std::string> takenFiles;
  bool takenPicture = false;
  bool refused() const { return takenFiles.empty() && !takenPicture; }
};

inline const std::vector<DropCase>& dropCases() {
  static const std::vector<DropCase> cases{
      {"two files and a picture", {"a.pdf", "b.txt"}, true, nullptr, nullptr, {"a.pdf", "b.txt"}, false},
      {"a picture alone", {}, true, nullptr, nullptr, {}, true},
      {"a web link with text", {}, false, "https://example.com/page", "hello", {}, false},
      {"text alone", {}, false, nullptr, "just words", {}, false},
  };
  return cases;
}

// The drop's offers, its files written in `folder`.
inline void fill(QMimeData& mime, const DropCase& drop, const std::filesystem::path& folder) {
  QList<QUrl> urls;
  for (const std::string& name : drop.files) {
    std::ofstream(folder / name) << "contents of " << name << "\n";
    urls << QUrl::fromLocalFile(QString::fromStdString((folder / name).string()));
  }
  if (drop.link) urls << QUrl(QString::fromUtf8(drop.link));
  if (!urls.isEmpty()) mime.setUrls(urls);
  if (drop.picture) {
    // As a drag from another program offers it: PNG bytes, which Qt also reads as an image.
    const std::string png = pngBytes(64, 48);
    mime.setImageData(QImage::fromData(QByteArray::fromStdString(png), "PNG"));
    mime.setData(QStringLiteral("image/png"), QByteArray::fromStdString(png));
  }
  if (drop.text) mime.setText(QString::fromUtf8(drop.text));
}

struct Dropped {
  bool entered = false;  // the widget let the drag in as it came over
  bool accepted = false;
  Qt::DropAction action = Qt::IgnoreAction;
};

// Drags `mime` over `target` at `at` and lets go there, offering a copy or a move. As with a
// real drag, a widget that did not let it in gets no drop.
inline Dropped dropOn(QWidget& target, QPoint at, QMimeData& mime) {
  const Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction;
  QDragEnterEvent enter(at, actions, &mime, Qt::LeftButton, {});
  QCoreApplication::sendEvent(&target, &enter);
  if (!enter.isAccepted()) return {};
  QDropEvent drop(QPointF(at), actions, &mime, Qt::LeftButton, {});
  QCoreApplication::sendEvent(&target, &drop);
  return {true, drop.isAccepted(), drop.dropAction()};
}

}  // namespace tovik::testing

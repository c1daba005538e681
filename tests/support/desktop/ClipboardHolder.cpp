// Holds a file's bytes on the clipboard as plain text, as a desktop program does, until it is
// stopped. Qt answers each reader with a transfer of its own, so readers asking at the same
// time are all served; xclip serves one large transfer at a time and never answers the others.
//   ClipboardHolder <file>
// Prints "ready" once it owns the clipboard.

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: ClipboardHolder <file>\n");
    return 2;
  }
  qputenv("QT_QPA_PLATFORM", "xcb");
  QGuiApplication app(argc, argv);
  QFile file(QString::fromLocal8Bit(argv[1]));
  if (!file.open(QIODevice::ReadOnly)) {
    std::fprintf(stderr, "ClipboardHolder: cannot read %s\n", argv[1]);
    return 1;
  }
  QClipboard* board = QGuiApplication::clipboard();
  board->setText(QString::fromUtf8(file.readAll()));
  if (!board->ownsClipboard()) {
    std::fprintf(stderr, "ClipboardHolder: did not get the clipboard\n");
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  return app.exec();
}

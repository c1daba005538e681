#pragma once
// The large preview: one floating panel for the whole run that shows a file big: a picture
// scaled to fit, a PDF page by page, or a text file. It takes the keyboard although it is a
// tool window; Escape or the space bar closes it, as does its close button. Closing empties
// it (the shown file is let go) but keeps the panel, its place and size; the next file
// replaces title and content. A file that cannot be read shows a sentence instead.
//
// Main thread only; files are read off it and PDF pages drawn by the PDF helper program;
// closing the panel or showing another file stops what was under way, and what arrives for a
// file no longer shown is dropped. Callers check where a file lies before they hand it here.

#include <QPointer>
#include <QImage>
#include <QWidget>
#include <optional>
#include <stop_token>
#include <string>

#include "TovikKit/transcript/PreviewPages.h"

class QLabel;
class QPushButton;
class QStackedLayout;

namespace tovik {

class PreviewWindow : public QWidget {
  Q_OBJECT

 public:
  static constexpr const char* cannotOpen =
      "Tovik can't open this file. If it is in a folder Tovik may not read, allow that folder for Tovik. "
      "The file may also have been moved or deleted.";
  static constexpr const char* pastLimits =
      "Tovik stopped showing this PDF: it needs more memory or time than a preview may take.";
  // Files larger than this are not read into the preview.
  static constexpr qint64 kMaxBytes = 100'000'000;

  // Shows `path` in the one panel, titled `name`; made and centred on the first call.
  static void show(const std::string& path, const std::string& name);
  // The panel; null before the first show.
  static PreviewWindow* shared();
  // Closes the panel when the file it shows lies under `folder` (a private folder that is
  // being emptied).
  static void closeIfUnder(const std::string& folder);
  // Closes the shared panel when it shows the file at `path`.
  static void closeIfShowing(const std::string& path);

  // The shown file's path; empty when closed.
  const std::string& shownPath() const { return m_path; }
  // The PDF page shown (0 is the first) and the page count; 0 and 0 for other files.
  int page() const { return m_page; }
  int pages() const { return m_pages; }
  // What the content area shows: "picture", "pdf", "text" or "message"; empty while the
  // file is first read.
  QString contentKind() const;
  // True while a file is read or a page drawn.
  bool loading() const { return m_loading; }
  // The picture drawn now (scaled page or picture); null for text and the message.
  QImage shownImage() const;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  explicit PreviewWindow();
  void load(const std::string& path);
  void shown(QString kind, int pages, QImage image, const QString& text,
             std::optional<PreviewPages::Refusal> refusal);
  void showPage(int page);
  void showPageImage(int page, QImage image);
  void clear();

  std::string m_path;
  int m_page = 0;
  int m_pages = 0;
  QString m_kind;
  // Moves on whenever what is shown changes; a read started before is then dropped.
  int m_generation = 0;
  // Stops the helper drawing for what is shown now.
  std::stop_source m_stop;
  bool m_loading = false;
  QWidget* m_content = nullptr;
  QPushButton* m_previous = nullptr;
  QPushButton* m_next = nullptr;
  QLabel* m_pageLabel = nullptr;
  QWidget* m_pageBar = nullptr;
};

}  // namespace tovik

#pragma once
// What the capture panel shows: a 560-point bar with the assistant's face, the text field,
// the assistant picker (two or more assistants), the waiting files as picture tiles or chips,
// the footer with the state and the Keep button, and, beside the orb, a speech-bubble tail
// pointing at it. A thin view over CaptureModel, drawn in the chosen skin with the accent of
// the assistant the capture is meant for.
//
// Keys: Return keeps, Escape closes, Ctrl+V takes copied files and pictures (else it pastes
// text; a paste over 64 KB waits as a text file). Drops of files and pictures are taken as
// copies; files are read off the main thread after a size check; a drop with nothing usable
// is refused with a sentence. Text another program drops on the text goes in where it was
// dropped, read off the main thread as files are; words dragged within it move.
//
// Main thread only. The model (and its session) must outlive the view.

#include <QClipboard>
#include <QPainterPath>
#include <QWidget>
#include <functional>

#include "TovikKit/looks/ClipboardOffers.h"
#include "TovikKit/looks/CaptureModel.h"
#include "TovikKit/looks/Skin.h"

class QComboBox;
class QHBoxLayout;
class QLabel;
class QMimeData;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;

namespace tovik {

class DropOffers;
class TextBoxDrops;

class LiveTovikFace;

// The tail's outline in `rect`: its tip at the side it points to, the base on the other side;
// `open` leaves the base unstroked.
[[nodiscard]] QPainterPath bubbleTailPath(const QRectF& rect, CapturePlacement::Tail pointing, bool open);

class CaptureView : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kBarWidth = 560;
  static constexpr int kTailWidth = 10;

  struct Actions {
    std::function<void()> close;       // hides the panel
    std::function<void()> openMemory;  // hides the panel and opens the memory window
  };

  CaptureView(CaptureModel& model, Actions actions, QWidget* parent = nullptr);

  // The skin drawn with: the chosen skin with the accent of the capture's assistant.
  [[nodiscard]] Skin skin() const;
  // Starts a paste: the clipboard is read off the GUI thread, then its copied files and
  // picture are taken, or its text put in the note; the selection (the middle button's paste)
  // is read so for its text. Always takes the key.
  bool paste(QClipboard::Mode mode = QClipboard::Clipboard);
  // Handles dropped data; returns whether anything in it could be used.
  bool take(const QMimeData& mime);

  // Parts, for the panel and for tests.
  [[nodiscard]] QPlainTextEdit* textField() const { return m_text; }
  [[nodiscard]] QPushButton* keepButton() const { return m_keep; }
  [[nodiscard]] QLabel* statusLabel() const { return m_status; }
  [[nodiscard]] QPushButton* openMemoryButton() const { return m_openMemory; }
  [[nodiscard]] QComboBox* picker() const { return m_picker; }
  [[nodiscard]] QWidget* bar() const { return m_bar; }
  [[nodiscard]] QWidget* fileStrip() const;
  // The shape drawn: the bar's rounded box and its tail, in this view's coordinates.
  [[nodiscard]] QPainterPath outline() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragLeaveEvent(QDragLeaveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void pasted(ClipboardOffers::Outcome outcome, QClipboard::Mode mode);
  // Hands the field's text to the model.
  void pushText();
  static constexpr int kEagerText = 64 * 1024;
  // The paste through Qt's own clipboard, where no clipboard program is installed.
  bool pasteThroughQt();
  // Text that would take the field past ClipboardOffers::kLongPaste, put in the strip as a
  // text file instead; false (nothing done) when it fits.
  bool keptAsFile(const QString& text);
  void refreshSkin();
  void refreshPicker();
  void refreshFiles();
  void refreshFooter();
  void refreshTail();
  void focusText();
  void fitText();

  CaptureModel& m_model;
  Actions m_actions;
  QWidget* m_bar = nullptr;
  LiveTovikFace* m_face = nullptr;
  QPlainTextEdit* m_text = nullptr;
  QComboBox* m_picker = nullptr;
  QScrollArea* m_strip = nullptr;
  QWidget* m_tiles = nullptr;
  QLabel* m_status = nullptr;
  QPushButton* m_openMemory = nullptr;
  QPushButton* m_keep = nullptr;
  QHBoxLayout* m_row = nullptr;
  bool m_syncing = false;
  bool m_pushing = false;
  QTimer m_push;
  ClipboardOffers* m_offers = nullptr;
  // The text's viewport, kept: the field's own call for it is no longer safe while it is being destroyed.
  QWidget* m_textArea = nullptr;
  DropOffers* m_drops = nullptr;
  TextBoxDrops* m_textDrops = nullptr;
};

}  // namespace tovik

#pragma once
// TerminalView: what the chat panel shows in place of the transcript and composer while a
// terminal tab is chosen: the tab's output as selectable plain text that follows the newest
// output, and one input row with a prompt, a command field and a Clear or Stop button.
//
// A thin view over one TerminalSession: it keeps only the line being typed and the history
// entry being recalled. Colours and fonts come from the skin of the window it is in.
// Main thread only.

#include <QElapsedTimer>
#include <QPointer>
#include <QTextCursor>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <deque>
#include <optional>
#include <string>

class QFrame;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QToolButton;

namespace tovik::terminal {

class TerminalSession;

class TerminalView : public QWidget {
  Q_OBJECT

 public:
  // Said when a paste would not fit the command line: the field would cut it and Return would
  // run what was left.
  static constexpr const char* kTooLong = "That text is too long for one command. Copy a shorter part.";
  static constexpr const char* kHint =
      "Type a command below and press Return. This terminal is yours: your assistants cannot see or use it. "
      "It shows plain text, so full-screen programs such as vim do not work here.";

  // Shows `session`, which must outlive the view or be destroyed with it (the view then
  // stays empty).
  explicit TerminalView(TerminalSession* session, QWidget* parent = nullptr);

  // The terminal font: the skin's monospaced design at 11.5 points.
  [[nodiscard]] static QFont terminalFont(const QFont& base);

  // Submits the field's line to the session, then empties the field and keeps its focus.
  void submit();
  // Puts the history entry at `index` (empty text for none) into the field. While a command
  // runs it does nothing and returns false, so the field handles the key itself.
  bool recall(std::optional<size_t> index);

  [[nodiscard]] QLineEdit* field() const { return m_field; }
  [[nodiscard]] QPlainTextEdit* output() const { return m_output; }
  // The last output handed to the screen reader.
  const QString& lastSaid() const { return m_lastSaid; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  bool event(QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void restyle();
  void screenChanged();
  void showScreen();
  void followState();
  void showPrompt();
  void scrollToEnd();
  // Says the output gathered since the last time, in one piece.
  void sayOutput();
  // Keeps the shown lines to the screen's `kept` and its current line, the oldest going;
  // `cursor` is any in the output.
  void dropOldestLines(QTextCursor& cursor, size_t kept);

  QPointer<TerminalSession> m_session;
  std::optional<size_t> m_recalled;
  // What the output area shows, so only what changed is put in: the screen's counts and
  // its current line, the last block.
  uint64_t m_shownClears = 0;
  uint64_t m_shownFinished = 0;
  std::string m_shownCurrent;
  bool m_shownAnything = false;
  // Output arrives far faster than the display's rate; it is shown at most once per frame.
  QTimer m_frame;
  QElapsedTimer m_sinceShown;
  // New output for a screen reader, said once the output pauses (or every few seconds while
  // it flows), never line by line.
  QString m_unsaid;
  void keepUnsaid(const std::deque<std::string>& lines, size_t added);
  QTimer m_saying;
  QElapsedTimer m_sinceSaid;
  QString m_saidCurrent;
  QString m_lastSaid;

  QFrame* m_divider = nullptr;
  QLabel* m_hint = nullptr;
  QLabel* m_tooLong = nullptr;
  QPlainTextEdit* m_output = nullptr;
  QLabel* m_prompt = nullptr;
  QLineEdit* m_field = nullptr;
  QToolButton* m_clear = nullptr;
  QPushButton* m_stop = nullptr;
};

}  // namespace tovik::terminal

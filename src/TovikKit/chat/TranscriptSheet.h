#pragma once
// The sheets a followed link opens inside the chat panel: a file's text with its line in
// view, a button that opens the file outside ("Open in Its App" for a folder or document,
// "Show in Folder" for anything else) and "Done"; or a ticket looked up through a connected
// service, with "Open in Jira" and "Done". Done is the default button; each button closes
// the sheet after its work.
//
// Main thread only.

#include <QDialog>

#include "TovikKit/looks/Sheet.h"
#include <functional>
#include <optional>
#include <string>

#include "TovikKit/chat/TranscriptParts.h"
#include "TovikKit/transcript/ChatLinks.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace tovik {

class TranscriptSheet : public Sheet {
  Q_OBJECT

 public:
  enum class Kind { file, ticket };

  // The file sheet. `outside` is what the outside button does (chosen when the sheet opens).
  static TranscriptSheet* file(const std::string& path, std::optional<int64_t> line, const std::string& text,
                               ChatLinks::Action outside, std::function<void(const ChatLinks::Action&)> perform,
                               QWidget* parent);
  // The ticket sheet; `lookUp` is asked at once, `openInBrowser` runs for "Open in Jira".
  static TranscriptSheet* ticket(const std::string& key,
                                 std::function<void(const std::string&, std::function<void(TicketAnswer)>)> lookUp,
                                 std::function<void()> openInBrowser, QWidget* parent);


  Kind kind() const { return m_kind; }
  QString shownText() const;
  QPushButton* outsideButton() const { return m_outside; }
  QPushButton* doneButton() const { return m_done; }

 private:
  TranscriptSheet(Kind kind, QWidget* parent);
  Kind m_kind;
  QLabel* m_title = nullptr;
  QPlainTextEdit* m_text = nullptr;
  QPushButton* m_outside = nullptr;
  QPushButton* m_done = nullptr;
};

}  // namespace tovik

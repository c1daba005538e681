#pragma once
// The sheets that open inside the chat panel when a link in a reply is followed: the ticket
// card (with the ticket's description drawn as blocks) and the file preview. Each shows what
// it is given and calls back what its opener handed it; closing is the opener's job.
//
// Main thread only.

#include <QDialog>

#include "TovikKit/looks/Sheet.h"
#include <QString>

#include <functional>
#include <optional>
#include <string>

#include "TovikKit/connections/TicketCards.h"
#include "TovikKit/connections/TicketText.h"

class QLabel;
class QVBoxLayout;

namespace tovik {

// The description of a ticket as headings, paragraphs, lists, tables with status badges and
// code; read-only, nothing in it is a link.
class TicketDescriptionView final : public QWidget {
  Q_OBJECT
 public:
  explicit TicketDescriptionView(const std::vector<TicketBlock>& blocks, QWidget* parent = nullptr);

  // Inline markdown (strong, emphasis, strikethrough, code, links) as rich text with the link
  // targets dropped; block marks stay literal. Unmatched marks stay as typed.
  static QString styled(const std::string& text);
  // The badge colour of a status: "done"-like green, "failed"-like red, in progress or review
  // blue, else `secondary`.
  static QColor statusColor(const std::string& text, const QColor& secondary);
};

// The ticket card sheet: looks the ticket up once when shown and draws the card, the text or
// the failure.
class TicketCardSheet final : public Sheet {
  Q_OBJECT
 public:
  struct Actions {
    // Runs the lookup and calls `done` with the result on the main thread.
    std::function<void(const std::string& key, std::function<void(TicketLookup)> done)> lookUp;
    std::function<void()> openInBrowser;
    std::function<void()> close;
  };
  TicketCardSheet(std::string key, Actions actions, QWidget* parent = nullptr);

  // Draws a lookup's result (the lookup calls it; tests may too).
  void show(const TicketLookup& result);

 protected:
  void showEvent(QShowEvent* event) override;
  void reject() override;

 private:
  void setContent(QWidget* content);

  const std::string m_key;
  Actions m_actions;
  QVBoxLayout* m_content = nullptr;
  bool m_lookedUp = false;
};

// The file preview sheet: the file's text read-only with line numbers, the linked line tinted.
class FilePreviewSheet final : public Sheet {
  Q_OBJECT
 public:
  struct Actions {
    std::function<void()> openOutside;
    std::function<void()> close;
  };
  FilePreviewSheet(const std::string& path, std::optional<int> line, const std::string& text,
                   const QString& outsideTitle, Actions actions, QWidget* parent = nullptr);

 protected:
  void reject() override;

 private:
  Actions m_actions;
};

}  // namespace tovik

#pragma once
// ChatPanelView: the content of the floating chat panel. The shell makes one at start-up
// and hosts it in the panel window for the whole run:
//
//   auto* view = new ChatPanelView(parts, skin);     // or ChatPanelView(session, skin)
//   window->setContent(view);
//   ... on a change of the settings' skin: view->setSkin(newSkin);
//
// It draws the skin's backdrop and lays out, top to bottom: the waiting banners, the
// assistant header, then the setup prompt, the greeting, the transcript or a terminal, the
// activity strip, the approval card or review bar, the voice line and the composer. It
// takes drops of files and pictures (always copied), and text from another program dropped on
// the composer (where it was dropped, when nothing else is offered), and presents the naming
// sheet and the close confirmation. Everything it shows comes from its ChatPanelModel.
// Main thread only.

#include <functional>
#include <memory>

#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QWidget>


#include "TovikKit/chat/ChatPanelModel.h"
#include "TovikKit/chat/FixedBackdrop.h"

class QLabel;
class QPainter;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QDialog;

namespace tovik {

class ProposalSummary;

class DropOffers;
class TextBoxDrops;

class ApprovalCardView;
class AssistantHeaderView;
class ComposerView;
class GreetingView;
class ActivityStrip;
class ReviewBar;
class TranscriptView;
class VoiceStatusLine;
class SetupPromptView;

class ChatPanelView final : public QWidget, public FixedBackdrop {
  Q_OBJECT

 public:
  // `skin`: the settings' skin as the shell has it; the active assistant's accent is put
  // over it. Requires: `parts.session` is set and outlives the view.
  ChatPanelView(ChatPanelParts parts, const Skin& skin, QWidget* parent = nullptr);
  ChatPanelView(Session& session, const Skin& skin, QWidget* parent = nullptr);
  ~ChatPanelView() override;

  // The keys that take the focus to the latest message and to a waiting approval card.
  static constexpr QKeyCombination kLatestMessageKey{Qt::AltModifier, Qt::Key_End};
  static constexpr QKeyCombination kWaitingCardKey{Qt::NoModifier, Qt::Key_F6};

  ChatPanelModel& model() { return *m_model; }
  void setSkin(const Skin& skin);
  const Skin& skinInForce() const { return m_inForce; }

  // The parts, for the shell's harness and the tests. The view's widgets are made when it is
  // first polished (shown or measured) or when one of these asks for them, so a view made at
  // start-up and shown later costs its model only.
  AssistantHeaderView* header() const { return built().m_header; }
  ComposerView* composer() const { return built().m_composer; }
  ApprovalCardView* approvalCard() const { return built().m_card; }
  // The transcript of the chat in front (made anew when another chat comes in front); null
  // while none is shown.
  TranscriptView* transcript() const { return m_transcript; }
  ActivityStrip* activityStrip() const { return built().m_strip; }
  VoiceStatusLine* voiceLine() const { return built().m_voice; }
  QDialog* nameSheet() const { return m_nameSheet; }
  QStackedWidget* mainArea() const { return built().m_main; }
  // The holders of the planner's banner and strip (null without a planner).
  QWidget* plannerBanner() const { return built().m_bannerHolder; }
  QWidget* plannerStrip() const { return built().m_stripHolder; }

  void paintFixedBackdrop(QPainter& painter, const QRegion& region) const override;

 protected:
  bool focusNextPrevChild(bool next) override;
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dragLeaveEvent(QDragLeaveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Makes the widgets once; does nothing after.
  void build();
  const ChatPanelView& built() const;
  void makeTranscript();
  // Takes the terminal view out now and deletes it later: a terminal's own "exit" closes its
  // tab while that view's handler is still running.
  void dropTerminalView();
  void refresh();
  void refreshBar();
  void applySkin();
  void inkDividers();
  void openNaming();
  void openClosing();
  void paintBackdrop(QPainter& painter, const Skin& skin, const QColor& base, QColor ink) const;

  std::unique_ptr<ChatPanelModel> m_model;
  DropOffers* m_drops = nullptr;
  // Text from another program dropped on the composer's field.
  TextBoxDrops* m_textDrops = nullptr;
  Skin m_base;
  Skin m_inForce;
  // The backdrop as last drawn, and what it was drawn for.
  mutable QPixmap m_backdrop;
  mutable QString m_backdropKey;

  QStackedWidget* m_root = nullptr;
  // Without a tray, the Menu where the header is not shown (the journey, signed out).
  QWidget* m_programBar = nullptr;
  QWidget* m_signedIn = nullptr;
  QWidget* m_behind = nullptr;
  QLabel* m_behindText = nullptr;
  QWidget* m_front = nullptr;
  QLabel* m_frontText = nullptr;
  QWidget* m_bannerHolder = nullptr;
  QWidget* m_stripHolder = nullptr;
  AssistantHeaderView* m_header = nullptr;
  QWidget* m_headerLine = nullptr;
  QStackedWidget* m_main = nullptr;
  SetupPromptView* m_setup = nullptr;
  QScrollArea* m_greetingScroll = nullptr;
  GreetingView* m_greeting = nullptr;
  TranscriptView* m_transcript = nullptr;
  QWidget* m_transcriptHost = nullptr;
  // The chat the transcript shows; null once that chat is gone, so one made later at the
  // same address is never taken for it.
  QPointer<ChatRun> m_transcriptChat;
  QWidget* m_terminalHost = nullptr;
  // Shown while the chat in front reads its stored history.
  QWidget* m_loading = nullptr;
  QWidget* m_terminalView = nullptr;
  std::string m_terminalShown;
  ActivityStrip* m_strip = nullptr;
  QWidget* m_bar = nullptr;
  ApprovalCardView* m_card = nullptr;
  std::optional<ChatPanelModel::Confirmation> m_cardShown;
  std::string m_cardKey;  // confirmationKey() of m_cardShown
  ReviewBar* m_review = nullptr;
  // The change the review bar was last said for: said once as it comes up, not at each
  // refresh nor when its counts land.
  std::string m_reviewSaid;
  static constexpr int kReviewSaidAfterMs = 1500;
  // The counts on the review bar, compared off the main thread for a large proposal.
  ProposalSummary* m_proposalSummary = nullptr;
  VoiceStatusLine* m_voice = nullptr;
  QWidget* m_composerLine = nullptr;
  ComposerView* m_composer = nullptr;
  QDialog* m_nameSheet = nullptr;
};

}  // namespace tovik

#include "TovikKit/chat/ChatPanelView.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QMenu>
#include <QToolButton>

#include "TovikKit/chat/AttachmentChip.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDragEnterEvent>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPaintEvent>
#include <QPainter>
#include <QPushButton>
#include <QProgressBar>
#include <QKeyEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "TovikKit/chat/ApprovalCardView.h"
#include "TovikKit/chat/AssistantHeaderView.h"
#include "TovikKit/chat/ChatLook.h"
#include "TovikKit/chat/ComposerView.h"
#include "TovikKit/chat/FirstUseViews.h"
#include "TovikKit/chat/ActivityStrip.h"
#include "TovikKit/chat/ActivityStripReviewBar.h"
#include "TovikKit/chat/TranscriptView.h"
#include "TovikKit/chat/VoiceStatusLine.h"
#include "TovikKit/projects/ChangeNotice.h"
#include "TovikKit/session/ProposalSummary.h"
#include "TovikKit/session/AssistantProfile.h"
#include "TovikKit/transcript/DesktopFileOpener.h"
#include "Intake/ChatFiles.h"
#include "TovikKit/chat/PastedFiles.h"
#include "TovikKit/chat/Symbols.h"
#include "TovikKit/looks/MenuButtonAccess.h"
#include "TovikKit/looks/Sheet.h"
#include "TovikKit/looks/HeardQuestion.h"
#include "TovikKit/looks/Announcer.h"
#include "TovikKit/looks/DropOffers.h"
#include "TovikKit/looks/TextBoxDrops.h"
#include "TovikKit/looks/ClipboardOffers.h"
#include "TovikKit/looks/Skinned.h"
#include "TovikKit/looks/PlainText.h"

namespace tovik {

namespace {

QString q(const std::string& text) { return QString::fromStdString(text); }

constexpr const char* kPages = "tovikPages";

// Qt's stacked widget is a "layered pane", which Orca says, bare, when the keyboard crosses
// into it: the panel's pages are only its layout, a group with no name of its own.
QAccessibleInterface* pages(const QString& className, QObject* object) {
  if (className != QLatin1String("QStackedWidget") || !object->property(kPages).toBool()) return nullptr;
  return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Grouping);
}

QStackedWidget* pagesOfThePanel(QWidget* parent) {
  static const bool installed = (QAccessible::installFactory(pages), true);
  (void)installed;
  auto* stack = new QStackedWidget(parent);
  stack->setProperty(kPages, true);
  return stack;
}

QWidget* divider(QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Plain);
  line->setFixedHeight(1);
  line->setObjectName("divider");
  return line;
}

// A row drawn on a colour of its own (banners, strip, voice line, review bar).
class TintedRow final : public QWidget {
 public:
  TintedRow(std::function<QColor(const QWidget*)> tint, QWidget* parent)
      : QWidget(parent), m_tint(std::move(tint)) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), m_tint(this));
  }

 private:
  std::function<QColor(const QWidget*)> m_tint;
};

QWidget* banner(QLabel*& text, std::function<void()> show, QWidget* parent) {
  auto* row = new TintedRow([](const QWidget*) { return QColor(255, 204, 0, 38); }, parent);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(12, 6, 12, 6);
  text = PlainText::label({}, row);
  text->setFont(Skinned::textFont(TextStyle::caption, row->font()));
  text->setWordWrap(true);
  layout->addWidget(text, 1);
  auto* button = new QPushButton("Show", row);
  button->setAutoDefault(false);
  QObject::connect(button, &QPushButton::clicked, row, std::move(show));
  layout->addWidget(button);
  return row;
}

}  // namespace

namespace {

// The doors the shell did not hand over: the desktop's own.
ChatPanelParts withDoors(ChatPanelParts parts) {
  if (!parts.opener) parts.opener = std::make_shared<DesktopFileOpener>();
  if (!parts.previews) parts.previews = std::make_shared<PreviewFolder>();
  return parts;
}

}  // namespace

ChatPanelView::ChatPanelView(ChatPanelParts parts, const Skin& skin, QWidget* parent)
    : QWidget(parent), m_model(std::make_unique<ChatPanelModel>(withDoors(std::move(parts)))), m_base(skin) {
  setAccessibleName("Chat");
  setMinimumSize(360, 320);
  m_proposalSummary = new ProposalSummary([this] { refreshBar(); }, this);
  setAcceptDrops(true);
  // Files and pictures are the panel's; text, offered alone, is the composer's.
  m_drops = new DropOffers(
      this, static_cast<uint64_t>(ChatFiles::sizeLimit),
      [this](const DropOffers::Outcome& dropped) {
        if (!dropped) {
          if (m_textDrops) m_textDrops->forget();
          m_model->pasteFailed(dropped.error() == platform::DragFailure::refused
                                   ? ChatPanelModel::nothingToAdd
                                   : DropOffers::sentence(dropped.error()));
          return;
        }
        if (m_textDrops && m_textDrops->take(**dropped)) return;
        m_model->drop(**dropped);
      },
      ClipboardOffers::kLimit, DropOffers::Text::last);
  // The backdrop covers every pixel it is asked for: nothing below needs filling first.
  setAttribute(Qt::WA_OpaquePaintEvent);
  // The skin is in force at once: the shell hands it to the frame around the view.
  applySkin();
  connect(m_model.get(), &ChatPanelModel::changed, this, [this] { refresh(); });
  connect(m_model.get(), &ChatPanelModel::jumped, this, [this] {
    if (m_transcript) m_transcript->jumpToLatest();
  });
  connect(m_model.get(), &ChatPanelModel::focusComposer, this, [this] {
    if (m_composer && m_composer->field()->isEnabled()) m_composer->field()->setFocus(Qt::OtherFocusReason);
  });
  connect(m_model.get(), &ChatPanelModel::namingChanged, this, [this] { openNaming(); });
  connect(m_model.get(), &ChatPanelModel::closingChanged, this, [this] { openClosing(); });
  connect(m_model.get(), &ChatPanelModel::filesWritten, this, [] { AttachmentThumbnails::retryMissing(); });
}

ChatPanelView::ChatPanelView(Session& session, const Skin& skin, QWidget* parent)
    : ChatPanelView(ChatPanelParts{.session = &session}, skin, parent) {}

ChatPanelView::~ChatPanelView() {
  // The views below read the model while they go.
  delete m_nameSheet;
  delete m_root;
}

bool ChatPanelView::focusNextPrevChild(bool next) {
  // Into the chat the keyboard lands on a message shown, not on a row built screens away.
  if (QWidget* entry = m_transcript ? m_transcript->tabEntry(focusWidget(), next) : nullptr) {
    entry->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
  }
  return QWidget::focusNextPrevChild(next);
}

bool ChatPanelView::event(QEvent* event) {
  // Qt polishes every widget at the first turn of the event loop after it is made; this one
  // waits until it is shown or measured (polished then), and its children made now are
  // polished after it.
  if (event->type() == QEvent::PolishRequest && !m_root) return true;
  if (event->type() == QEvent::Polish) build();
  return QWidget::event(event);
}

bool ChatPanelView::eventFilter(QObject* watched, QEvent* event) {
  // From the composer the paging keys page the chat, while its words fit without paging of
  // their own.
  if (event->type() != QEvent::KeyPress || !m_composer || watched != m_composer->field()) return false;
  const auto* key = static_cast<QKeyEvent*>(event);
  const bool paging = key->key() == Qt::Key_PageUp || key->key() == Qt::Key_PageDown;
  if (!paging || (key->modifiers() & ~Qt::KeypadModifier) || m_composer->field()->verticalScrollBar()->maximum() > 0) {
    return false;
  }
  if (!m_transcript || m_main->currentWidget() != m_transcriptHost) return false;
  m_transcript->page(key->key() == Qt::Key_PageUp);
  return true;
}

const ChatPanelView& ChatPanelView::built() const {
  const_cast<ChatPanelView*>(this)->build();
  return *this;
}

void ChatPanelView::build() {
  if (m_root) return;
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  m_programBar = new QWidget(this);
  {
    auto* row = new QHBoxLayout(m_programBar);
    row->setContentsMargins(8, 4, 8, 0);
    row->addStretch();
    auto* button = new QToolButton(m_programBar);
    // Before anything a reader is told of: its interface is made at the first.
    openMenuByAction(button);
    button->setAutoRaise(true);
    button->setPopupMode(QToolButton::InstantPopup);
    button->setText("Menu");
    button->setAccessibleName("Menu");
    button->setToolTip("Settings, memory, your assistants and Quit");
    auto* menu = new QMenu(button);
    menu->setAccessibleName("Tovik");
    connect(menu, &QMenu::aboutToShow, this, [this, menu] {
      if (m_model->parts().programMenu) m_model->parts().programMenu(menu);
      Skinned::apply(menu, Skinned::of(this));
    });
    button->setMenu(menu);
    row->addWidget(button);
  }
  outer->addWidget(m_programBar);
  m_root = pagesOfThePanel(this);
  outer->addWidget(m_root);

  QWidget* signedOut = m_model->parts().signedOutView ? m_model->parts().signedOutView(m_root) : nullptr;
  if (!signedOut) {
    auto* sentence = new QLabel("Sign in to see your conversations and your memory.", m_root);
    sentence->setAlignment(Qt::AlignCenter);
    sentence->setWordWrap(true);
    signedOut = sentence;
  }
  m_root->addWidget(signedOut);

  m_signedIn = new QWidget(m_root);
  m_root->addWidget(m_signedIn);
  auto* column = new QVBoxLayout(m_signedIn);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  m_behind = banner(m_behindText, [this] {
    if (const auto tab = m_model->waitingBehind()) m_model->openTab(*tab);
  }, m_signedIn);
  column->addWidget(m_behind);
  m_front = banner(m_frontText, [this] { m_model->showChat(); }, m_signedIn);
  column->addWidget(m_front);

  // The planner's rows belong to the chat: the banner over the header, the strip under it.
  // Each hides itself with nothing to show; its holder hides it outside the chat's layout.
  if (m_model->parts().plannerRows) {
    m_bannerHolder = new QWidget(m_signedIn);
    m_stripHolder = new QWidget(m_signedIn);
    const auto [meeting, agenda] = m_model->parts().plannerRows(m_signedIn);
    for (auto [holder, row] : {std::pair{m_bannerHolder, meeting}, std::pair{m_stripHolder, agenda}}) {
      auto* box = new QVBoxLayout(holder);
      box->setContentsMargins(0, 0, 0, 0);
      box->setSpacing(0);
      if (row) box->addWidget(row);
    }
    column->addWidget(m_bannerHolder);
  }
  m_header = new AssistantHeaderView(*m_model, m_signedIn);
  column->addWidget(m_header);
  m_headerLine = divider(m_signedIn);
  column->addWidget(m_headerLine);
  if (m_stripHolder) column->addWidget(m_stripHolder);

  m_main = pagesOfThePanel(m_signedIn);
  m_setup = new SetupPromptView(*m_model, m_main);
  // The greeting scrolls when the panel is too short for it (an agenda strip or a banner
  // over the chat takes room) rather than squeezing its rows into each other.
  m_greetingScroll = new QScrollArea(m_main);
  m_greetingScroll->setFrameShape(QFrame::NoFrame);
  m_greetingScroll->setWidgetResizable(true);
  m_greetingScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  m_greetingScroll->viewport()->setAutoFillBackground(false);
  m_greeting = new GreetingView(*m_model);
  m_greetingScroll->setWidget(m_greeting);
  // The scroll area turns filling on for what it holds; the panel's backdrop shows through.
  m_greeting->setAutoFillBackground(false);
  m_transcriptHost = new QWidget(m_main);
  new QVBoxLayout(m_transcriptHost);
  m_transcriptHost->layout()->setContentsMargins(0, 0, 0, 0);
  m_terminalHost = new QWidget(m_main);
  m_terminalHost->setAccessibleName("Terminal");
  new QVBoxLayout(m_terminalHost);
  m_terminalHost->layout()->setContentsMargins(0, 0, 0, 0);
  m_loading = new QWidget(m_main);
  {
    auto* column = new QVBoxLayout(m_loading);
    auto* busy = new QProgressBar(m_loading);
    busy->setRange(0, 0);
    busy->setTextVisible(false);
    busy->setMaximumWidth(160);
    busy->setAccessibleName("Loading the conversation");
    column->addStretch(1);
    column->addWidget(busy, 0, Qt::AlignHCenter);
    column->addStretch(1);
  }
  for (QWidget* page : {static_cast<QWidget*>(m_setup), static_cast<QWidget*>(m_greetingScroll), m_transcriptHost,
                        m_terminalHost, m_loading}) {
    m_main->addWidget(page);
  }
  column->addWidget(m_main, 1);

  m_strip = new ActivityStrip(m_signedIn);
  column->addWidget(m_strip);

  m_bar = new QWidget(m_signedIn);
  auto* bar = new QVBoxLayout(m_bar);
  bar->setContentsMargins(0, 0, 0, 0);
  column->addWidget(m_bar);

  m_voice = new VoiceStatusLine([this] { m_model->voiceButton(); }, m_signedIn);
  column->addWidget(m_voice);

  m_composerLine = divider(m_signedIn);
  column->addWidget(m_composerLine);
  m_composer = new ComposerView(*m_model, m_signedIn);
  // Dropped files land on the panel, which copies them, where the field would paste their
  // paths; text from another program is read as the panel reads files. Drags of the program's
  // own text stay the field's.
  m_textDrops = new TextBoxDrops(
      m_composer->field(), m_drops,
      {.accepts = [this] { return m_model->acceptsDrops(); },
       .files = [](const QMimeData& offered) { return PastedFiles::mayDrop(offered); },
       .dropFiles = [this](const QMimeData& offered) { m_model->drop(offered); },
       // Text too long for the field becomes a text file, as a paste of it does.
       .longText = [this](const QString& text) {
         return m_model->paste(platform::ClipboardOffer{.text = text.toStdString()});
       }});
  column->addWidget(m_composer);
  m_composer->field()->installEventFilter(this);

  // One key to the latest message and one to a waiting card, wherever the focus is.
  auto* latest = new QShortcut(kLatestMessageKey, m_signedIn, nullptr, nullptr, Qt::WidgetWithChildrenShortcut);
  connect(latest, &QShortcut::activated, this, [this] {
    if (m_transcript && m_main->currentWidget() == m_transcriptHost) m_transcript->focusLatest();
  });
  auto* waiting = new QShortcut(kWaitingCardKey, m_signedIn, nullptr, nullptr, Qt::WidgetWithChildrenShortcut);
  connect(waiting, &QShortcut::activated, this, [this] {
    if (m_card && m_card->isVisible()) m_card->setFocus(Qt::ShortcutFocusReason);
  });

  inkDividers();
  refresh();
  // Made while already on screen, the children are not shown with it.
  if (isVisible()) m_root->show();
}

void ChatPanelView::setSkin(const Skin& skin) {
  if (skin == m_base) return;
  m_base = skin;
  // Icons and inks are picked from the skin as they are set: everything is set again. The
  // transcript's rows keep the letters and sizes they were measured in, so its list is built anew.
  if (m_transcript) {
    delete m_transcript;
    m_transcript = nullptr;
    m_transcriptChat = nullptr;
  }
  refresh();
}

void ChatPanelView::applySkin() {
  const bool dark = palette().color(QPalette::Window).lightnessF() < 0.5;
  const AppSettings& settings = m_model->session().settings();
  Skin inForce = m_base.withAssistantAccent(settings.activeAssistant().accent, dark);
  if (inForce == m_inForce && Skinned::of(this) == inForce) return;
  m_inForce = inForce;
  Skinned::apply(this, m_inForce);
  inkDividers();
  update();
}

void ChatPanelView::inkDividers() {
  for (auto* line : findChildren<QFrame*>("divider")) {
    QColor ink = Skinned::primaryText(this);
    ink.setAlphaF(0.12);
    QPalette palette = line->palette();
    palette.setColor(QPalette::WindowText, ink);
    line->setPalette(palette);
  }
}

void ChatPanelView::dropTerminalView() {
  if (!m_terminalView) return;
  // Hidden with the keyboard, it would pass it to the next widget in the tab order first,
  // and a screen reader would say that on the way.
  if (QWidget* focused = QApplication::focusWidget(); focused && m_terminalView->isAncestorOf(focused)) {
    focused->clearFocus();
  }
  m_terminalView->hide();
  m_terminalHost->layout()->removeWidget(m_terminalView);
  m_terminalView->deleteLater();
  m_terminalView = nullptr;
}

void ChatPanelView::refresh() {
  applySkin();
  if (!m_root) return;
  const auto layout = m_model->layout();
  m_root->setCurrentWidget(layout == ChatPanelModel::Layout::signedOut ? m_root->widget(0) : m_signedIn);
  // The header holds the Menu; where it is not shown, this bar does.
  const bool noTray = m_model->parts().programMenu && m_model->parts().trayMissing && m_model->parts().trayMissing();
  m_programBar->setVisible(noTray && (layout == ChatPanelModel::Layout::signedOut ||
                                      layout == ChatPanelModel::Layout::setup));
  if (layout == ChatPanelModel::Layout::signedOut) return;

  const auto behind = m_model->waitingBehind();
  m_behind->setVisible(behind.has_value());
  if (behind) m_behindText->setText(q(ChatPanelModel::waitingText(behind->name)));
  const auto front = m_model->frontWaitingBanner();
  m_front->setVisible(front.has_value());
  if (front) m_frontText->setText(q(*front));

  const bool setup = layout == ChatPanelModel::Layout::setup;
  const bool terminal = layout == ChatPanelModel::Layout::terminal;
  m_header->setVisible(!setup);
  m_headerLine->setVisible(!setup);
  const bool chat = layout == ChatPanelModel::Layout::greeting || layout == ChatPanelModel::Layout::transcript ||
                    layout == ChatPanelModel::Layout::loading;
  if (m_bannerHolder) m_bannerHolder->setVisible(chat);
  if (m_stripHolder) m_stripHolder->setVisible(chat);
  m_header->refresh();

  // A terminal view that goes (its tab ended, or another is shown) takes the keyboard with
  // it: it lands in what is shown in its place, where a screen reader says it is.
  bool landFocus = false;
  switch (layout) {
    case ChatPanelModel::Layout::setup:
      m_main->setCurrentWidget(m_setup);
      break;
    case ChatPanelModel::Layout::loading:
      m_main->setCurrentWidget(m_loading);
      break;
    case ChatPanelModel::Layout::greeting:
      m_main->setCurrentWidget(m_greetingScroll);
      m_greeting->refresh();
      break;
    case ChatPanelModel::Layout::transcript:
      makeTranscript();
      m_main->setCurrentWidget(m_transcriptHost);
      break;
    case ChatPanelModel::Layout::terminal: {
      m_main->setCurrentWidget(m_terminalHost);
      const std::string shown = m_model->parts().terminals->shown().value_or("");
      // A fresh view for each terminal shown.
      if (shown != m_terminalShown) {
        landFocus = m_terminalView != nullptr;
        dropTerminalView();
        m_terminalView = m_model->parts().terminals->makeView(shown, m_terminalHost);
        if (!m_terminalView) {
          auto* waiting = new QLabel("The terminal opens here.", m_terminalHost);
          waiting->setAlignment(Qt::AlignCenter);
          m_terminalView = waiting;
        }
        m_terminalHost->layout()->addWidget(m_terminalView);
        m_terminalView->show();
        m_terminalShown = shown;
      }
      break;
    }
    case ChatPanelModel::Layout::signedOut:
      break;
  }
  if (!terminal && m_terminalView) {
    landFocus = true;
    dropTerminalView();
    m_terminalShown.clear();
  }

  // The strip and the voice line show themselves when they have something to show; showing
  // them first would show and hide them again at every change of the chat.
  if (terminal) {
    m_strip->setVisible(false);
    m_voice->setVisible(false);
  }
  m_bar->setVisible(!terminal);
  m_composerLine->setVisible(!terminal);
  m_composer->setVisible(!terminal);
  if (!terminal) {
    m_strip->show(m_model->activityRows());
    refreshBar();
    m_voice->show(m_model->voiceLine());
    m_composer->refresh();
  }
  if (landFocus) {
    if (terminal && m_terminalView && m_terminalView->focusProxy()) {
      m_terminalView->setFocus(Qt::OtherFocusReason);
    } else if (!terminal && m_composer->field()->isEnabled()) {
      m_composer->field()->setFocus(Qt::OtherFocusReason);
    }
  }
}

void ChatPanelView::makeTranscript() {
  ChatRun* chat = &m_model->session().front();
  if (m_transcript && m_transcriptChat && m_transcriptChat.data() == chat) return;
  // A new view for each chat in front.
  delete m_transcript;
  const ChatPanelParts& parts = m_model->parts();
  TranscriptPanelActions actions;
  actions.openSettings = parts.openSettings;
  actions.openPrivacy = parts.openPrivacyPane;
  actions.opensPrivacy = parts.opensPrivacyPane;
  actions.quietVoice = [voice = parts.voice] {
    if (voice) {
      voice->stopSpeaking();
      voice->clearNotice();
    }
  };
  actions.connectionNames = [this] { return m_model->connectionNames(); };
  actions.privateOpen = parts.privateOpen;
  actions.showPrivate = parts.showPrivate;
  actions.ticketsInApp = parts.ticketsInApp;
  actions.showTicket = parts.showTicket;
  actions.showFile = parts.showFile;
  TranscriptParts made = transcriptParts(m_model->session(), *chat, *parts.previews, *parts.opener, actions);
  made.scroll = &m_model->scroll();
  m_transcript = new TranscriptView(std::move(made), m_transcriptHost);
  m_transcriptChat = chat;
  m_transcriptHost->layout()->addWidget(m_transcript);
  // The transcript borrows the chat: it goes with it.
  connect(chat, &QObject::destroyed, m_transcript, [this, shown = m_transcript] {
    if (m_transcript != shown) return;
    m_transcript->hide();
    m_transcript->deleteLater();
    m_transcript = nullptr;
  });
}

void ChatPanelView::refreshBar() {
  auto* layout = static_cast<QVBoxLayout*>(m_bar->layout());
  if (m_model->hasPendingEdit()) {
    if (m_card) {
      delete m_card;
      m_card = nullptr;
      m_cardShown.reset();
    }
    m_cardKey.clear();
    if (!m_review) {
      m_review = new ReviewBar([this] { m_model->session().rejectEdit(""); },
                               [this] {
                                 if (m_model->parts().reviewChange) m_model->parts().reviewChange();
                               },
                               m_bar);
      layout->addWidget(m_review);
    }
    const EditPreview& edit = *m_model->session().front().pendingEdit;
    const std::string assistant = AssistantProfile::cleanName(m_model->session().settings().activeAssistant().name);
    m_review->show(edit.isNew, assistant, ChangeNotice::barDetail(edit, m_proposalSummary->of(edit)));
    // As a card is: said without taking the focus from where the user is. Said a moment
    // later: the change's window is built (and may open) in the same moment, and a screen
    // reader drops what comes on screen within such a burst.
    const std::string said = assistant + '\n' + ChangeNotice::barDetail(edit, std::nullopt) + (edit.isNew ? "\nnew" : "");
    if (said != m_reviewSaid && m_review->isVisible()) {
      m_reviewSaid = said;
      QTimer::singleShot(kReviewSaidAfterMs, m_review, [bar = m_review] { Announcer::say(bar, bar->spoken()); });
    }
    return;
  }
  delete m_review;
  m_review = nullptr;
  m_reviewSaid.clear();
  // The card's texts may be megabytes: built again only for another question, not at each
  // change of the model (a streamed piece, the voice's level).
  const std::string key = m_model->confirmationKey();
  if (key == m_cardKey && (key.empty() || m_card)) return;
  m_cardKey = key;
  const auto confirmation = m_model->confirmation();
  const bool same = confirmation && m_cardShown && confirmation->card == m_cardShown->card &&
                    confirmation->technical == m_cardShown->technical;
  if (same) return;
  if (m_card) {
    // An answered card that had the keyboard gives it back to the composer, not to whatever
    // Qt finds next.
    const QWidget* focus = QApplication::focusWidget();
    const bool hadFocus = focus && (focus == m_card || m_card->isAncestorOf(focus));
    m_card->hide();
    m_card->deleteLater();
    m_card = nullptr;
    if (hadFocus && m_composer->field()->isEnabled()) m_composer->field()->setFocus(Qt::OtherFocusReason);
  }
  m_cardShown = confirmation;
  if (!confirmation) return;
  m_card = new ApprovalCardView(confirmation->card, confirmation->technical,
                                [this](ApprovalChoice choice) { m_model->answer(choice); }, m_bar);
  auto* frame = static_cast<QVBoxLayout*>(m_bar->layout());
  frame->setContentsMargins(10, 6, 10, 6);
  frame->addWidget(m_card);
  m_card->show();
  // The focus stays where the user is; the question and its choices are said, and the card's
  // key takes the user there.
  Announcer::say(m_card, m_card->spoken());
}

void ChatPanelView::openNaming() {
  if (!m_model->naming()) {
    if (m_nameSheet) m_nameSheet->close();
    return;
  }
  if (m_nameSheet) return;
  build();
  auto* sheet = new Sheet(this, Qt::Sheet);
  m_nameSheet = sheet;
  sheet->setWindowTitle("Kept privately");
  sheet->setWindowModality(Qt::WindowModal);
  sheet->setAttribute(Qt::WA_DeleteOnClose);
  sheet->setFixedWidth(360);
  auto* column = new QVBoxLayout(sheet);
  column->setContentsMargins(20, 20, 20, 20);
  column->setSpacing(12);
  auto* title = new QLabel("Kept privately", sheet);
  title->setFont(Skinned::textFont(TextStyle::headline, font()));
  auto* words = new QLabel("It is in your memory, and Tovik won't read it. What should Tovik call it?", sheet);
  words->setWordWrap(true);
  auto* name = new QLineEdit(sheet);
  name->setPlaceholderText("e.g. Gmail password");
  name->setAccessibleName("Name");
  name->setText(q(m_model->privateName()));
  auto* buttons = new QDialogButtonBox(sheet);
  QPushButton* later = buttons->addButton("Later", QDialogButtonBox::RejectRole);
  QPushButton* save = buttons->addButton("Save", QDialogButtonBox::AcceptRole);
  save->setDefault(true);
  save->setEnabled(m_model->canSaveName());
  connect(name, &QLineEdit::textChanged, sheet, [this, save](const QString& text) {
    m_model->setPrivateName(text.toStdString());
    save->setEnabled(m_model->canSaveName());
  });
  connect(name, &QLineEdit::returnPressed, sheet, [this] { m_model->saveName(); });
  connect(save, &QPushButton::clicked, sheet, [this] { m_model->saveName(); });
  connect(later, &QPushButton::clicked, sheet, [this] { m_model->later(); });
  // Escape and the window's close button are "Later".
  connect(sheet, &QDialog::rejected, this, [this] { m_model->later(); });
  connect(sheet, &QObject::destroyed, this, [this] { m_nameSheet = nullptr; });
  column->addWidget(title);
  column->addWidget(words);
  column->addWidget(name);
  column->addWidget(buttons);
  Skinned::apply(sheet, m_inForce);
  sheet->open();
  name->setFocus();
}

void ChatPanelView::openClosing() {
  if (!m_model->closing()) return;
  QMessageBox box(this);
  box.setWindowTitle(q(m_model->closeTitle()));
  box.setText(q(m_model->closeTitle()));
  box.setInformativeText(q(m_model->closeMessage()));
  QPushButton* close = box.addButton("Close Chat", QMessageBox::DestructiveRole);
  box.addButton(QMessageBox::Cancel);
  box.setDefaultButton(QMessageBox::Cancel);
  PlainText::keep(box);
  HeardQuestion::keep(box);
  // A window of its own takes no palette from its parent: it wears the panel's skin.
  Skinned::apply(&box, m_inForce);
  box.exec();
  if (box.clickedButton() == close) {
    m_model->confirmClose();
  } else {
    m_model->cancelClose();
  }
}

void ChatPanelView::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  paintFixedBackdrop(painter, event->region());
}

namespace {

// The skin's gradient from top to bottom of `area`.
QBrush graded(const QRectF& area, const QColor& base, const Skin& skin) {
  QLinearGradient gradient(area.topLeft(), area.bottomLeft());
  gradient.setColorAt(0, base);
  gradient.setColorAt(1, toQColor(skin.backdrop.to));
  return QBrush(gradient);
}

}  // namespace

void ChatPanelView::paintFixedBackdrop(QPainter& painter, const QRegion& region) const {
  const Skin& skin = m_inForce;
  const QColor base = skin.background ? toQColor(*skin.background) : palette().color(QPalette::Window);
  const QColor ink = Skinned::primaryText(this);
  painter.save();
  // A plain or gradient backdrop costs no more to fill than to copy: it is drawn in place, so
  // no panel-sized picture stays resident all day for it.
  if (skin.backdrop.kind == SkinBackdrop::Kind::plain || skin.backdrop.kind == SkinBackdrop::Kind::gradient) {
    m_backdrop = QPixmap();
    m_backdropKey.clear();
    // Each part filled with the brush laid over the whole panel, no clip set: after a scroll
    // step the list asks for dozens of parts, and each clip set costs a walk of them all.
    const QBrush brush = skin.backdrop.kind == SkinBackdrop::Kind::gradient ? graded(rect(), base, skin) : QBrush(base);
    for (const QRect& dirty : region) painter.fillRect(dirty & rect(), brush);
    painter.restore();
    return;
  }
  // Specks and lines are drawn once per size and look and copied after: the list above them
  // is drawn again at every scroll step, and a grain is thousands of specks.
  const qreal ratio = devicePixelRatioF();
  const QString key = QStringLiteral("%1 %2 %3 %4 %5 %6x%7")
                          .arg(static_cast<int>(skin.backdrop.kind))
                          .arg(base.rgba())
                          .arg(toQColor(skin.backdrop.to).rgba())
                          .arg(ink.rgba())
                          .arg(ratio)
                          .arg(width())
                          .arg(height());
  if (key != m_backdropKey || m_backdrop.isNull()) {
    m_backdropKey = key;
    m_backdrop = QPixmap(size() * ratio);
    m_backdrop.setDevicePixelRatio(ratio);
    QPainter picture(&m_backdrop);
    paintBackdrop(picture, skin, base, ink);
  }
  // Only the parts asked for, each clipped to a rectangle: a blinking face repaints a few
  // pixels, and a copy wider than that, or under a clip of several rectangles, is blended
  // in slices on every thread of the painter's pool.
  for (const QRect& dirty : region) {
    painter.setClipRect(dirty);
    painter.drawPixmap(dirty.topLeft(), m_backdrop,
                       QRectF(QPointF(dirty.topLeft()) * ratio, QSizeF(dirty.size()) * ratio));
  }
  painter.restore();
}

void ChatPanelView::paintBackdrop(QPainter& painter, const Skin& skin, const QColor& base, QColor ink) const {
  const QRectF area = rect();
  if (skin.backdrop.kind == SkinBackdrop::Kind::gradient) {
    painter.fillRect(area, graded(area, base, skin));
    return;
  }
  painter.fillRect(area, base);
  if (skin.backdrop.kind == SkinBackdrop::Kind::grain) {
    ink.setAlphaF(0.05);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(ink);
    for (const auto& speck : Backdrop::grain(area.width(), area.height())) {
      painter.drawEllipse(QRectF(speck.x, speck.y, 1, 1));
    }
  } else if (skin.backdrop.kind == SkinBackdrop::Kind::lines) {
    ink.setAlphaF(0.035);
    for (double y : Backdrop::lines(area.height())) painter.fillRect(QRectF(0, y, area.width(), 1), ink);
  }
}

void ChatPanelView::dragEnterEvent(QDragEnterEvent* event) {
  if (m_textDrops) m_textDrops->forget();
  const bool taking = m_model->acceptsDrops() && PastedFiles::mayDrop(*event->mimeData());
  m_drops->over(*event->mimeData(), taking);
  if (!taking) {
    event->ignore();
    return;
  }
  // Always a copy: the file manager keeps its file.
  event->setDropAction(Qt::CopyAction);
  event->accept();
}

void ChatPanelView::dragMoveEvent(QDragMoveEvent* event) {
  if (m_textDrops) m_textDrops->forget();
  if (!m_model->acceptsDrops()) {
    m_drops->left();
    event->ignore();
    return;
  }
  event->setDropAction(Qt::CopyAction);
  event->accept();
}

void ChatPanelView::dragLeaveEvent(QDragLeaveEvent* event) {
  m_drops->left();
  QWidget::dragLeaveEvent(event);
}

void ChatPanelView::dropEvent(QDropEvent* event) {
  m_drops->left();
  if (!m_model->drop(*event->mimeData())) {
    event->ignore();
    return;
  }
  event->setDropAction(Qt::CopyAction);
  event->accept();
}

void ChatPanelView::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ThemeChange) applySkin();
}

void ChatPanelView::keyPressEvent(QKeyEvent* event) {
  // Escape that nothing in the panel took silences the program's voice while it reads.
  ChatVoice* voice = m_model->parts().voice;
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier && voice &&
      voice->state() == VoiceState::speaking) {
    voice->stopSpeaking();
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}

void ChatPanelView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  build();
  if (m_composer->field()->isEnabled()) m_composer->field()->setFocus(Qt::OtherFocusReason);
}

}  // namespace tovik

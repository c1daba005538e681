#include "TovikKit/chat/ComposerView.h"

#include <algorithm>
#include <chrono>

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QStyleOptionToolButton>
#include <QStylePainter>
#include <QTextBlock>
#include <QTextLayout>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include "TovikKit/chat/AttachmentChip.h"
#include "TovikKit/chat/ChatPanelModel.h"
#include "TovikKit/chat/PreviewWindow.h"
#include "TovikKit/chat/Symbols.h"
#include "TovikKit/looks/AccessibleToggles.h"
#include "TovikKit/looks/EditMenu.h"
#include "TovikKit/looks/FieldLines.h"
#include "TovikKit/looks/FieldPaste.h"
#include "TovikKit/looks/FittedStrip.h"
#include "TovikKit/looks/Skinned.h"
#include "TovikKit/looks/Announcer.h"
#include "TovikKit/looks/PlainText.h"

namespace tovik {

namespace {

constexpr int kMaxLines = 5;
// Longer than the gap between a repeat's release and press, shorter than a person can let go
// and press again.
constexpr std::chrono::milliseconds kRepeatGap{80};

QString q(const std::string& text) { return QString::fromStdString(text); }

QToolButton* symbolButton(QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setAutoRaise(true);
  button->setFixedSize(26, 28);
  button->setIconSize(QSize(16, 16));
  button->setFocusPolicy(Qt::StrongFocus);
  return button;
}

// An on/off symbol: a checkable button, so a screen reader is told its state and each flip,
// drawn as the plain symbol button whatever its state. The symbol and its colour show the
// state; the style's pressed-in look would read as a button stuck down.
class SymbolSwitch final : public QToolButton {
 public:
  explicit SymbolSwitch(QWidget* parent) : QToolButton(parent) {
    setCheckable(true);
    AccessibleToggles::markAsSwitch(this);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QStylePainter painter(this);
    QStyleOptionToolButton option;
    initStyleOption(&option);
    option.state &= ~QStyle::State_On;
    if (!isDown()) option.state |= QStyle::State_Raised;
    painter.drawComplexControl(QStyle::CC_ToolButton, option);
  }
};

QToolButton* symbolSwitch(QWidget* parent) {
  auto* button = new SymbolSwitch(parent);
  button->setAutoRaise(true);
  button->setFixedSize(26, 28);
  button->setIconSize(QSize(16, 16));
  button->setFocusPolicy(Qt::StrongFocus);
  return button;
}

// The hold-to-talk symbol: the whole rectangle takes the press; Space held does the same.
// An assistive tool cannot hold, so its press starts talking and the next press stops.
class TalkControl final : public QWidget {
 public:
  TalkControl(ChatPanelModel& model, QWidget* parent) : QWidget(parent), m_model(model) {
    setFixedSize(26, 28);
    setToolTip("Hold to talk");
    setAccessibleName("Hold to talk");
    setFocusPolicy(Qt::StrongFocus);
    m_releaseLater.setSingleShot(true);
    m_releaseLater.setInterval(kRepeatGap);
    QObject::connect(&m_releaseLater, &QTimer::timeout, this, [this] { release(); });
  }

  bool held() const { return m_model.micDown(); }
  void toggle() {
    if (!isEnabled()) return;
    m_releaseLater.stop();
    if (held()) {
      m_model.talkReleased();
    } else {
      m_model.talkPressed();
    }
    sync();
  }
  // Tells the accessibility tree when the control starts or stops being held.
  void sync() {
    update();
    if (held() == m_shownHeld) return;
    m_shownHeld = held();
    QAccessible::State changed;
    changed.checked = true;
    QAccessibleStateChangeEvent event(this, changed);
    QAccessible::updateAccessibility(&event);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    const bool listening = m_model.listening();
    QColor ink = listening ? QColor(Qt::red) : Skinned::secondaryText(this);
    if (!isEnabled()) ink.setAlphaF(0.4);
    Symbols::draw(painter, QRectF(5, 6, 16, 16), listening ? "mic.fill" : "mic", ink);
    if (hasFocus()) {
      painter.setPen(QPen(Skinned::accent(this), 1));
      painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 4, 4);
    }
  }
  void mousePressEvent(QMouseEvent*) override {
    m_model.talkPressed();
    sync();
  }
  void mouseReleaseEvent(QMouseEvent*) override {
    m_model.talkReleased();
    sync();
  }
  void keyPressEvent(QKeyEvent* event) override {
    if (event->key() == Qt::Key_Space) {
      // A press straight after a release is the key repeating, not a new hold.
      const bool repeat = event->isAutoRepeat() || m_releaseLater.isActive();
      m_releaseLater.stop();
      if (!repeat) m_model.talkPressed();
      sync();
      return;
    }
    QWidget::keyPressEvent(event);
  }
  void keyReleaseEvent(QKeyEvent* event) override {
    if (event->key() == Qt::Key_Space) {
      // X may report a held key's repeats as plain release and press pairs, so the release
      // waits a moment for a press that would make it one.
      if (!event->isAutoRepeat()) m_releaseLater.start();
      return;
    }
    QWidget::keyReleaseEvent(event);
  }
  void focusOutEvent(QFocusEvent* event) override {
    release();
    QWidget::focusOutEvent(event);
  }

 private:
  void release() {
    m_releaseLater.stop();
    m_model.talkReleased();
    sync();
  }

  ChatPanelModel& m_model;
  bool m_shownHeld = false;
  QTimer m_releaseLater;
};

// A toggle button to the accessibility tree: checked while held; Press and Toggle each
// start talking, or stop it when it is held.
class TalkAccessible final : public QAccessibleWidget {
 public:
  explicit TalkAccessible(TalkControl* control) : QAccessibleWidget(control, QAccessible::Button) {}
  TalkControl* control() const { return static_cast<TalkControl*>(widget()); }
  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    s.checkable = true;
    s.checked = control()->held();
    return s;
  }
  QStringList actionNames() const override {
    return QStringList{pressAction(), toggleAction()} + QAccessibleWidget::actionNames();
  }
  void doAction(const QString& name) override {
    if (name == pressAction() || name == toggleAction()) {
      control()->toggle();
      return;
    }
    QAccessibleWidget::doAction(name);
  }
};

QAccessibleInterface* talkAccessible(const QString&, QObject* object) {
  // TalkControl has no meta-object of its own, so it is told apart by its type.
  if (auto* control = dynamic_cast<TalkControl*>(object)) return new TalkAccessible(control);
  return nullptr;
}

}  // namespace

// ---- ComposerKeys ----

ComposerKeys::ComposerKeys(QPlainTextEdit* field, std::function<void()> submit,
                           std::function<bool(QClipboard::Mode)> paste)
    : QObject(field), m_field(field), m_viewport(field->viewport()), m_submit(std::move(submit)), m_paste(std::move(paste)) {
  field->installEventFilter(this);
  m_viewport->installEventFilter(this);
  FieldPaste::leave(field);
  // The menu's Paste reads the clipboard as Ctrl-V does, never through Qt on the GUI thread.
  field->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(field, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    EditMenu::popup(m_field, m_field->viewport()->mapToGlobal(at), [this] {
      if (!m_paste(QClipboard::Clipboard)) m_field->paste();
    });
  });
}

bool ComposerKeys::eventFilter(QObject* watched, QEvent* event) {
  // The middle button's paste of the selection, read as Ctrl-V reads the clipboard.
  if (watched == m_viewport) return FieldPaste::selectionPaste(m_field, event) && m_paste(QClipboard::Selection);
  if (watched != m_field || (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride)) {
    return false;
  }
  auto* key = static_cast<QKeyEvent*>(event);
  const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
  const bool isReturn = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
  if (event->type() == QEvent::ShortcutOverride) {
    // Keep Ctrl-V for the field, before any shortcut of the window sees it.
    if (key->key() == Qt::Key_V && key->modifiers() == Qt::ControlModifier) event->accept();
    return false;
  }
  if (isReturn && mods == Qt::NoModifier) {
    m_submit();
    return true;
  }
  // Shift-Return writes a line break; Shift with the keypad's Enter is left to the field.
  if (key->key() == Qt::Key_Return && key->modifiers() == Qt::ShiftModifier) {
    m_field->insertPlainText("\n");
    return true;
  }
  if ((key->key() == Qt::Key_V && key->modifiers() == Qt::ControlModifier) || key->matches(QKeySequence::Paste)) {
    return m_paste(QClipboard::Clipboard);
  }
  return false;
}

// ---- ComposerField ----

ComposerField::ComposerField(QWidget* parent) : QPlainTextEdit(parent) {
  setFrameShape(QFrame::NoFrame);
  setTabChangesFocus(true);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setAccessibleName("Message");
  document()->setDocumentMargin(4);
  connect(this, &QPlainTextEdit::textChanged, this, [this] { fit(); });
  fit();
}

int ComposerField::fitHeight(bool* scrolls) const {
  const FieldLines::Fit fit = FieldLines::measure(*this, kMaxLines);
  if (scrolls) *scrolls = fit.more;
  return std::max(28, fit.height + 2 * static_cast<int>(document()->documentMargin()) + 2);
}

QSize ComposerField::sizeHint() const { return QSize(200, fitHeight()); }

QSize ComposerField::minimumSizeHint() const { return QSize(60, 28); }

void ComposerField::fit() {
  bool scrolls = false;
  const int height = fitHeight(&scrolls);
  // Up to five lines every line shows, so no scroll bar takes width from the wrapping.
  setVerticalScrollBarPolicy(scrolls ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
  if (height != this->height()) setFixedHeight(height);
}

void ComposerField::resizeEvent(QResizeEvent* event) {
  QPlainTextEdit::resizeEvent(event);
  // A new width wraps the text anew.
  if (event->size().width() != event->oldSize().width()) fit();
}

void ComposerField::changeEvent(QEvent* event) {
  QPlainTextEdit::changeEvent(event);
  if (event->type() == QEvent::FontChange) fit();
}

// ---- ComposerView ----

ComposerView::ComposerView(ChatPanelModel& model, QWidget* parent) : QWidget(parent), m_model(model) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(10, 10, 10, 10);
  column->setSpacing(8);

  auto* scroller = new QScrollArea(this);
  scroller->setFrameShape(QFrame::NoFrame);
  scroller->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroller->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroller->setWidgetResizable(true);
  m_strip = new QWidget(scroller);
  auto* strip = new QHBoxLayout(m_strip);
  // The chips keep their own room above for their remove cross.
  strip->setContentsMargins(0, 0, 6, 0);
  strip->setSpacing(10);
  strip->addStretch(1);
  scroller->setWidget(m_strip);
  // See-through without a style sheet: one would give the chips the application's palette in
  // place of the skin's.
  scroller->viewport()->setAutoFillBackground(false);
  m_strip->setAutoFillBackground(false);
  FittedStrip::follow(scroller);
  scroller->hide();
  column->addWidget(scroller);

  m_notices = new QWidget(this);
  auto* notices = new QVBoxLayout(m_notices);
  notices->setContentsMargins(0, 0, 0, 0);
  notices->setSpacing(4);
  column->addWidget(m_notices);
  m_notices->hide();

  m_problem = PlainText::label({}, this);
  m_problem->setWordWrap(true);
  // Read as what it says; its description says what it is.
  m_problem->setAccessibleDescription("Attachment problem");
  column->addWidget(m_problem);

  m_warning = new QLabel("Your memory is not open, so this chat is not kept.", this);
  m_warning->setWordWrap(true);
  column->addWidget(m_warning);

  auto* row = new QHBoxLayout;
  row->setSpacing(8);
  auto* lock = symbolSwitch(this);
  lock->setAccessibleName("Keep privately");
  connect(lock, &QToolButton::clicked, this, [this] { m_model.togglePrivately(); });
  m_lock = lock;
  row->addWidget(lock, 0, Qt::AlignBottom);

  m_offers = new ClipboardOffers(this);
  m_field = new ComposerField(this);
  new ComposerKeys(
      m_field, [this] { m_model.submit(); },
      [this](QClipboard::Mode mode) {
        // Read off the GUI thread: the clipboard's owner may never answer.
        auto done = [this, mode](ClipboardOffers::Outcome outcome) { pasted(std::move(outcome), mode); };
        if (mode == QClipboard::Selection) {
          m_offers->readSelection(done);
        } else {
          m_offers->read(done);
        }
        return true;
      });
  connect(m_field, &QPlainTextEdit::textChanged, this, [this] {
    if (!m_updating) m_model.setDraft(m_field->toPlainText().toStdString());
  });
  row->addWidget(m_field, 1, Qt::AlignBottom);

  auto* add = symbolButton(this);
  add->setToolTip("Add an image, a PDF or a text file. You can also paste or drop one here.");
  add->setAccessibleName("Add a file");
  connect(add, &QToolButton::clicked, this, [this] { chooseFiles(); });
  m_add = add;
  row->addWidget(add, 0, Qt::AlignBottom);

  // One name whatever its state: a screen reader says the state with it and each flip, and the
  // help text, its description, says which way it stands.
  auto* speak = symbolSwitch(this);
  speak->setAccessibleName("Replies are read aloud");
  connect(speak, &QToolButton::clicked, this, [this] { m_model.toggleSpeakReplies(); });
  m_speak = speak;
  row->addWidget(speak, 0, Qt::AlignBottom);

  static const bool talkFactory = (QAccessible::installFactory(talkAccessible), true);
  (void)talkFactory;
  m_talk = new TalkControl(m_model, this);
  row->addWidget(m_talk, 0, Qt::AlignBottom);

  auto* send = new QPushButton(this);
  send->setFixedHeight(28);
  send->setAutoDefault(false);
  connect(send, &QPushButton::clicked, this, [this] { m_model.sendOrStop(); });
  m_send = send;
  row->addWidget(send, 0, Qt::AlignBottom);
  column->addLayout(row);

  // The large preview in the app: the stored copy keeps its ending, and one that would run
  // when opened (a launcher, a web page) must never reach an outside application.
  openAttachment = [](const Attachment& attachment) { PreviewWindow::show(attachment.path, attachment.name); };
  setTabOrder(m_lock, m_field);
  setTabOrder(m_field, m_add);
  setTabOrder(m_add, m_speak);
  setTabOrder(m_speak, m_talk);
  setTabOrder(m_talk, m_send);
  refresh();
}

QList<AttachmentChip*> ComposerView::chips() const { return m_strip->findChildren<AttachmentChip*>(); }

void ComposerView::refresh() {
  const QColor accent = Skinned::accent(this);
  const QColor muted = Skinned::secondaryText(this);
  const bool privately = m_model.privately();

  m_lock->setEnabled(m_model.lockEnabled());
  m_lock->setIcon(Symbols::icon(privately ? "lock.fill" : "lock.open", privately ? accent : muted));
  m_lock->setToolTip(PlainText::tip(q(m_model.lockTooltip())));
  Announcer::keepDescription(m_lock, q(m_model.lockTooltip()));
  m_lock->setChecked(privately);

  m_field->setEnabled(m_model.fieldEnabled());
  m_field->setPlaceholderText(q(m_model.placeholder()));
  const QString draft = q(m_model.draft());
  if (m_field->toPlainText() != draft) {
    m_updating = true;
    m_field->setPlainText(draft);
    m_field->moveCursor(QTextCursor::End);
    m_updating = false;
  }

  m_add->setEnabled(m_model.fieldEnabled());
  m_add->setIcon(Symbols::icon("paperclip", muted));
  const bool spoken = m_model.speakReplies();
  m_speak->setIcon(Symbols::icon(spoken ? "speaker.wave.2" : "speaker.slash", spoken ? accent : muted));
  m_speak->setToolTip(PlainText::tip(q(m_model.speakTooltip())));
  Announcer::keepDescription(m_speak, q(m_model.speakTooltip()));
  m_speak->setChecked(spoken);
  m_talk->setEnabled(m_model.talkEnabled());
  static_cast<TalkControl*>(m_talk)->sync();

  m_send->setText(q(m_model.sendTitle()));
  Announcer::keepName(m_send, q(m_model.sendAccessibleName()));
  // Stop pressed from the keyboard becomes a Send that is off while the field is empty: the
  // keyboard goes back to the field, rather than on to the first message of the chat.
  const bool sendOn = m_model.sendEnabled();
  if (!sendOn && m_send->hasFocus() && m_field->isEnabled()) m_field->setFocus(Qt::OtherFocusReason);
  m_send->setEnabled(sendOn);

  const auto problem = m_model.attachmentProblem();
  m_problem->setVisible(problem.has_value());
  const QString problemText = problem ? q(*problem) : QString();
  // A refusal is said once when it comes: the focus stays in the field.
  if (problemText != m_problem->text() && !problemText.isEmpty()) Announcer::say(this, problemText);
  m_problem->setText(problemText);
  m_problem->setFont(Skinned::textFont(TextStyle::caption, font()));
  QPalette quiet = m_problem->palette();
  quiet.setColor(QPalette::WindowText, muted);
  m_problem->setPalette(quiet);

  m_warning->setVisible(m_model.memoryWarning());
  if (const QString warning = q(m_model.memoryWarningText()); warning != m_warning->text()) m_warning->setText(warning);
  m_warning->setFont(Skinned::textFont(TextStyle::caption, font()));
  QPalette orange = m_warning->palette();
  orange.setColor(QPalette::WindowText, QColor(255, 149, 0));
  m_warning->setPalette(orange);

  rebuildAttachments();
}

void ComposerView::rebuildAttachments() {
  const auto attachments = m_model.attachments();
  // A private file's chip is shut (a lock, no picture, no opening) while private items are.
  const auto& parts = m_model.parts();
  const bool privateOpen = parts.privateOpen && parts.privateOpen();
  std::vector<std::string> paths;
  std::vector<int> marks;
  for (const auto& attachment : attachments) {
    paths.push_back(attachment.path);
    marks.push_back(m_model.privacy(attachment).isPrivate ? (privateOpen ? 1 : 2) : 0);
  }
  const std::vector<std::string> reading = m_model.reading();
  if (paths == m_shownPaths && marks == m_shownPrivate && reading == m_shownReading) return;
  m_shownPaths = paths;
  m_shownPrivate = marks;
  m_shownReading = reading;

  auto* strip = static_cast<QHBoxLayout*>(m_strip->layout());
  while (strip->count() > 1) {
    QLayoutItem* item = strip->takeAt(0);
    delete item->widget();
    delete item;
  }
  auto* notices = m_notices->layout();
  while (QLayoutItem* item = notices->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  m_strip->parentWidget()->parentWidget()->setVisible(!attachments.empty() || !reading.empty());
  int at = 0;
  for (const Attachment& attachment : attachments) {
    const bool isPrivate = m_model.privacy(attachment).isPrivate;
    const bool shut = isPrivate && !privateOpen;
    auto* chip = new AttachmentChip(
        attachment, 56, true,
        [this, attachment] {
          // While private items are shut, a click only asks for the owner: the chips open with the gate.
          const auto& parts = m_model.parts();
          if (m_model.privacy(attachment).isPrivate && !(parts.privateOpen && parts.privateOpen())) {
            if (parts.showPrivate) parts.showPrivate();
            return;
          }
          if (openAttachment) openAttachment(attachment);
        },
        [this, attachment] { m_model.session().removeAttachment(attachment); }, m_strip);
    chip->setPrivate(isPrivate);
    if (shut) {
      chip->setShut(QStringLiteral("Private: click to confirm it is you, then click again to see it."));
      PreviewWindow::closeIfShowing(attachment.path);
    }
    if (isPrivate) chip->setAccessibleDescription("Kept private");
    chip->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(chip, &QWidget::customContextMenuRequested, chip, [this, chip, attachment, isPrivate](const QPoint& at) {
      // The choice redraws the strip, which deletes the chip: the menu is the composer's and
      // not run in a loop of its own on the chip's stack.
      auto* menu = new QMenu(this);
      menu->setAttribute(Qt::WA_DeleteOnClose);
      menu->addAction(isPrivate ? "Let Tovik Read It" : "Keep Private",
                      [this, attachment, isPrivate] { m_model.session().keepPrivate(attachment, !isPrivate); });
      // A menu is a window of its own: it takes the panel's skin, as the header's menus do.
      Skinned::apply(menu, Skinned::of(this));
      menu->popup(chip->mapToGlobal(at));
    });
    strip->insertWidget(at++, chip, 0, Qt::AlignBottom);

    if (isPrivate) {
      auto* notice = new QWidget(m_notices);
      auto* line = new QHBoxLayout(notice);
      line->setContentsMargins(0, 0, 0, 0);
      line->setSpacing(6);
      auto* text = PlainText::label(q(m_model.privateNotice(attachment)), notice);
      text->setWordWrap(true);
      text->setFont(Skinned::textFont(TextStyle::caption, font()));
      QPalette quiet = text->palette();
      quiet.setColor(QPalette::WindowText, Skinned::secondaryText(this));
      text->setPalette(quiet);
      auto* read = new QPushButton("Let Tovik read it", notice);
      read->setFlat(true);
      read->setFont(Skinned::textFont(TextStyle::caption, font()));
      connect(read, &QPushButton::clicked, this,
              [this, attachment] { m_model.session().keepPrivate(attachment, false); });
      line->addWidget(text, 1);
      line->addSpacing(4);
      line->addWidget(read);
      m_notices->layout()->addWidget(notice);
    }
  }
  // A file on its way in: its chip says so until it is taken or refused.
  for (const std::string& name : reading) {
    auto* chip = PlainText::label(QStringLiteral("Reading\u2026"), m_strip);
    chip->setToolTip(PlainText::tip(q(name)));
    chip->setAccessibleDescription(q(name));
    chip->setFont(Skinned::textFont(TextStyle::caption, font()));
    chip->setContentsMargins(10, 6, 10, 6);
    QPalette quiet = chip->palette();
    quiet.setColor(QPalette::WindowText, Skinned::secondaryText(this));
    chip->setPalette(quiet);
    strip->insertWidget(at++, chip, 0, Qt::AlignBottom);
  }
  // Empty, it would still take the column's spacing: a blank band under the strip.
  m_notices->setVisible(notices->count() > 0);
  FittedStrip::fit(static_cast<QScrollArea*>(m_strip->parentWidget()->parentWidget()));
}

void ComposerView::pasted(ClipboardOffers::Outcome outcome, QClipboard::Mode mode) {
  using platform::ClipboardFailure;
  if (!outcome) {
    if (outcome.error() == ClipboardFailure::noAnswer) m_model.pasteFailed(ClipboardOffers::kNoAnswer);
    if (outcome.error() != ClipboardFailure::unavailable) return;
    // No clipboard program: Qt's own clipboard is all there is.
    if (mode == QClipboard::Selection) {
      m_field->insertPlainText(QApplication::clipboard()->text(QClipboard::Selection));
      return;
    }
    const QMimeData* mime = QApplication::clipboard()->mimeData();
    if (!(mime && m_model.paste(*mime))) m_field->paste();
    return;
  }
  // The selection is pasted as its text, as Qt's own middle click does; the pictures an offer
  // names are fetched from the clipboard.
  platform::ClipboardOffer offer = mode == QClipboard::Selection
                                       ? platform::ClipboardOffer{.text = std::move(outcome->text)}
                                       : std::move(*outcome);
  // Only a short text is kept back for the field; a long one moves on to the model uncopied.
  std::optional<std::string> typed;
  if (offer.text && offer.text->size() <= ClipboardOffers::kLongPaste) typed = offer.text;
  if (m_model.paste(std::move(offer))) return;
  if (typed) m_field->insertPlainText(QString::fromStdString(*typed));
}

void ComposerView::chooseFiles() {
  QFileDialog dialog(window(), "Images, PDFs and text files can be added to a message.");
  dialog.setFileMode(QFileDialog::ExistingFiles);
  if (dialog.exec() != QDialog::Accepted) return;
  std::vector<PastedFiles::Item> items;
  for (const QString& file : dialog.selectedFiles()) items.push_back(PastedFiles::File{file.toStdString()});
  m_model.add(std::move(items));
}

}  // namespace tovik

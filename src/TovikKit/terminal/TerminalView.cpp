#include "TovikKit/terminal/TerminalView.h"

#include <QAccessible>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QTextBlock>
#include <QTextCursor>
#include <QToolButton>
#include <QVBoxLayout>

#include "TovikKit/looks/AccessibleFlow.h"
#include "TovikKit/looks/Announcer.h"
#include "TovikKit/looks/Skinned.h"
#include "TovikKit/terminal/TerminalSession.h"
#include "TovikKit/looks/PlainText.h"

namespace tovik::terminal {

namespace {
constexpr int kSayAfterQuietMilliseconds = 400;
constexpr qint64 kSayEveryMilliseconds = 3000;
}  // namespace

namespace {

constexpr int kPadding = 10;
constexpr int kRowSpacing = 8;
constexpr int kFieldHeight = 28;
constexpr int kFrameMilliseconds = 16;

QString q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

QFont TerminalView::terminalFont(const QFont& base) {
  QFont font = Skinned::font(SkinDesign::mono, base);
  font.setPointSizeF(11.5);
  return font;
}

TerminalView::TerminalView(TerminalSession* session, QWidget* parent) : QWidget(parent), m_session(session) {
  setAccessibleName(QStringLiteral("Terminal"));

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  // Output area: the hint while nothing is shown, then the screen text.
  auto* area = new QFrame(this);
  area->setObjectName(QStringLiteral("terminalOutputArea"));
  area->setAutoFillBackground(true);
  auto* areaColumn = new QVBoxLayout(area);
  areaColumn->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
  areaColumn->setSpacing(0);
  m_hint = new QLabel(QString::fromUtf8(kHint), area);
  m_hint->setWordWrap(true);
  m_hint->setAccessibleName(QStringLiteral("Terminal hint"));
  areaColumn->addWidget(m_hint);
  m_output = new QPlainTextEdit(area);
  m_output->setReadOnly(true);
  // Nothing typed here is undone; kept, it would hold every line ever shown.
  m_output->setUndoRedoEnabled(false);
  m_output->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  m_output->setFrameShape(QFrame::NoFrame);
  m_output->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  // Reachable with Tab, so output can be selected and copied from the keyboard.
  m_output->setFocusPolicy(Qt::StrongFocus);
  m_output->setTabChangesFocus(true);
  m_output->setAccessibleName(QStringLiteral("Terminal output"));
  // New output is said as a whole once it pauses (sayOutput), not as each piece lands.
  AccessibleFlow::quietText(m_output);
  m_output->viewport()->setAutoFillBackground(false);
  // One block per screen line: the finished lines and the current one, at most (see
  // dropOldestLines).
  areaColumn->addWidget(m_output, 1);
  column->addWidget(area, 1);

  m_divider = new QFrame(this);
  m_divider->setFrameShape(QFrame::HLine);
  m_divider->setFrameShadow(QFrame::Plain);
  column->addWidget(m_divider);

  // Input row: prompt, field, Clear or Stop.
  auto* row = new QHBoxLayout();
  row->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
  row->setSpacing(kRowSpacing);
  m_prompt = PlainText::label({}, this);
  m_prompt->setAccessibleName(QStringLiteral("Prompt"));
  m_prompt->setMinimumWidth(0);
  m_prompt->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
  row->addWidget(m_prompt, 0);
  m_field = new QLineEdit(this);
  m_field->setFrame(false);
  m_field->setMinimumHeight(kFieldHeight);
  m_field->setAccessibleName(QStringLiteral("Command"));
  m_field->installEventFilter(this);
  row->addWidget(m_field, 1);
  m_clear = new QToolButton(this);
  m_clear->setIcon(QIcon::fromTheme(QStringLiteral("edit-clear"), style()->standardIcon(QStyle::SP_LineEditClearButton)));
  m_clear->setAutoRaise(true);
  m_clear->setFixedSize(26, kFieldHeight);
  m_clear->setToolTip(QStringLiteral("Clear what is shown"));
  m_clear->setAccessibleName(QStringLiteral("Clear what is shown"));
  row->addWidget(m_clear);
  m_stop = new QPushButton(QStringLiteral("Stop"), this);
  m_stop->setToolTip(QStringLiteral("Stop the running command (Control-C). Press again to force it."));
  m_stop->setAccessibleName(QStringLiteral("Stop"));
  row->addWidget(m_stop);
  column->addLayout(row);
  m_tooLong = PlainText::label(QString::fromUtf8(kTooLong), this);
  m_tooLong->setWordWrap(true);
  m_tooLong->setContentsMargins(kPadding, 0, kPadding, kPadding);
  m_tooLong->hide();
  column->addWidget(m_tooLong);
  // The field keeps its width: the prompt grows only into what is left.
  row->setStretch(0, 0);

  connect(m_field, &QLineEdit::returnPressed, this, &TerminalView::submit);
  connect(m_field, &QLineEdit::textEdited, this, [this](const QString& text) {
    // A field at its limit has cut what was put in: take the edit back rather than run part of it.
    const bool cut = text.size() >= m_field->maxLength();
    if (cut) m_field->undo();
    if (cut && !m_tooLong->isVisible()) Announcer::say(this, m_tooLong->text());
    m_tooLong->setVisible(cut);
  });
  if (m_session) {
    connect(m_clear, &QToolButton::clicked, m_session, &TerminalSession::clear);
    connect(m_stop, &QPushButton::clicked, m_session, &TerminalSession::stop);
    connect(m_session, &TerminalSession::screenChanged, this, &TerminalView::screenChanged);
    connect(m_session, &TerminalSession::runningChanged, this, &TerminalView::followState);
    connect(m_session, &TerminalSession::hidesTypingChanged, this, &TerminalView::followState);
    connect(m_session, &TerminalSession::folderChanged, this, &TerminalView::showPrompt);
    connect(m_session, &QObject::destroyed, this, [this] { setEnabled(false); });
  }
  m_frame.setSingleShot(true);
  connect(&m_frame, &QTimer::timeout, this, &TerminalView::showScreen);
  m_saying.setSingleShot(true);
  connect(&m_saying, &QTimer::timeout, this, &TerminalView::sayOutput);
  setFocusProxy(m_field);
  restyle();
  showScreen();
  followState();
}

void TerminalView::restyle() {
  const QFont font = terminalFont(this->font());
  m_output->setFont(font);
  m_prompt->setFont(font);
  m_field->setFont(font);
  m_hint->setFont(Skinned::textFont(TextStyle::caption, this->font()));

  QPalette secondary = m_prompt->palette();
  secondary.setColor(QPalette::WindowText, Skinned::secondaryText(this));
  m_prompt->setPalette(secondary);
  m_hint->setPalette(secondary);
  // A quiet separator in light and dark skins alike.
  QPalette line = m_divider->palette();
  QColor lineColour = Skinned::secondaryText(this);
  lineColour.setAlphaF(0.35f);
  line.setColor(QPalette::WindowText, lineColour);
  m_divider->setPalette(line);

  // The text background of the skin's palette, half transparent over the window.
  auto* area = findChild<QFrame*>(QStringLiteral("terminalOutputArea"));
  QPalette areaPalette = area->palette();
  QColor base = palette().color(QPalette::Base);
  base.setAlphaF(0.5f);
  areaPalette.setColor(QPalette::Window, base);
  area->setPalette(areaPalette);
  QPalette text = m_output->palette();
  text.setColor(QPalette::Base, Qt::transparent);
  m_output->setPalette(text);
  m_field->setPalette(palette());
}

bool TerminalView::event(QEvent* event) {
  if (event->type() == Skinned::changeEventType() || event->type() == QEvent::PaletteChange ||
      event->type() == QEvent::FontChange) {
    const bool handled = QWidget::event(event);
    restyle();
    showPrompt();
    return handled;
  }
  return QWidget::event(event);
}

void TerminalView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  scrollToEnd();
  m_field->setFocus(Qt::OtherFocusReason);
}

void TerminalView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  showPrompt();
}

void TerminalView::screenChanged() {
  if (m_frame.isActive()) return;
  const qint64 since = m_sinceShown.isValid() ? m_sinceShown.elapsed() : kFrameMilliseconds;
  // A clear is the user's own doing: shown at once, like the first output after a pause.
  const bool cleared = m_session && m_session->screen().clearCount() != m_shownClears;
  if (cleared || since >= kFrameMilliseconds) showScreen();
  else m_frame.start(static_cast<int>(kFrameMilliseconds - since));
}

void TerminalView::showScreen() {
  m_frame.stop();
  const AccessibleFlow::Editing editing(m_output);
  static const TerminalText kEmpty;
  const TerminalText& screen = m_session ? m_session->screen() : kEmpty;
  const auto& lines = screen.lines();
  const uint64_t added = screen.finishedCount() - m_shownFinished;
  const bool sameScreen = m_shownAnything && screen.clearCount() == m_shownClears &&
                          screen.finishedCount() >= m_shownFinished;
  if (sameScreen && added <= lines.size()) {
    if (added > 0 || screen.currentLine() != m_shownCurrent) {
      // The last block was the current line: it becomes the first of the added lines, or
      // changes in place. Blocks above are untouched, so a selection there is kept, and the
      // document drops its oldest blocks itself.
      QString tail;
      for (size_t i = lines.size() - added; i < lines.size(); ++i) {
        tail += q(lines[i]);
        tail += QChar(u'\n');
      }
      keepUnsaid(lines, added);
      tail += q(screen.currentLine());
      QTextCursor last(m_output->document()->lastBlock());
      last.beginEditBlock();
      last.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
      last.insertText(tail);
      dropOldestLines(last, lines.size());
      last.endEditBlock();
    }
  } else {
    m_output->setPlainText(q(screen.text()));
    // More lines came than are kept: their end is what waits to be said.
    if (sameScreen) keepUnsaid(lines, lines.size());
    // What was there already is read where it is shown, not said.
    m_saidCurrent = q(screen.currentLine());
  }
  m_shownAnything = true;
  m_shownClears = screen.clearCount();
  m_shownFinished = screen.finishedCount();
  m_shownCurrent = screen.currentLine();
  const bool empty = screen.isEmpty();
  m_hint->setVisible(empty && !(m_session && m_session->isRunning()));
  m_clear->setEnabled(!empty);
  scrollToEnd();
  // Counted from the end, so a slow showing still leaves a frame's time to everything else.
  m_sinceShown.start();
  if (!m_unsaid.isEmpty() || !screen.currentLine().empty()) {
    if (!m_sinceSaid.isValid()) m_sinceSaid.start();
    // A pause of the output says it; a steady flow is said every few seconds.
    if (m_sinceSaid.elapsed() >= kSayEveryMilliseconds) sayOutput();
    else m_saying.start(kSayAfterQuietMilliseconds);
  }
}

void TerminalView::dropOldestLines(QTextCursor& cursor, size_t kept) {
  // Qt's own block limit walks the dropped lines one by one, laying each out first: in a
  // flood that was most of the time a frame took. Dropped here in one cut.
  const QTextDocument* document = m_output->document();
  const int excess = document->blockCount() - static_cast<int>(kept + 1);
  if (excess <= 0) return;
  cursor.setPosition(0);
  cursor.setPosition(document->findBlockByNumber(excess).position(), QTextCursor::KeepAnchor);
  cursor.removeSelectedText();
}

void TerminalView::keepUnsaid(const std::deque<std::string>& lines, size_t added) {
  // Only so much waits to be said; a flood is said by its end, the newest output.
  size_t first = lines.size();
  qsizetype length = 0;
  while (first > lines.size() - added && length < Announcer::kMaxCharacters) {
    --first;
    length += static_cast<qsizetype>(lines[first].size()) + 1;
  }
  for (size_t i = first; i < lines.size(); ++i) {
    m_unsaid += q(lines[i]);
    m_unsaid += QChar(u'\n');
  }
  if (m_unsaid.size() > Announcer::kMaxCharacters) m_unsaid = m_unsaid.right(Announcer::kMaxCharacters);
}

void TerminalView::sayOutput() {
  m_saying.stop();
  m_sinceSaid.start();
  QString said = m_unsaid;
  m_unsaid.clear();
  // A line still open (a question such as "Password:") is said once it has stayed a while.
  if (m_session) {
    const QString current = q(m_session->screen().currentLine());
    if (current != m_saidCurrent) said += current;
    m_saidCurrent = current;
  }
  // The end is kept where the text is too long to be said whole.
  if (said.size() > Announcer::kMaxCharacters) said = QChar(0x2026) + said.right(Announcer::kMaxCharacters - 1);
  m_lastSaid = said;
  Announcer::say(this, said);
}

void TerminalView::scrollToEnd() {
  QScrollBar* bar = m_output->verticalScrollBar();
  bar->setValue(bar->maximum());
}

void TerminalView::followState() {
  const bool running = m_session && m_session->isRunning();
  const bool hidden = m_session && m_session->hidesTyping();
  const bool wasHidden = m_field->echoMode() == QLineEdit::Password;
  // What was typed into a hidden line and never sent (the command stopped, or ended without
  // reading it) goes while the line is still hidden: it is never shown nor told.
  if (wasHidden && !hidden) m_field->clear();
  m_field->setEchoMode(hidden ? QLineEdit::Password : QLineEdit::Normal);
  if (wasHidden != hidden && QAccessible::isActive()) {
    // Screen readers keep the role they first read of a field and echo the keys typed unless
    // it is a password field: the line is told as a new field (a password one while the
    // command hides what is typed), and where it has the keyboard, as focused again.
    if (QAccessibleInterface* known = QAccessible::queryAccessibleInterface(m_field)) {
      QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(known));
    }
    if (m_field->hasFocus()) {
      QAccessibleEvent focused(m_field, QAccessible::Focus);
      QAccessible::updateAccessibility(&focused);
    }
  }
  m_field->setPlaceholderText(hidden    ? QStringLiteral("Hidden")
                              : running ? QStringLiteral("Type to answer the command")
                                        : QStringLiteral("Command"));
  m_clear->setVisible(!running);
  m_stop->setVisible(running);
  m_hint->setVisible(!running && (!m_session || m_session->screen().isEmpty()));
  showPrompt();
}

void TerminalView::showPrompt() {
  if (!m_session) return;
  const QString full = m_session->isRunning() ? QStringLiteral("\u203A") : q(m_session->folderAsShown()) + " $";
  // Grows to the full prompt only while the field keeps a useful width; a long folder
  // loses its beginning.
  const QFontMetrics metrics(m_prompt->font());
  const int wanted = metrics.horizontalAdvance(full) + 2;
  const int room = std::max(0, width() / 2);
  const int shown = std::min(wanted, room);
  m_prompt->setFixedWidth(shown);
  m_prompt->setText(metrics.elidedText(full, Qt::ElideLeft, shown));
  m_prompt->setToolTip(PlainText::tip(full));
}

void TerminalView::submit() {
  if (m_session) m_session->submit(m_field->text().toStdString());
  m_field->clear();
  m_recalled.reset();
  // "exit" ends the tab inside submit: the keyboard has gone on to what took its place.
  if (m_field->isVisible()) m_field->setFocus(Qt::OtherFocusReason);
}

bool TerminalView::recall(std::optional<size_t> index) {
  if (!m_session || m_session->isRunning()) return false;
  m_recalled = index;
  const auto& history = m_session->history();
  m_field->setText(index && *index < history.size() ? q(history[*index]) : QString());
  return true;
}

bool TerminalView::eventFilter(QObject* watched, QEvent* event) {
  if (watched != m_field || event->type() != QEvent::KeyPress || !m_session) return QWidget::eventFilter(watched, event);
  auto* key = static_cast<QKeyEvent*>(event);
  const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
  if (key->key() == Qt::Key_Up && modifiers == Qt::NoModifier) {
    return recall(m_session->earlier(m_recalled));
  }
  if (key->key() == Qt::Key_Down && modifiers == Qt::NoModifier) {
    const bool hasNext = m_recalled && *m_recalled + 1 < m_session->history().size();
    return recall(hasNext ? std::optional<size_t>(*m_recalled + 1) : std::nullopt);
  }
  // Control-C and Control-D go to a running command; otherwise the field has them.
  if (modifiers == Qt::ControlModifier && m_session->isRunning()) {
    if (key->key() == Qt::Key_C) {
      m_session->stop();
      return true;
    }
    if (key->key() == Qt::Key_D) {
      m_session->endInput();
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace tovik::terminal

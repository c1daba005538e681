/*
 * Builds one row of a busy mark, a text, a level bar and a button, then only refills and shows or
 * hides them. The strip starts hidden; show() reveals it with a line and hides it on nullopt,
 * where it returns before touching the children, so text() still gives the last line's text.
 */
#include "TovikKit/chat/VoiceStatusLine.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <cmath>

#include "TovikKit/chat/Bubble.h"
#include "TovikKit/looks/Announcer.h"
#include "TovikKit/looks/Skinned.h"

namespace tovik {

VoiceStatusLine::VoiceStatusLine(std::function<void()> press, QWidget* parent) : QWidget(parent) {
  setAccessibleName(QStringLiteral("Voice status"));
  setFont(Skinned::textFont(TextStyle::caption, font()));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(12, 6, 12, 6);
  row->setSpacing(8);
  m_busy = new QProgressBar(this);
  // An empty range makes Qt draw a moving busy mark, as there is no progress to measure.
  m_busy->setRange(0, 0);
  m_busy->setTextVisible(false);
  m_busy->setFixedSize(40, 8);
  m_busy->setAccessibleName(QStringLiteral("Transcribing"));
  row->addWidget(m_busy);
  m_text = new QLabel(this);
  m_text->setWordWrap(true);
  // Plain text keeps QLabel from reading a text that looks like markup as rich text.
  m_text->setTextFormat(Qt::PlainText);
  row->addWidget(m_text, 1);
  m_level = new QProgressBar(this);
  m_level->setRange(0, 1000);
  m_level->setTextVisible(false);
  m_level->setMaximumWidth(140);
  m_level->setFixedHeight(8);
  m_level->setAccessibleName(QStringLiteral("Microphone level"));
  row->addWidget(m_level);
  row->addStretch();
  m_button = new QPushButton(this);
  // Without this, Enter in a surrounding dialog could press the button.
  m_button->setAutoDefault(false);
  connect(m_button, &QPushButton::clicked, this, [press = std::move(press)] {
    if (press) press();
  });
  row->addWidget(m_button);
  QWidget::hide();
}

void VoiceStatusLine::show(const std::optional<ChatPanelModel::VoiceLine>& line) {
  setVisible(line.has_value());
  if (!line) return;
  const QString text = QString::fromStdString(line->text);
  // A new state of the voice is said once; the focus stays where the user is.
  if (text != m_text->text()) Announcer::say(this, text);
  m_text->setText(text);
  m_busy->setVisible(line->state == VoiceState::transcribing);
  m_level->setVisible(line->state == VoiceState::listening);
  // The level is clamped to 0 to 1 and scaled to the bar's 0 to 1000: 0.256 gives 256, 1.7 gives
  // 1000.
  m_level->setValue(static_cast<int>(std::lround(std::clamp(line->level, 0.0, 1.0) * 1000)));
  m_button->setVisible(!line->button.empty());
  m_button->setText(QString::fromStdString(line->button));
  Announcer::keepName(m_button, QString::fromStdString(line->buttonName));
}

QString VoiceStatusLine::text() const { return m_text->text(); }

void VoiceStatusLine::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), BubbleLook::primary(this, 0.04));
}

}  // namespace tovik

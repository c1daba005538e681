#include "TovikKit/memory_views/BriefClipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QTimer>

#include <utility>

namespace tovik {

BriefClipboard::BriefClipboard(std::chrono::milliseconds hold, QObject* parent) : QObject(parent), m_hold(hold) {}

void BriefClipboard::copy(const std::string& text) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (!clipboard) return;
  const QString ours = QString::fromStdString(text);
  clipboard->clear();
  // The hint clipboard managers (Klipper and the like) honour: a secret is kept out of their history.
  auto* data = new QMimeData();
  data->setText(ours);
  data->setData("x-kde-passwordManagerHint", QByteArrayLiteral("secret"));
  clipboard->setMimeData(data);
  const unsigned long copied = ++m_copies;
  m_last = ours;
  QTimer::singleShot(m_hold, this, [this, ours, copied] {
    // A later copy has a clearing of its own, a full hold after it.
    if (copied != m_copies) return;
    QClipboard* board = QGuiApplication::clipboard();
    if (!board || board->text() != ours) return;
    board->clear();
    emit cleared();
  });
}

void BriefClipboard::clearNow() {
  QClipboard* board = QGuiApplication::clipboard();
  if (m_last.isEmpty() || !board) return;
  const QString last = std::exchange(m_last, QString());
  if (board->text() == last) board->clear();
}

}  // namespace tovik

#include "TovikKit/memory_views/BriefClipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QTimer>

#include <utility>

namespace tovik {

namespace {

// Clears the clipboard when this program still holds `ours` there. Another program's
// clipboard is never read: reading it waits on that program, which may never answer, and
// takes in whatever it holds; what it holds is not ours to clear either.
bool clearIfOurs(const QString& ours) {
  QClipboard* board = QGuiApplication::clipboard();
  if (!board || ours.isEmpty() || !board->ownsClipboard()) return false;
  // Our own data, read without asking the window system.
  const QMimeData* data = board->mimeData();
  if (!data || data->text() != ours) return false;
  board->clear();
  return true;
}

}  // namespace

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
    // Whether cleared or taken over meanwhile, the copy is no longer ours to look for.
    m_last.clear();
    if (clearIfOurs(ours)) emit cleared();
  });
}

void BriefClipboard::clearNow() {
  const QString last = std::exchange(m_last, QString());
  (void)clearIfOurs(last);
}

}  // namespace tovik

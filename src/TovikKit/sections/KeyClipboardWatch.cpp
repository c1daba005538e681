#include "TovikKit/sections/KeyClipboardWatch.h"

#include <QClipboard>
#include <QMimeData>

#include "AssistantCore/Text.h"

namespace tovik {

KeyClipboardWatch::KeyClipboardWatch(QClipboard* clipboard, std::function<bool(const std::string&)> looksLikeKey,
                                     std::function<void(const std::string&)> onKey, std::function<void()> onEnd,
                                     Options options, QObject* parent)
    : QObject(parent),
      m_clipboard(clipboard),
      m_looksLikeKey(std::move(looksLikeKey)),
      m_onKey(std::move(onKey)),
      m_onEnd(std::move(onEnd)),
      m_longestKey(options.longestKey) {
  m_limit.setSingleShot(true);
  m_limit.setInterval(options.limit);
  connect(&m_limit, &QTimer::timeout, this, [this] {
    stop();
    if (m_onEnd) m_onEnd();
  });
}

KeyClipboardWatch::KeyClipboardWatch(QClipboard* clipboard, std::function<bool(const std::string&)> looksLikeKey,
                                     std::function<void(const std::string&)> onKey, std::function<void()> onEnd,
                                     QObject* parent)
    : KeyClipboardWatch(clipboard, std::move(looksLikeKey), std::move(onKey), std::move(onEnd), Options{}, parent) {}

void KeyClipboardWatch::start() {
  if (!m_clipboard) return;
  if (!m_watching) connect(m_clipboard, &QClipboard::dataChanged, this, &KeyClipboardWatch::copied);
  m_watching = true;
  m_limit.start();
}

void KeyClipboardWatch::stop() {
  m_limit.stop();
  if (m_watching && m_clipboard) disconnect(m_clipboard, nullptr, this, nullptr);
  m_watching = false;
}

void KeyClipboardWatch::copied() {
  if (!m_watching) return;
  // A picture or a whole document on the clipboard is no key: no conversion, no trimming.
  const QMimeData* mime = m_clipboard->mimeData();
  if (!mime || !mime->hasText()) return;
  const QString copied = mime->text();
  if (copied.size() > m_longestKey) return;
  const std::string text = text::trimWhitespace(copied.toStdString());
  if (!m_looksLikeKey || !m_looksLikeKey(text)) return;
  stop();
  if (m_onKey) m_onKey(text);
}

}  // namespace tovik

#include "TovikKit/sections/KeyClipboardWatch.h"

#include <QClipboard>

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
  ClipboardOffers::Reader reader = std::move(options.reader);
  if (!reader) {
    // A key's size and one more byte is all a copy needs to show: a document is no key.
    reader = [longest = static_cast<uint64_t>(m_longestKey)](std::stop_token stop) {
      platform::ClipboardOptions bounds;
      bounds.timeLimit = ClipboardOffers::kTimeLimit;
      return platform::readClipboardOffer(longest, bounds, std::move(stop));
    };
  }
  m_offers = new ClipboardOffers(this, std::move(reader));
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
  // Qt tells of a change without asking the owner for anything; the reading is the worker's.
  if (!m_watching) connect(m_clipboard, &QClipboard::dataChanged, this, &KeyClipboardWatch::copied);
  if (!m_watching) ++m_watch;
  m_watching = true;
  m_limit.start();
}

void KeyClipboardWatch::stop() {
  m_limit.stop();
  if (m_watching && m_clipboard) disconnect(m_clipboard, nullptr, this, nullptr);
  m_watching = false;
  m_again = false;
}

void KeyClipboardWatch::copied() {
  if (!m_watching) return;
  if (m_reading) {
    m_again = true;
    return;
  }
  m_reading = true;
  m_offers->read([this, watch = m_watch](const ClipboardOffers::Outcome& outcome) {
    m_reading = false;
    // A read begun in an earlier watch is dropped, but a change it held back is still read.
    if (watch == m_watch && m_watching) read(outcome);
    if (m_again && m_watching) {
      m_again = false;
      copied();
    }
  });
}

void KeyClipboardWatch::read(const ClipboardOffers::Outcome& outcome) {
  if (!outcome) {
    if (outcome.error() == platform::ClipboardFailure::noAnswer && onProblem) {
      m_told = true;
      onProblem(std::string(ClipboardOffers::kNoAnswer));
    }
    return;
  }
  // The owner answered: words about one that did not no longer hold.
  if (m_told && onProblem) {
    m_told = false;
    onProblem(std::nullopt);
  }
  // A picture, copied files or a whole document on the clipboard is no key: no trimming.
  if (!outcome->text || !outcome->uris.empty()) return;
  if (outcome->text->size() > static_cast<size_t>(m_longestKey)) return;
  const std::string text = text::trimWhitespace(*outcome->text);
  if (!m_looksLikeKey || !m_looksLikeKey(text)) return;
  stop();
  if (m_onKey) m_onKey(text);
}

}  // namespace tovik

/*
 * Answers from stored spans when the recorded path checks still give the same results, and
 * otherwise searches and stores anew. The lock is released during path checks and searches, so an
 * entry may change or vanish meanwhile and is looked up again each time the lock is retaken.
 */
#include "TovikKit/transcript/LinkSpanCache.h"

namespace tovik {

std::string LinkSpanCache::keyOf(std::string_view text, bool lookForTickets, const std::vector<std::string>& roots,
                                 std::string_view home) {
  // Key layout: "t" or "f", home, NUL, each root followed by NUL, then \1 and the text. The
  // separators keep roots "/a", "/b" apart from the single root "/a/b".
  std::string key(lookForTickets ? "t" : "f");
  key += home;
  key += '\0';
  for (const std::string& root : roots) {
    key += root;
    key += '\0';
  }
  key += '\1';
  key += text;
  return key;
}

std::vector<ChatLinks::LinkSpan> LinkSpanCache::linked(std::string_view text, bool lookForTickets,
                                                       const std::vector<std::string>& roots, std::string_view home,
                                                       const ChatLinks::ExistsTest& exists) {
  if (text.size() > kLongest) return ChatLinks::linked(text, lookForTickets, roots, home, exists);
  std::string key = keyOf(text, lookForTickets, roots, home);
  std::vector<std::pair<std::string, bool>> kept;
  {
    const std::lock_guard lock(m_mutex);
    if (const auto it = m_found.find(key); it != m_found.end()) {
      // With no recorded path checks the spans depend on the key alone, so they need no recheck.
      if (it->second.asked.empty()) return it->second.spans;
      kept = it->second.asked;
    }
  }
  // Kept links that went by the disk hold while it answers as it did.
  if (!kept.empty()) {
    bool same = true;
    for (const auto& [path, answer] : kept) {
      if ((exists && exists(path)) != answer) {
        same = false;
        break;
      }
    }
    if (same) {
      const std::lock_guard lock(m_mutex);
      // Another thread may have replaced the entry during the checks; equal records show that its
      // spans rest on the answers just confirmed.
      if (const auto it = m_found.find(key); it != m_found.end() && it->second.asked == kept) return it->second.spans;
    }
  }
  Found found;
  const ChatLinks::ExistsTest asking = [&exists, &found](const std::string& path) {
    const bool answer = exists && exists(path);
    found.asked.emplace_back(path, answer);
    return answer;
  };
  found.spans = ChatLinks::linked(text, lookForTickets, roots, home, asking);
  std::vector<ChatLinks::LinkSpan> spans = found.spans;
  const std::lock_guard lock(m_mutex);
  ++m_searches;
  // Replacing in place leaves the key, its byte count and its place in m_order unchanged, so a
  // renewed entry does not become younger.
  if (const auto it = m_found.find(key); it != m_found.end()) {
    it->second = std::move(found);
    return spans;
  }
  const size_t bytes = key.size();
  const auto [it, made] = m_found.emplace(std::move(key), std::move(found));
  // Map keys keep their address when the table rehashes, so the pointer holds until its entry is
  // erased.
  m_order.push_back(&it->first);
  m_bytes += bytes;
  while (!m_order.empty() && (m_found.size() > kTexts || m_bytes > kBytes)) {
    const std::string* oldest = m_order.front();
    m_order.pop_front();
    // The size is read before the erase, which destroys the key that `oldest` points to.
    m_bytes -= oldest->size();
    m_found.erase(*oldest);
  }
  return spans;
}

bool LinkSpanCache::holds(std::string_view text, bool lookForTickets, const std::vector<std::string>& roots,
                          std::string_view home) const {
  const std::string key = keyOf(text, lookForTickets, roots, home);
  const std::lock_guard lock(m_mutex);
  return m_found.contains(key);
}

size_t LinkSpanCache::searches() const {
  const std::lock_guard lock(m_mutex);
  return m_searches;
}

}  // namespace tovik

#pragma once
// LinkSpanCache: the links found in texts, kept by text, so that a message whose row is built
// again is not searched again, and so that texts can be searched off the main thread before
// their rows are built. What a search asked of the disk is kept with its links: they are
// given again only while every answer is still the same (asked again, which the shared path
// checks answer from memory). Keyed by the text, whether ticket keys count, the roots and the
// home folder. Holds at most kTexts texts and kBytes bytes of them, the oldest going first; a
// text over kLongest bytes is never kept.
//
// Thread-safe (one lock, never held while searching).

#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "TovikKit/transcript/ChatLinks.h"

namespace tovik {

class LinkSpanCache {
 public:
  static constexpr size_t kTexts = 8192;
  static constexpr size_t kBytes = 4 << 20;
  static constexpr size_t kLongest = 128 << 10;

  // As ChatLinks::linked, from what is kept when it still holds.
  std::vector<ChatLinks::LinkSpan> linked(std::string_view text, bool lookForTickets, const std::vector<std::string>& roots,
                                          std::string_view home, const ChatLinks::ExistsTest& exists);
  // Whether the links of the text are kept (whatever the disk says now).
  bool holds(std::string_view text, bool lookForTickets, const std::vector<std::string>& roots, std::string_view home) const;
  // How many texts were searched since it was made.
  size_t searches() const;

 private:
  struct Found {
    std::vector<ChatLinks::LinkSpan> spans;
    std::vector<std::pair<std::string, bool>> asked;
  };
  static std::string keyOf(std::string_view text, bool lookForTickets, const std::vector<std::string>& roots,
                           std::string_view home);

  mutable std::mutex m_mutex;
  std::unordered_map<std::string, Found> m_found;
  std::deque<const std::string*> m_order;  // the keys, oldest first
  size_t m_bytes = 0;
  size_t m_searches = 0;
};

}  // namespace tovik

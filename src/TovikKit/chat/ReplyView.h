#pragma once
// The content of an assistant's bubble: the reply's blocks (prose as linked text, code in a
// padded box of its own), the files it shows and the memory items it says it used, each of
// which opens in place. Built on every change from the whole text, reusing the blocks and
// parts whose source did not change; their views are kept as they are and are given only
// the pieces after those (a streamed piece costs the piece, not the reply so far). A reply
// longer than kShownBytes shows its start, with "Show All" opening the whole of it in a
// window: however long a reply grows, the row lays out, and the transcript scrolls over,
// only a bounded part.
//
// Main thread only.

#include <QWidget>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "TovikKit/transcript/ReplyContent.h"
#include "TovikKit/transcript/TranscriptItem.h"

class QVBoxLayout;

namespace tovik {

class LinkedTextView;
class TranscriptView;

class ReplyView : public QWidget {
  Q_OBJECT

 public:
  ReplyView(TranscriptView& view, QWidget* parent = nullptr);

  // A row shows at most this much of a reply.
  static constexpr size_t kShownBytes = 100'000;
  // The part of a reply's `text` a row shows: all of it when it fits, else its start cut
  // after a whole character.
  static std::string_view shownPart(std::string_view text);

  // Shows the reply; `done` is false while it streams. `force` redraws files and found
  // items even when the reply did not change (the memory or private items changed).
  // True when a text view reused for it is laid out at another width than it had.
  bool show(const TranscriptItem& item, bool done, bool force = false);
  // Whether it made views since this was last asked (new ones go last in the Tab order).
  bool takeMade() { return std::exchange(m_made, false); }

  // The width of its text when it wraps, once it is placed: the text views it makes are laid
  // out at it from the first.
  void setWidthHint(int width) { m_widthHint = width; }

  // The text views of the blocks, in order.
  std::vector<LinkedTextView*> textViews() const;

  // Shows the pieces in the prose or code fonts and colours of this skin.
  // With `after`, the pieces follow the first `after` the view shows.
  static void style(LinkedTextView& text, std::vector<ReplyContent::Piece> pieces, bool code, TranscriptView& view,
                    size_t after = 0);

 private:
  // Looks the memory items the reply used up off the main thread, then shows them.
  void showFound(const std::string& replyID);
  void showFound(const std::string& replyID, const std::vector<MemoryItem>& items);

  TranscriptView& m_view;
  QVBoxLayout* m_column;
  std::vector<QWidget*> m_blockViews;
  std::vector<ReplyContent::Block::Kind> m_blockKinds;
  QWidget* m_files = nullptr;
  // The note and Show All of a reply shown cut; null while the reply fits.
  QWidget* m_more = nullptr;
  std::string m_itemID;
  QWidget* m_found = nullptr;
  // What was shown last; the blocks are their text views'.
  std::vector<ReplyFiles::Shown> m_shownFiles;
  std::vector<std::string> m_used;
  ReplyContent::BuiltBlocks m_built;  // reused while the reply streams
  std::string m_foundState;
  // Counts the look-ups of the found items; only the answer to the latest is shown.
  uint64_t m_foundAsk = 0;
  bool m_shown = false;
  bool m_made = false;
  int m_widthHint = 0;
};

}  // namespace tovik

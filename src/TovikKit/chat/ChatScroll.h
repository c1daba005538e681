#pragma once
// Following the latest message: while the user reads the end of the transcript the view
// follows new content; once they scroll up it stays put, notes that something new arrived
// below and offers a button back to the end. A plain value with its three rules; the
// transcript view applies them and scrolls when a rule says so. Safe from any thread.

#include <optional>

namespace tovik {

// Where the transcript's content lies in its visible area (y grows downwards, 0 is the
// visible area's top edge).
struct ChatExtent {
  double top = 0;
  double bottom = 0;
  bool operator==(const ChatExtent&) const = default;

  // Combines reports: a later report replaces the current one, except top 0 and bottom 0.
  static ChatExtent combined(const ChatExtent& current, const ChatExtent& later);
};

struct ChatScroll {
  bool atBottom = true;
  bool unseen = false;
  std::optional<double> lastTop;
  // The user scrolled up by hand (wheel, keys, the scroll bar): however near the end they
  // stopped, new content no longer pulls the view back until they reach the very end again or
  // ask for the jump.
  bool leftByHand = false;
  bool operator==(const ChatScroll&) const = default;

  // A new extent report with the visible area `viewport` points high; returns whether to
  // scroll to the end. Nothing changes before the viewport is measured.
  bool extentChanged(const ChatExtent& extent, double viewport);
  // The chat's items changed; returns whether to scroll to the end.
  bool itemsChanged();
  // A jump to the end was asked for (the button, a sent message).
  void jump();
  // The user moved the view by hand: `up` when towards older content, `atEnd` when it now
  // shows the very end.
  void movedByHand(bool up, bool atEnd);
};

}  // namespace tovik

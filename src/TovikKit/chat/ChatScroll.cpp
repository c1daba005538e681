/*
 * Turns layout reports, item changes and hand scrolling into a yes or no on scrolling to the end,
 * with atBottom carried from one call to the next.
 */
#include "TovikKit/chat/ChatScroll.h"

namespace tovik {

ChatExtent ChatExtent::combined(const ChatExtent& current, const ChatExtent& later) {
  return later == ChatExtent{} ? current : later;
}

bool ChatScroll::extentChanged(const ChatExtent& extent, double viewport) {
  if (viewport <= 0) return false;
  // A top that grows by over 0.5, say from -500 to -480, means the view moved towards older
  // content, which ends following unless the end is within 60.
  const bool steady = !lastTop || extent.top <= *lastTop + 0.5;
  lastTop = extent.top;
  if (leftByHand) {
    if (extent.bottom > viewport + 1) {
      atBottom = false;
      return false;
    }
    // Back within 1 of the end, so the check below sets atBottom again.
    leftByHand = false;
  }
  if (extent.bottom <= viewport + 60) {
    atBottom = true;
    unseen = false;
    return steady && extent.bottom > viewport + 1;
  }
  if (steady) return atBottom;
  atBottom = false;
  return false;
}

bool ChatScroll::itemsChanged() {
  if (atBottom) return true;
  unseen = true;
  return false;
}

void ChatScroll::jump() {
  atBottom = true;
  unseen = false;
  leftByHand = false;
}

void ChatScroll::movedByHand(bool up, bool atEnd) {
  if (atEnd) {
    jump();
  } else if (up) {
    // A downward move short of the end changes nothing.
    atBottom = false;
    leftByHand = true;
  }
}

}  // namespace tovik

#pragma once
// A file shown under a reply: a chip that opens it large (a named capsule, or the picture
// itself for a kept picture), the card of a whole memory item, and the drawing of one shown
// file of a reply. Pictures and PDFs on disk are shown only from inside
// the home folder or a project (real location, links resolved), and checked again on click.
// A kept file of a private item is neither copied nor shown while private items are closed.
//
// Main thread only.

#include <QWidget>
#include <functional>

#include "AssistantCore/Attachment.h"
#include "MemoryKit/MemoryItem.h"
#include "TovikKit/transcript/ReplyFiles.h"

namespace tovik {

class TranscriptView;

// Every chip made here is 220 across at most and has no remove button.
inline constexpr double kShownFileSide = 220;

namespace ShownFile {

// The widget for one shown file of a reply; null when there is nothing to show. A kept file
// or memory item is a plain placeholder until its item is looked up off the main thread, then
// what it shows, or hidden when there is nothing.
QWidget* make(const ReplyFiles::Shown& shown, TranscriptView& view, QWidget* parent);

// The card of a memory item already at hand (the placeholder of a private one while private
// items are closed).
QWidget* itemCard(const MemoryItem& item, TranscriptView& view, QWidget* parent);

// The placeholder of a private item while private items are closed; its "Show" asks the
// owner through `show` (no button without it).
QWidget* privateShut(const MemoryItem& item, QWidget* parent, std::function<void()> show = {});

}  // namespace ShownFile

}  // namespace tovik

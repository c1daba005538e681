#pragma once
// A file shown under a reply: a chip that opens it large (a named capsule, or the picture
// itself for a kept picture), the card of a whole memory item, and the drawing of one shown
// file of a reply. Pictures and PDFs on disk are shown only from inside
// the home folder or a project (real location, links resolved), and checked again on click.
// A kept file of a private item is neither copied nor shown while private items are closed.
//
// Main thread only.

#include <QPointer>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "AssistantCore/Attachment.h"
#include "MemoryKit/MemoryItem.h"
#include "TovikKit/transcript/ReplyFiles.h"

namespace tovik {

class Memories;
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

// Asks for the preview copy of a kept file of an assistant's item, then runs `done` on the main
// thread with it (none when it could not be made); see TranscriptParts::keptCopy.
using KeptCopy = std::function<void(const std::string& item, const std::string& file, const std::string& assistant,
                                    std::function<void(std::optional<Attachment>)> done)>;

// Makes that copy in `folder` on a thread of its own (decrypting and an fsync), so quitting never
// waits on it; `done` is told nothing when `context` went first.
void copyOffMain(std::shared_ptr<Memories> memories, std::filesystem::path folder, const std::string& item,
                 const std::string& file, const std::string& assistant, QPointer<QObject> context,
                 std::function<void(std::optional<Attachment>)> done);

// One kept file of a shown item: its name until its copy, asked through `copy`, lands, then its
// chip (`side` across at most, a click runs `open`); nothing when no copy could be made. A copy
// that lands after the slot went is not shown; a private item's copy that lands once private
// items closed (`privateOpen` says no) or after `context` went is removed, never shown.
QWidget* keptFile(const MemoryItem& item, const MemoryItem::File& file, double side, const KeptCopy& copy,
                  QPointer<QObject> context, std::function<bool()> privateOpen,
                  std::function<void(const Attachment&)> open, QWidget* parent);

}  // namespace ShownFile

}  // namespace tovik

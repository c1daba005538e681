/*
 * Builds the wording for a proposed file change from an EditPreview. The counts need a full
 * comparison of both texts, which summary makes; body and barDetail take its finished string as an
 * argument and so stay cheap to call.
 */
#include "TovikKit/projects/ChangeNotice.h"

#include "AssistantCore/OutsideText.h"
#include "TovikKit/projects/ChangeDiff.h"

namespace tovik::ChangeNotice {

namespace {

constexpr std::string_view kSeparator = " \u00B7 ";

// The path is the model's: shown as it is held, on one line.
std::string place(const EditPreview& preview) {
  // Project and path are joined first, so both parts go through visibleControls together.
  return text::visibleControls(preview.project + "/" + preview.path, false);
}

}  // namespace

std::string summary(const EditPreview& preview, std::stop_token stop) {
  // Only the comparison's lines are passed on to be counted; `stop` is handed down to the
  // comparison itself.
  return ChangeDiff::summary(ChangeDiff::compare(preview.oldText, preview.newText, std::move(stop)).lines);
}

std::string title(std::string_view cleanName) { return std::string(cleanName) + " wants to change a file"; }

std::string body(const EditPreview& preview, const std::string& summary) {
  std::string out = preview.isNew ? "New file " : "";
  out += place(preview);
  out += kSeparator;
  out += summary + ". Click to review.";
  return out;
}

std::string barDetail(const EditPreview& preview, const std::optional<std::string>& summary) {
  std::string out = place(preview);
  if (!preview.isNew) out += std::string(kSeparator) + "line " + std::to_string(preview.line);
  if (summary) out += std::string(kSeparator) + *summary;
  return out;
}

}  // namespace tovik::ChangeNotice

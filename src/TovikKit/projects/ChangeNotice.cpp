#include "TovikKit/projects/ChangeNotice.h"

#include "TovikKit/projects/ChangeDiff.h"

namespace tovik::ChangeNotice {

namespace {

constexpr std::string_view kSeparator = " \u00B7 ";

std::string proposalSummary(const EditPreview& preview) {
  return ChangeDiff::summary(ChangeDiff::lines(preview.oldText, preview.newText));
}

}  // namespace

std::string title(std::string_view cleanName) { return std::string(cleanName) + " wants to change a file"; }

std::string body(const EditPreview& preview) {
  std::string out = preview.isNew ? "New file " : "";
  out += preview.project + "/" + preview.path;
  out += kSeparator;
  out += proposalSummary(preview) + ". Click to review.";
  return out;
}

std::string barDetail(const EditPreview& preview) {
  std::string out = preview.project + "/" + preview.path;
  if (!preview.isNew) out += std::string(kSeparator) + "line " + std::to_string(preview.line);
  out += kSeparator;
  out += proposalSummary(preview);
  return out;
}

}  // namespace tovik::ChangeNotice

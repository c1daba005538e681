/*
 * Tries a file's bytes as a picture, then as a PDF, then as plain text, and the first kind that
 * fits decides what is kept. Each result carries the bytes, the shown name, the media type and a
 * text cut to `textLimit`; for a picture that text is the words recognised in it. Bytes that are
 * too large, refused as a PDF or of none of these kinds give a ChatFileProblem.
 */
#include "Intake/MemoryIntake.h"

#include <chrono>
#include <vector>

#include "AssistantCore/OutsideText.h"
#include "AssistantCore/Text.h"
#include "Intake/ChatFiles.h"
#include "Intake/IntakeDetail.h"
#include "PictureModule/PictureReading.h"

namespace tovik {

std::string MemoryIntake::wordsInPicture(std::string_view data, std::stop_token stop) {
  // Decoded and recognised by the picture helper, within one deadline for both; the picture
  // as stored (no orientation applied), scaled to the pixel budget.
  auto lines = picture::words(
      data,
      {.mostPixels = wordsPixels, .mostSourcePixels = ChatFiles::mostPixels, .time = wordsDeadline},
      std::move(stop));
  // A picture whose words can't be read gives empty text, and file() still keeps the picture.
  if (!lines) return {};
  std::vector<std::string> kept;
  for (const std::string& line : *lines) {
    std::string text = text::trimWhitespace(line);
    if (!text.empty()) kept.push_back(std::move(text));
  }
  return intake_detail::firstCharacters(text::join(kept, "\n"), textLimit);
}

std::expected<Memories::NewFile, ChatFileProblem> MemoryIntake::file(std::string_view data, std::string_view given,
                                                                     std::stop_token stop) {
  // The name as it is shown and handed to the model, made once, as for a chat's files.
  const std::string shownName = text::visibleControls(given, false);
  // A view into `shownName`, which therefore must stay alive until the return.
  const std::string_view name = shownName;
  using Kind = MemoryItem::File::Kind;
  if (static_cast<int64_t>(data.size()) > ChatFiles::sizeLimit) {
    return std::unexpected(ChatFileProblem::tooBig(name));
  }
  if (auto picture = ChatFiles::picture(data, true)) {
    // picture->data can be moved out because the words are read from `data`, the bytes as given.
    return Memories::NewFile{std::move(picture->data), std::string(name), picture->mediaType, Kind::image,
                             wordsInPicture(data, stop), std::nullopt};
  }
  auto pdf = intake_detail::readPDF(data, stop);
  // notPDF lets the bytes go on to the plain text test; the other refusals end here.
  if (!pdf && pdf.error() != intake_detail::PDFRefusal::notPDF) {
    return std::unexpected(intake_detail::refusal(pdf.error(), name));
  }
  if (pdf) {
    return Memories::NewFile{std::string(data), std::string(name), "application/pdf", Kind::pdf,
                             intake_detail::firstCharacters(pdf->text, textLimit), std::nullopt};
  }
  if (intake_detail::isPlainText(data)) {
    return Memories::NewFile{std::string(data), std::string(name), "text/plain", Kind::text,
                             intake_detail::firstCharacters(data, textLimit), std::nullopt};
  }
  return std::unexpected(ChatFileProblem::unreadable(name));
}

}  // namespace tovik

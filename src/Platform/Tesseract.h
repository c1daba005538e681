#pragma once
// Tesseract's C functions, from a library opened on first use: recognition is one feature
// among many, and libtesseract with what it needs (Leptonica, OpenMP, curl, libarchive) is
// too heavy to load at every start. Screen text and the memory intake share this table.

#include <memory>
#include <optional>
#include <string>

#include <tesseract/capi.h>

#include "AssistantCore/LazyLibrary.h"

namespace tovik::platform {

struct TesseractFunctions {
  decltype(&TessBaseAPICreate) create;
  decltype(&TessBaseAPIDelete) destroy;
  decltype(&TessBaseAPIInit2) init;
  decltype(&TessBaseAPIEnd) end;
  decltype(&TessBaseAPISetVariable) setVariable;
  decltype(&TessBaseAPISetImage) setImage;
  decltype(&TessBaseAPISetSourceResolution) setSourceResolution;
  decltype(&TessBaseAPIRecognize) recognize;
  decltype(&TessBaseAPIGetIterator) iterator;
  decltype(&TessResultIteratorDelete) deleteIterator;
  decltype(&TessResultIteratorNext) next;
  decltype(&TessResultIteratorGetUTF8Text) text;
  decltype(&TessResultIteratorGetPageIterator) pageIterator;
  decltype(&TessPageIteratorBoundingBox) boundingBox;
  decltype(&TessDeleteText) deleteText;
  decltype(&TessMonitorCreate) createMonitor;
  decltype(&TessMonitorDelete) deleteMonitor;
  decltype(&TessMonitorSetDeadlineMSecs) setDeadline;
  decltype(&TessMonitorSetCancelFunc) setCancel;
  decltype(&TessMonitorSetCancelThis) setCancelThis;
  // OpenMP's, from the runtime libtesseract runs on; null when that lacks it.
  void (*setDynamicThreads)(int) = nullptr;
};

struct TesseractEnd {
  const TesseractFunctions* functions;
  void operator()(TessBaseAPI* api) const {
    functions->end(api);
    functions->destroy(api);
  }
};
using TesseractHandle = std::unique_ptr<TessBaseAPI, TesseractEnd>;

// A recogniser with English loaded, the most accurate engine its data offers and no debug
// output; null when it can't be made or English is missing. OpenMP teams of the calling
// thread are made dynamic: Tesseract's workers spin while they wait, which on a busy machine
// multiplies the time many times over.
TesseractHandle englishRecognizer(const TesseractFunctions& functions);

// The functions resolved from `tesseract` and `openmp`; none when the first or one of its
// functions is missing (said by `tesseract.failure()`).
std::optional<TesseractFunctions> resolveTesseract(LazyLibrary& tesseract, LazyLibrary& openmp);

// The process's table, resolved at the first call (on any thread); null when Tesseract can't
// be loaded, with the reason in `why` when given.
const TesseractFunctions* tesseract(std::string* why = nullptr);

}  // namespace tovik::platform

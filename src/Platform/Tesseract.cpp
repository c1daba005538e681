#include "Platform/Tesseract.h"

namespace tovik::platform {

std::optional<TesseractFunctions> resolveTesseract(LazyLibrary& tesseract, LazyLibrary& openmp) {
  TesseractFunctions t;
  if (!tesseract.resolve(t.create, "TessBaseAPICreate") || !tesseract.resolve(t.destroy, "TessBaseAPIDelete") ||
      !tesseract.resolve(t.init, "TessBaseAPIInit2") || !tesseract.resolve(t.end, "TessBaseAPIEnd") ||
      !tesseract.resolve(t.setVariable, "TessBaseAPISetVariable") ||
      !tesseract.resolve(t.setImage, "TessBaseAPISetImage") ||
      !tesseract.resolve(t.setSourceResolution, "TessBaseAPISetSourceResolution") ||
      !tesseract.resolve(t.recognize, "TessBaseAPIRecognize") ||
      !tesseract.resolve(t.iterator, "TessBaseAPIGetIterator") ||
      !tesseract.resolve(t.deleteIterator, "TessResultIteratorDelete") ||
      !tesseract.resolve(t.next, "TessResultIteratorNext") ||
      !tesseract.resolve(t.text, "TessResultIteratorGetUTF8Text") ||
      !tesseract.resolve(t.pageIterator, "TessResultIteratorGetPageIterator") ||
      !tesseract.resolve(t.boundingBox, "TessPageIteratorBoundingBox") ||
      !tesseract.resolve(t.deleteText, "TessDeleteText") || !tesseract.resolve(t.createMonitor, "TessMonitorCreate") ||
      !tesseract.resolve(t.deleteMonitor, "TessMonitorDelete") ||
      !tesseract.resolve(t.setDeadline, "TessMonitorSetDeadlineMSecs")) {
    return std::nullopt;
  }
  // libtesseract has already brought the runtime in; this only finds it. Recognition works
  // without the setting, only slower on a busy machine.
  openmp.resolve(t.setDynamicThreads, "omp_set_dynamic");
  return t;
}

TesseractHandle englishRecognizer(const TesseractFunctions& f) {
  TesseractHandle api(f.create(), TesseractEnd{&f});
  if (!api || f.init(api.get(), nullptr, "eng", tesseract::OEM_DEFAULT) != 0) return nullptr;
  f.setVariable(api.get(), "debug_file", "/dev/null");
  if (f.setDynamicThreads) f.setDynamicThreads(1);
  return api;
}

const TesseractFunctions* tesseract(std::string* why) {
  static LazyLibrary library({"libtesseract.so.5"});
  static const std::optional<TesseractFunctions> table = [] {
    static LazyLibrary openmp({"libgomp.so.1"});
    return resolveTesseract(library, openmp);
  }();
  if (!table && why) *why = library.failure();
  return table ? &*table : nullptr;
}

}  // namespace tovik::platform

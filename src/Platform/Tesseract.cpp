#include "Platform/Tesseract.h"

namespace tovik::platform {

std::optional<TesseractFunctions> resolveTesseract(LazyLibrary& tesseract, LazyLibrary& openmp) {
  TesseractFunctions t;
  if (!tesseract.resolveAll(
          t.create, "TessBaseAPICreate", t.destroy, "TessBaseAPIDelete", t.init, "TessBaseAPIInit2", t.end,
          "TessBaseAPIEnd", t.setVariable, "TessBaseAPISetVariable", t.setImage, "TessBaseAPISetImage",
          t.setSourceResolution, "TessBaseAPISetSourceResolution", t.recognize, "TessBaseAPIRecognize", t.iterator,
          "TessBaseAPIGetIterator", t.deleteIterator, "TessResultIteratorDelete", t.next, "TessResultIteratorNext",
          t.text, "TessResultIteratorGetUTF8Text", t.pageIterator, "TessResultIteratorGetPageIterator",
          t.boundingBox, "TessPageIteratorBoundingBox", t.deleteText, "TessDeleteText", t.createMonitor,
          "TessMonitorCreate", t.deleteMonitor, "TessMonitorDelete", t.setDeadline, "TessMonitorSetDeadlineMSecs", t.setCancel, "TessMonitorSetCancelFunc", t.setCancelThis,
          "TessMonitorSetCancelThis")) {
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
  // Never destroyed: a capture being kept may still read a picture's words when the program quits.
  static auto& library = *new LazyLibrary({"libtesseract.so.5"});
  static const std::optional<TesseractFunctions> table = [] {
    static auto& openmp = *new LazyLibrary({"libgomp.so.1"});
    return resolveTesseract(library, openmp);
  }();
  if (!table && why) *why = library.failure();
  return table ? &*table : nullptr;
}

}  // namespace tovik::platform

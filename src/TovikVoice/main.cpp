/*
 * Takes the expected library digest from KokoroStore and an optional request limit from the
 * environment, then hands control to runVoiceHelper, whose result becomes the exit status.
 */
#include <cstdlib>

#include "KokoroVoice/KokoroStore.h"
#include "TovikVoice/VoiceHelper.h"

int main(int argc, char** argv) {
  tovik::VoiceHelperOptions options;
  options.runtimeSHA256 = std::string(tovik::KokoroStore::runtimeSHA256());
  if (const char* limit = std::getenv("TOVIK_VOICE_REQUEST_LIMIT")) {
    char* end = nullptr;
    const double seconds = std::strtod(limit, &end);
    // Text that is empty or only partly a number, such as "5s", keeps the default limit; "0" turns
    // the limit off.
    if (end != limit && *end == '\0') options.requestLimit = std::chrono::duration<double>(seconds);
  }
  return tovik::runVoiceHelper(argc, argv, options);
}

/*
 * Resolves the module's two entry points and ties the made devices to the module's own destroy
 * function.
 */
#include "TovikKit/voice/audio_module/AudioModule.h"

#include "AssistantCore/LazyLibrary.h"

namespace tovik::audio {

DevicesPtr devicesFrom(LazyLibrary& library, std::string& failure) {
  decltype(&tovik_audio_create_devices) create = nullptr;
  decltype(&tovik_audio_destroy_devices) destroy = nullptr;
  if (!library.resolveAll(create, "tovik_audio_create_devices", destroy, "tovik_audio_destroy_devices")) {
    const std::string why = library.failure();
    failure = "sound support could not be loaded" + (why.empty() ? std::string() : ": " + why);
    // A unique_ptr skips its deleter when it holds null, so destroy may be unresolved here.
    return {nullptr, destroy};
  }
  std::string why;
  tovik::audio::Devices* devices = create(&why);
  if (!devices) failure = why;
  return {devices, destroy};
}

DevicesPtr systemDevices(std::string& failure) {
  // Opened on first use: Qt Multimedia and the sound server's libraries come with it.
  static LazyLibrary module(LazyLibrary::moduleFiles("libtovik-audio.so", TOVIK_AUDIO_MODULE));
  // The library is static, so later calls reuse it; each call makes new devices.
  return devicesFrom(module, failure);
}

}  // namespace tovik::audio

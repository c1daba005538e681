#pragma once
// The program's side of libtovik-audio.so: opened through LazyLibrary at the first call, never
// at launch. A missing module (or entry point) is a failure with its reason, which the
// microphone and the player report through their usual paths.

#include <functional>
#include <memory>
#include <string>

#include "TovikKit/voice/audio_module/AudioDevices.h"

namespace tovik {
class LazyLibrary;
}

namespace tovik::audio {

// Devices made by the module; destroyed through it.
using DevicesPtr = std::unique_ptr<Devices, void (*)(Devices*)>;

// Makes the module's devices on the calling thread; null with `failure` set when the module
// cannot be opened or the sound server does not answer within a few seconds.
using DevicesOpener = std::function<DevicesPtr(std::string& failure)>;

// From the module beside the program (or installed, or in the build tree).
DevicesPtr systemDevices(std::string& failure);
// From the module `library` opens.
DevicesPtr devicesFrom(LazyLibrary& library, std::string& failure);

}  // namespace tovik::audio

#include "TovikKit/voice/VoicePermissions.h"

#include <string>

#include "TovikKit/voice/audio_module/AudioModule.h"

namespace tovik::VoicePermissions {

void requestAtLaunch(bool includeSpeechRecognition) { (void)includeSpeechRecognition; }

MicrophoneAccess microphoneAccess() {
  // Without the sound module no input can be opened, as without a device.
  std::string failure;
  const audio::DevicesPtr devices = audio::systemDevices(failure);
  return devices && devices->hasInput() ? MicrophoneAccess::available : MicrophoneAccess::noInputDevice;
}

}  // namespace tovik::VoicePermissions

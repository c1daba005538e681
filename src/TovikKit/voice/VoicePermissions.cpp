#include "TovikKit/voice/VoicePermissions.h"

#include <QAudioDevice>
#include <QMediaDevices>

namespace tovik::VoicePermissions {

void requestAtLaunch(bool includeSpeechRecognition) { (void)includeSpeechRecognition; }

MicrophoneAccess microphoneAccess() {
  return QMediaDevices::audioInputs().isEmpty() ? MicrophoneAccess::noInputDevice : MicrophoneAccess::available;
}

}  // namespace tovik::VoicePermissions

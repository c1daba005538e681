#pragma once
// A sound server of the test's own: PulseAudio with a null sink "speakers" (what the program
// plays can be recorded from its monitor) and a pipe source "mic" (what is written into its
// FIFO is what the microphone hears). Made once per test program, before anything opens
// audio: it points XDG_RUNTIME_DIR at a fresh private folder. Stops the daemon and any
// speech-dispatcher started under that folder when destroyed.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace tovik::test {

class SoundServer {
 public:
  SoundServer();
  ~SoundServer();
  SoundServer(const SoundServer&) = delete;
  SoundServer& operator=(const SoundServer&) = delete;

  bool ready() const { return m_ready; }
  const std::filesystem::path& folder() const { return m_folder; }

  // 16 kHz mono signed 16-bit samples of the sentence in flite's "slt" voice, with half a
  // second of silence on each side.
  std::vector<int16_t> spoken(const std::string& sentence) const;
  // Writes the samples into the microphone, paced in real time; returns when done.
  void sayIntoMicrophone(const std::vector<int16_t>& samples) const;

  // Records the speakers (16 kHz mono) until `stopRecording`.
  void startRecording();
  // Waits until the recording holds `length` of sound, at most `limit`; false if it never did.
  bool waitForRecorded(std::chrono::milliseconds length, std::chrono::milliseconds limit);
  // Waits until the recording holds a sample louder than `peak` (0 to 1), at most `limit`;
  // false if it never did.
  bool waitForLoud(double peak, std::chrono::milliseconds limit);
  std::vector<int16_t> stopRecording();

  // The PulseAudio daemon's process id (a test may stop it to hang the sound output).
  pid_t daemon() const { return m_daemon; }

  // Takes the microphone's source off the server (unloads its module), as when a headset is
  // unplugged; `restoreMicrophone` loads it again as the default input. Whether it worked.
  bool removeMicrophone();
  bool restoreMicrophone();

  // How many streams play to the server now (`pactl list short sink-inputs`), or -1.
  int playingStreams() const;

 private:
  std::filesystem::path m_folder;
  pid_t m_daemon = -1;
  pid_t m_recorder = -1;
  bool m_ready = false;
};

// Runs a program with arguments (no shell) and returns its exit status, or -1.
int runProgram(const std::vector<std::string>& arguments);
// The loudest absolute sample, 0 to 1.
double peakOf(const std::vector<int16_t>& samples);

}  // namespace tovik::test

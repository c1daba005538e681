#pragma once
// The desktop's sound devices behind an interface of our own: the Qt Multimedia code lives in
// a module (libtovik-audio.so) that the program opens at the first recording, sound or
// microphone check, so a launch neither loads Qt Multimedia, PulseAudio and the codecs nor
// keeps their pages. Both sides include this header; it holds no Qt type.
//
// Every object made here lives on the thread that made it (it holds Qt objects with that
// affinity): use and destroy it there, and have that thread run a Qt event loop for the
// callbacks, which are called on it.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tovik::audio {

enum class SampleFormat { uint8, int16, int32, float32 };

struct Format {
  int rate = 0;
  int channels = 0;
  SampleFormat sample = SampleFormat::float32;
};

// A recording from the default input, running from its opening to its destruction.
class Capture {
 public:
  virtual ~Capture() = default;
  // What the bytes hold: the format asked for, or the device's own when it refused that.
  [[nodiscard]] virtual Format format() const = 0;
  // The bytes captured since the last call.
  virtual std::vector<std::byte> read() = 0;
};

// What an output plays: the output pulls from it as it needs.
class PlaybackSource {
 public:
  [[nodiscard]] virtual size_t available() const = 0;
  // Copies at most `size` bytes to `to`; returns how many.
  virtual size_t read(std::byte* to, size_t size) = 0;

 protected:
  ~PlaybackSource() = default;
};

// A sound output open on the default output device until its destruction.
class Playback {
 public:
  virtual ~Playback() = default;
  // The output's buffer, whose bytes are pulled but not heard yet.
  [[nodiscard]] virtual size_t bufferBytes() const = 0;
  [[nodiscard]] virtual std::string deviceID() const = 0;
  // The source has bytes again after it ran dry: an output that stopped pulling then
  // pulls again.
  virtual void resume() = 0;
};

class Devices {
 public:
  virtual ~Devices() = default;

  // Whether the desktop has an input device at all.
  virtual bool hasInput() = 0;
  // Records the default input in `wanted`, or in the device's preferred format when it
  // refuses that. `arrived` is called whenever bytes have come; `gone` once, when the input
  // goes away while recording (removed, or its stream ended by the server). Null with
  // `error` set when there is no input, no usable format, or the device cannot be opened.
  virtual std::unique_ptr<Capture> openCapture(Format wanted, std::function<void()> arrived, std::function<void()> gone,
                                               std::string& error) = 0;

  // Plays `source` on the default output in exactly `format`, with a buffer of about
  // `bufferBytes`. Null with `error` set when there is no output or it refuses the format.
  // `source` must outlive the playback.
  virtual std::unique_ptr<Playback> openPlayback(Format format, size_t bufferBytes, PlaybackSource& source,
                                                 std::string& error) = 0;
  // The default output's id; empty without one.
  virtual std::string defaultOutputID() = 0;
  // From now on calls `changed` when the outputs change (one device went, another came, a new
  // default). Calling it again replaces `changed`.
  virtual void watchOutputs(std::function<void()> changed) = 0;
};

}  // namespace tovik::audio

// The module's entry points (looked up by these names).
extern "C" {
// Null, with `error` set, when the sound server does not complete a connection within a few
// seconds: then nothing of Qt Multimedia has touched it.
__attribute__((visibility("default"))) tovik::audio::Devices* tovik_audio_create_devices(std::string* error);
__attribute__((visibility("default"))) void tovik_audio_destroy_devices(tovik::audio::Devices* devices);
}

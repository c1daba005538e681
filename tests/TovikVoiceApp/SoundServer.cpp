#include "SoundServer.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>

extern char** environ;

namespace tovik::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

pid_t spawn(const std::vector<std::string>& arguments, const std::string& output = {}, const std::string& errors = {}) {
  std::vector<std::string> args = arguments;
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output.empty() ? "/dev/null" : output.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, errors.empty() ? "/dev/null" : errors.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0].c_str(), &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

void end(pid_t pid, int signal) {
  if (pid <= 0) return;
  ::kill(pid, signal);
  int status;
  ::waitpid(pid, &status, 0);
}

std::vector<int16_t> readSamples(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<int16_t> samples(bytes.size() / 2);
  if (!samples.empty()) std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
  return samples;
}

}  // namespace

int runProgram(const std::vector<std::string>& arguments) {
  const pid_t pid = spawn(arguments);
  if (pid < 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

double peakOf(const std::vector<int16_t>& samples) {
  int peak = 0;
  for (const int16_t s : samples) peak = std::max(peak, std::abs(static_cast<int>(s)));
  return peak / 32768.0;
}

static std::string microphoneArguments(const fs::path& folder) {
  return "source_name=mic file=" + (folder / "mic.fifo").string() + " format=s16le rate=16000 channels=1";
}

SoundServer::SoundServer() {
  char pattern[] = "/tmp/tovik-sound-XXXXXX";
  if (!::mkdtemp(pattern)) return;
  m_folder = pattern;
  ::chmod(m_folder.c_str(), 0700);
  ::setenv("XDG_RUNTIME_DIR", m_folder.c_str(), 1);
  ::unsetenv("PULSE_SERVER");
  m_daemon = spawn({"pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit", "-n",
                    "--load=module-native-protocol-unix", "--load=module-null-sink sink_name=speakers",
                    "--load=module-pipe-source " + microphoneArguments(m_folder)},
                   {}, (m_folder / "pulseaudio.log").string());
  if (m_daemon < 0) return;
  for (int i = 0; i < 300 && !m_ready; ++i) {
    std::this_thread::sleep_for(100ms);
    m_ready = runProgram({"pactl", "info"}) == 0;
  }
  if (m_ready) m_ready = runProgram({"pactl", "set-default-source", "mic"}) == 0;
}

SoundServer::~SoundServer() {
  end(m_recorder, SIGTERM);
  // speech-dispatcher, when the program under test started one here.
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(m_folder / "speech-dispatcher" / "pid", error)) {
    std::ifstream pidFile(entry.path());
    pid_t speechd = -1;
    if (pidFile >> speechd && speechd > 0 && ::kill(speechd, SIGTERM) == 0) {
      // Not our child: wait for it to go before its folder is removed.
      for (int i = 0; i < 50 && ::kill(speechd, 0) == 0; ++i) std::this_thread::sleep_for(100ms);
    }
  }
  end(m_daemon, SIGTERM);
  std::error_code ignored;
  if (!m_ready) {
    std::ifstream log(m_folder / "pulseaudio.log");
    std::cerr << "sound server log:\n" << log.rdbuf() << "\n";
  }
  if (!m_folder.empty()) fs::remove_all(m_folder, ignored);
}

bool SoundServer::removeMicrophone() {
  const fs::path listing = m_folder / "modules.txt";
  const pid_t pid = spawn({"pactl", "list", "short", "modules"}, listing.string());
  if (pid < 0) return false;
  int status = 0;
  ::waitpid(pid, &status, 0);
  std::ifstream in(listing);
  for (std::string line; std::getline(in, line);) {
    if (line.find("module-pipe-source") == std::string::npos) continue;
    return runProgram({"pactl", "unload-module", line.substr(0, line.find('\t'))}) == 0;
  }
  return false;
}

bool SoundServer::restoreMicrophone() {
  return runProgram({"pactl", "load-module", "module-pipe-source", microphoneArguments(m_folder)}) == 0 &&
         runProgram({"pactl", "set-default-source", "mic"}) == 0;
}

int SoundServer::playingStreams() const {
  const fs::path listing = m_folder / "sink-inputs.txt";
  const pid_t pid = spawn({"pactl", "list", "short", "sink-inputs"}, listing.string());
  if (pid < 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  std::ifstream in(listing);
  int lines = 0;
  for (std::string line; std::getline(in, line);) lines += line.empty() ? 0 : 1;
  return lines;
}

std::vector<int16_t> SoundServer::spoken(const std::string& sentence) const {
  const fs::path wav = m_folder / "spoken.wav";
  const fs::path raw = m_folder / "spoken.raw";
  if (runProgram({"flite", "-voice", "slt", "-t", sentence, "-o", wav.string()}) != 0) return {};
  if (runProgram({"sox", wav.string(), "-r", "16000", "-c", "1", "-b", "16", "-e", "signed-integer", "-t", "raw",
                  raw.string(), "pad", "0.5", "0.5"}) != 0)
    return {};
  return readSamples(raw);
}

void SoundServer::sayIntoMicrophone(const std::vector<int16_t>& samples) const {
  const int fd = ::open((m_folder / "mic.fifo").c_str(), O_WRONLY);
  if (fd < 0) return;
  // A tenth of a second at a time, as a real microphone would deliver it.
  constexpr size_t kStep = 1600;
  const auto began = std::chrono::steady_clock::now();
  for (size_t at = 0; at < samples.size(); at += kStep) {
    const size_t n = std::min(kStep, samples.size() - at);
    if (::write(fd, samples.data() + at, n * 2) < 0) break;
    std::this_thread::sleep_until(began + 100ms * (at / kStep + 1));
  }
  ::close(fd);
}

void SoundServer::startRecording() {
  m_recorder = spawn({"parec", "--device=speakers.monitor", "--rate=16000", "--channels=1", "--format=s16le", "--raw"},
                     (m_folder / "heard.raw").string());
}

bool SoundServer::waitForRecorded(std::chrono::milliseconds length, std::chrono::milliseconds limit) {
  const auto bytes = static_cast<std::uintmax_t>(length.count()) * 16 * 2;  // 16 kHz, 16-bit mono
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::error_code error;
  while (std::chrono::steady_clock::now() < deadline) {
    const auto size = fs::file_size(m_folder / "heard.raw", error);
    if (!error && size >= bytes) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

bool SoundServer::waitForLoud(double peak, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::ifstream heard;
  while (std::chrono::steady_clock::now() < deadline) {
    if (!heard.is_open()) heard.open(m_folder / "heard.raw", std::ios::binary);
    int16_t sample = 0;
    while (heard.is_open() && heard.read(reinterpret_cast<char*>(&sample), sizeof sample)) {
      if (std::abs(static_cast<int>(sample)) / 32768.0 > peak) return true;
    }
    heard.clear();  // at the end for now: more comes
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

std::vector<int16_t> SoundServer::stopRecording() {
  // The last of the sound through the server: another 300 ms recorded after this call.
  std::error_code error;
  const auto now = fs::file_size(m_folder / "heard.raw", error);
  waitForRecorded(std::chrono::milliseconds(error ? 0 : static_cast<int64_t>(now / 32)) + 300ms, 10s);
  end(m_recorder, SIGTERM);
  m_recorder = -1;
  return readSamples(m_folder / "heard.raw");
}

}  // namespace tovik::test

#pragma once
// The voice helper program: checks and loads the voice folder, then serves one request at a
// time over standard input and output (text in, 24 kHz samples or a failure text out) until
// its input ends, a frame is malformed, a write fails, or it has been idle too long. A model
// run that gives no samples or samples that are not numbers shows the files damaged: the
// helper then says so and exits with status 1 without a reply, as when it refuses them at start.
// Standard output carries nothing but reply frames; messages go to standard error.

#include <chrono>
#include <string>

namespace tovik {

struct VoiceHelperOptions {
  // The digest the runtime library in the voice folder must have.
  std::string runtimeSHA256;
  // The longest a single request may run; past it the helper answers with a failure and
  // ends, so a hung model run never leaves the app waiting. Zero or less: no limit.
  std::chrono::duration<double> requestLimit = std::chrono::seconds(120);
};

// Runs the program and returns its exit status (0, 1 or 2). May end the process itself
// (idle limit, request limit).
int runVoiceHelper(int argc, char** argv, const VoiceHelperOptions& options);

}  // namespace tovik

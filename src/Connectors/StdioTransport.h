#pragma once
// StdioTransport: carries JSON-RPC messages to a server that runs as a local command.
// The command line is run by the user's login shell ("-lc"), in a process group of its
// own, with pipes for standard input and output (standard error is discarded). One JSON
// message per line each way; replies are handed to the waiting call by their id.
//
// Thread-safe: any number of calls may wait at once. One lock guards the launch record,
// the output buffer, the waiting calls and the end flag; it is never held across a wait.
// Closing (or destroying) the transport closes the command's input and ends its whole
// process group: SIGTERM, then SIGKILL after a grace period.

#include <chrono>
#include <memory>
#include <string>

#include "Connectors/MCPTransport.h"

namespace tovik {

class StdioTransport final : public MCPTransport {
 public:
  struct Options {
    // Longest wait for one request: writing it and its reply.
    std::chrono::milliseconds replyTimeout{std::chrono::seconds(120)};
    // How long the command may take to exit after SIGTERM before SIGKILL.
    std::chrono::milliseconds terminateGrace{std::chrono::seconds(2)};
    // The shell that runs the command; empty for the user's login shell from the password
    // database (/bin/sh when it names none).
    std::string shell;
  };

  // Longest line of output; a longer one fails the call it answers with a bad reply (the
  // call whose id it opens with, else the one waiting longest) and ends the launch.
  static constexpr size_t kMaxLineBytes = kMaxAnswerBytes;
  // Output that answers no call (notifications, logs, strays) may come in bursts up to this
  // many bytes, and on average this many bytes a second; a flood beyond ends the launch.
  static constexpr size_t kMaxUnansweredBytes = 4u << 20;
  static constexpr double kUnansweredBytesPerSecond = 64 * 1024;

  // Keeps the command; starts nothing. Sets SIGPIPE to be ignored process-wide, so that a
  // write to a command that has gone fails instead of ending the program.
  explicit StdioTransport(std::string command);
  StdioTransport(std::string command, Options options);
  ~StdioTransport() override;

  StdioTransport(const StdioTransport&) = delete;
  StdioTransport& operator=(const StdioTransport&) = delete;

  // Launches the command on first use (a failed launch is tried again by the next send),
  // writes the message as one line and, for a request, waits for its reply. A write given up
  // midway ends the command and fails the calls waiting on it; the next send starts it again.
  // Errors: unreachable (launch failed, write failed, output ended, not written or answered
  // in time), badReply (a line of broken JSON that names this call, a reply to no waiting
  // call, a line over kMaxLineBytes), cancelled (`stop` requested). Plain-text lines and
  // broken lines that name no waiting call are dropped, as are late replies to calls that
  // ended without them.
  [[nodiscard]] std::expected<std::optional<JSONValue>, MCPError> send(const JSONValue& message,
                                                                       std::stop_token stop) override;
  // When the command's output ends (it exited or crashed) or breaks a bound, the launch ends:
  // waiting and later calls fail with unreachable (the named call of an oversized line with
  // badReply), the process group is ended and its leader reaped, then onEnd is told
  // (unreachable, or badReply for a broken bound). Nothing starts the command again.
  void setOnEnd(std::function<void(const MCPError&)> onEnd) override;

  // Closes the command's input and ends its process group; waiting calls end with
  // unreachable. Does nothing when the command never ran. Idempotent. Bounded by the grace
  // the process gets, so the stop is not needed.
  void close(std::stop_token stop = {}) override;

  // The shell the command is run with.
  std::string shellPath() const;

 private:
  struct State;
  const std::string m_command;
  const Options m_options;
  const std::shared_ptr<State> m_state;
};

}  // namespace tovik

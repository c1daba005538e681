/*
 * Runs the external program for each chat and keeps it waiting between the model steps of a turn.
 * A step enters through reply, which gives tool results to the chat's waiting run or starts a new
 * one, and read then turns output lines into events until the program pauses, ends or fails. A
 * paused run stays in m_live for the next step; the other ways out of read go through finish,
 * which unlists the run and releases what it holds. Since finish takes m_mutex itself, callers
 * must have let go of the lock first.
 */
#include "Brains/ClaudeCodeHost.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "AssistantCore/AtomicFile.h"
#include "AssistantCore/TurnScope.h"
#include "AssistantCore/UUID.h"

namespace tovik {

namespace {

const std::vector<std::string> kModels{"sonnet", "opus", "haiku"};
// The most reply text kept to name the session by: far beyond an answer the program gives.
// A longer reply is not kept a second time; its conversation is replayed instead of resumed.
constexpr size_t kRememberedText = 1u << 20;

// A folder that exists, is ours, is no link and is closed to everyone else.
bool privateFolder(const std::filesystem::path& folder) {
  ::mkdir(folder.c_str(), 0700);
  struct stat info{};
  // The result of mkdir is ignored because the folder may already exist; what counts is what lstat
  // finds. It does not follow links, so a link to a folder fails S_ISDIR and is refused.
  if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid()) return false;
  // 077 selects the group and other bits. Mode 0700 passes as it is, while 0755 leaves 055 and has
  // to be narrowed by chmod, whose failure refuses the folder.
  return (info.st_mode & 077) == 0 || ::chmod(folder.c_str(), 0700) == 0;
}

}  // namespace

// The state of one program run, shared by m_live and the reply that reads it. It outlives a single
// reply: after a pause only the map holds it until the next step picks it up.
struct ClaudeCodeHost::Run {
  std::shared_ptr<ClaudeCodeProcess> process;
  std::shared_ptr<ToolExchange> exchange;
  std::optional<std::string> route;
  std::vector<std::filesystem::path> privateFiles;  // the system text, the tool server's configuration
  // System text and model are kept because the session key is built from them once the run has
  // ended.
  std::string system;
  std::string model;
  // Used only by the reply that reads the run:
  ClaudeCodeStreamParser parser;
  // The reply text since the last pause, which becomes the last assistant message in the session
  // key.
  std::string text;
  bool textTooLong = false;
  // Guarded by the host's lock:
  std::vector<Message> messages;
  // IDs of the tool calls already yielded whose results have not come back.
  std::set<std::string> awaiting;
  // True while a reply reads the output; another reply for the same chat then ends this run
  // instead of joining it.
  bool reading = false;
  // Set while the run waits at a tool call: the stop of the turn that left it waiting.
  std::optional<std::stop_callback<std::function<void()>>> onTurnStop;
};

ClaudeCodeHost::ClaudeCodeHost(std::shared_ptr<ClaudeCodeLauncher> launcher, std::shared_ptr<LocalToolServer> server,
                               Options options)
    : m_launcher(std::move(launcher)), m_server(std::move(server)), m_options(std::move(options)) {}

ClaudeCodeHost::~ClaudeCodeHost() { stop(); }

// All or nothing: one block of another kind makes the message an ordinary one. Empty content is
// refused as well, because an empty result list would pass the all_of check in reply and continue
// a run with nothing to give it.
std::optional<std::vector<ToolResult>> ClaudeCodeHost::trailingResults(const std::vector<Message>& messages) {
  if (messages.empty() || messages.back().role != Message::Role::user || messages.back().content.empty())
    return std::nullopt;
  std::vector<ToolResult> results;
  for (const auto& block : messages.back().content) {
    const ToolResult* result = block.toolResultValue();
    if (!result) return std::nullopt;
    results.push_back(*result);
  }
  return results;
}

std::expected<void, BrainError> ClaudeCodeHost::reply(const BrainRequest& request, const Yield& yield,
                                                      std::stop_token stop, std::stop_token turnStop) {
  auto scope = TurnScope::current();
  // Without a bound scope the chat is the empty string, so all such calls share one entry in
  // m_live.
  const std::string chat = scope ? scope->chat : std::string();

  std::shared_ptr<Run> run;
  std::shared_ptr<Run> ended;
  std::vector<ToolResult> results;
  {
    std::lock_guard lock(m_mutex);
    if (auto it = m_live.find(chat); it != m_live.end()) {
      auto trailing = trailingResults(request.messages);
      const auto& live = it->second;
      // With calls a and b awaited, a result for a alone continues the run and leaves b awaited; a
      // result for an unknown c, or a plain user message, ends the run and starts a new one.
      const bool continues = trailing && !live->reading &&
                             std::all_of(trailing->begin(), trailing->end(), [&](const ToolResult& r) {
                               return live->awaiting.contains(r.callID);
                             });
      if (continues) {
        run = live;
        run->messages = request.messages;
        // Set under the same lock as the check above, so two replies cannot both take the waiting
        // run.
        run->reading = true;
        for (const auto& r : *trailing) run->awaiting.erase(r.callID);
        results = std::move(*trailing);
      } else {
        ended = live;
      }
    }
  }
  if (ended) finish(ended);

  if (run) {
    for (auto& result : results) run->exchange->provide(std::move(result));
  } else {
    auto started = start(request, stop);
    if (!started) return std::unexpected(started.error());
    run = std::move(*started);
    std::shared_ptr<Run> replaced;
    {
      std::lock_guard lock(m_mutex);
      run->reading = true;
      auto& slot = m_live[chat];
      // The lock was free while the program started, so another reply for this chat may have
      // filled the slot meanwhile. The later one keeps it and the earlier run is finished, which
      // leaves one run per chat.
      replaced = std::exchange(slot, run);
    }
    if (replaced) finish(replaced);
  }
  return read(run, yield, stop, turnStop);
}

// Builds a run in a fixed order: system file, tool route and its configuration, then the launch
// that names both files. The run is not in m_live yet, so finish cannot clean it up; each failure
// on the way must call discard.
std::expected<std::shared_ptr<ClaudeCodeHost::Run>, BrainError> ClaudeCodeHost::start(const BrainRequest& request,
                                                                                     std::stop_token stop) {
  auto run = std::make_shared<Run>();
  run->exchange = std::make_shared<ToolExchange>();
  run->system = request.system;
  run->model = request.model;
  run->messages = request.messages;

  // Every private file of the run goes with it, also when it does not start.
  auto discard = [&] {
    if (run->route) m_server->unregister(*run->route);
    std::error_code ignored;
    for (const auto& file : run->privateFiles) std::filesystem::remove(file, ignored);
  };
  const std::filesystem::path folder = configFolder();
  // A private file of the run, or none when it cannot be written.
  auto writePrivate = [&](const std::string& name, const std::string& content) -> std::optional<std::filesystem::path> {
    // An empty folder means that configFolder found no place it could use.
    if (folder.empty()) return std::nullopt;
    const std::filesystem::path file = folder / name;
    if (!writeFileAtomically(file, content, {0600, false})) return std::nullopt;
    // Recorded at once, so that discard and release both find the file.
    run->privateFiles.push_back(file);
    return file;
  };

  // The system text names the user's notes, memories and projects: a private file, not the
  // command line that every user can read.
  const auto systemFile = writePrivate("system-" + newLowercaseUUID() + ".txt", ClaudeCodePrompt::systemPrompt(request.system));
  if (!systemFile) {
    discard();
    return std::unexpected(BrainError::badResponse(std::string(notWritten)));
  }

  std::optional<std::string> toolServer;
  if (!request.tools.empty()) {
    auto port = m_server->start();
    if (!port) {
      discard();
      return std::unexpected(port.error());
    }
    // The route comes before the configuration, which names it, and before the launch. Storing it
    // in the run lets discard unregister it if a later step fails.
    run->route = m_server->registerRoute(request.tools, run->exchange);
    // The configuration holds the bearer token: a private file too.
    const auto config = writePrivate("mcp-" + *run->route + ".json", m_server->configuration(*port, *run->route));
    if (!config) {
      discard();
      return std::unexpected(BrainError::badResponse(std::string(notWritten)));
    }
    toolServer = config->string();
  }

  SessionMap sessions;
  {
    std::lock_guard lock(m_mutex);
    // A copy, so that planning can hash and search the history without holding the lock.
    sessions = m_sessions;
  }
  const ClaudeCodePlan plan = ClaudeCodePrompt::plan(request, sessions);
  auto arguments = ClaudeCodePrompt::arguments(systemFile->string(), request.model, plan, newLowercaseUUID(), toolServer);
  auto process = m_launcher->launch(arguments, ClaudeCodePrompt::inputLine(plan.text, plan.attachments), stop);
  if (!process) {
    discard();
    return std::unexpected(process.error());
  }
  run->process = std::move(*process);
  return run;
}

std::expected<void, BrainError> ClaudeCodeHost::read(const std::shared_ptr<Run>& run, const Yield& yield,
                                                     std::stop_token stop, std::stop_token turnStop) {
  std::optional<std::stop_callback<std::function<void()>>> onStop;
  // Runs on the thread that requests the stop, or right here if the stop came earlier. It holds
  // the process itself, not the run.
  onStop.emplace(stop, std::function<void()>([process = run->process] { process->terminate(); }));
  while (true) {
    auto line = run->process->nextLine(stop);
    if (!line) {
      finish(run);
      // The stop is checked first, because terminating the program also ends its output and must
      // not be reported as the program's own failure.
      if (stop.stop_requested()) return std::unexpected(BrainError::transient());
      if (auto failure = run->process->failure()) return std::unexpected(*failure);
      return std::unexpected(BrainError::badResponse(std::string(stoppedEarly)));
    }
    // One line can give several signals. A pause, end or failure returns from inside the loop, so
    // signals after it in the same line are not handled.
    for (auto& signal : run->parser.consume(*line)) {
      switch (signal.kind) {
        case ClaudeCodeSignal::Kind::event:
          if (signal.event.kind == BrainEvent::Kind::textDelta && !run->textTooLong) {
            // The limit is 1,048,576 bytes: with 1,048,000 held, a delta of 600 exceeds it. The
            // swap frees the buffer, which clear would keep, and the flag stops further
            // collecting; the deltas are still yielded.
            if (run->text.size() + signal.event.text.size() > kRememberedText) {
              run->textTooLong = true;
              std::string().swap(run->text);
            } else {
              run->text += signal.event.text;
            }
          }
          if (signal.event.kind == BrainEvent::Kind::toolCall) {
            // Recorded before the event goes out, so the result finds its ID here however soon it
            // arrives.
            std::lock_guard lock(m_mutex);
            run->awaiting.insert(signal.event.call.id);
          }
          yield(signal.event);
          break;
        case ClaudeCodeSignal::Kind::paused:
          // Text before a tool call belongs to an earlier assistant message, and the session key
          // uses only the last one.
          run->text.clear();
          run->textTooLong = false;
          // The consumer may drop the step once it has its end: that must not stop the run.
          onStop.reset();
          {
            // Must precede the finished event: the consumer may send the tool results at once, and
            // a run still marked as reading would be ended instead of continued.
            std::lock_guard lock(m_mutex);
            run->reading = false;
          }
          // Nobody continues a run whose turn was stopped: it ends then, not at the chat's next
          // message or at quit. Called on the stopping thread, so it only signals and unlinks.
          run->onTurnStop.emplace(turnStop, std::function<void()>([weak = std::weak_ptr<Run>(run), server = m_server] {
                                    // The run owns this callback, so a strong pointer would keep
                                    // the run alive through itself. The entry stays in m_live
                                    // until a later reply, endRun or stop finishes the run.
                                    if (const auto waiting = weak.lock()) release(*waiting, *server);
                                  }));
          yield(BrainEvent::finished(signal.usage));
          return {};
        case ClaudeCodeSignal::Kind::ended: {
          // Only runs with a route are started with a stored session; the others get
          // --no-session-persistence and leave nothing to resume.
          if (run->route && signal.sessionID && !run->textTooLong) {
            std::vector<Message> messages;
            {
              std::lock_guard lock(m_mutex);
              messages = run->messages;
            }
            // The next request will carry this reply in its history, so the key must include it.
            // For "Hi" answered by "Hello", the key covers the system text, the model, "Hi" and
            // "Hello"; plan computes the same key after taking the next user message off.
            messages.push_back(Message{Message::Role::assistant, {ContentBlock::text(run->text)}});
            remember(*signal.sessionID, ClaudeCodePrompt::sessionKey(run->system, run->model, messages));
          }
          onStop.reset();
          finish(run);
          // Yielded after finish, so a consumer that reacts at once no longer meets this run in
          // m_live.
          yield(BrainEvent::finished(signal.usage));
          return {};
        }
        case ClaudeCodeSignal::Kind::failed:
          finish(run);
          return std::unexpected(signal.error);
      }
    }
  }
}

void ClaudeCodeHost::finish(const std::shared_ptr<Run>& run) {
  {
    std::lock_guard lock(m_mutex);
    // Matched by run and not by chat, since the chat's slot may already hold a newer run that must
    // stay.
    std::erase_if(m_live, [&](const auto& entry) { return entry.second == run; });
  }
  release(*run, *m_server);
}

// Static and without the lock, so the turn's stop callback can call it with just the run and the
// server, even after the host has gone.
void ClaudeCodeHost::release(Run& run, LocalToolServer& server) {
  run.process->terminate();
  if (run.route) server.unregister(*run.route);
  std::error_code ignored;
  for (const auto& file : run.privateFiles) std::filesystem::remove(file, ignored);
  run.exchange->close();
}

void ClaudeCodeHost::remember(const std::string& sessionID, const std::optional<std::string>& key) {
  if (!key) return;
  std::lock_guard lock(m_mutex);
  // A known key keeps its place and only gets the new session ID, so each key stands in the order
  // once, as the trimming below requires.
  if (!m_sessions.contains(*key)) m_sessionOrder.push_back(*key);
  m_sessions[*key] = sessionID;
  // The 41st key pushes out the one added first, however recently that one was used.
  while (m_sessionOrder.size() > kMaxSessions) {
    m_sessions.erase(m_sessionOrder.front());
    m_sessionOrder.pop_front();
  }
}

std::expected<std::vector<std::string>, BrainError> ClaudeCodeHost::checkConnection(std::stop_token stop) {
  auto out = m_launcher->output({"auth", "status"}, stop);
  if (!out) return std::unexpected(out.error());
  auto status = JSONValue::parse(*out);
  // The program is asked only about the sign-in; the model list returned is the fixed one above.
  if (status && status->get("loggedIn") && status->get("loggedIn")->boolValue() == true) return kModels;
  return std::unexpected(BrainError::unauthorized());
}

void ClaudeCodeHost::stop() {
  std::vector<std::shared_ptr<Run>> runs;
  {
    std::lock_guard lock(m_mutex);
    // Copied out first, because finish locks the mutex and erases from the map being walked here.
    for (auto& [chat, run] : m_live) runs.push_back(run);
  }
  for (auto& run : runs) finish(run);
}

void ClaudeCodeHost::endRun(const std::string& chat) {
  std::shared_ptr<Run> run;
  {
    std::lock_guard lock(m_mutex);
    if (auto found = m_live.find(chat); found != m_live.end()) run = found->second;
  }
  if (run) finish(run);
}

// The first folder that works is kept for the host's lifetime. A failure leaves the member empty,
// so the next start tries again.
std::filesystem::path ClaudeCodeHost::configFolder() {
  std::lock_guard lock(m_mutex);
  if (!m_configFolder.empty()) return m_configFolder;
  if (!m_options.configFolder.empty()) {
    std::error_code ignored;
    std::filesystem::create_directories(m_options.configFolder.parent_path(), ignored);
    // A folder that fails the check is not an error: the member stays empty and the temporary
    // folder below is used.
    if (privateFolder(m_options.configFolder)) m_configFolder = m_options.configFolder;
  } else if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
    std::filesystem::path folder = std::filesystem::path(runtime) / "tovik-agents";
    if (privateFolder(folder)) m_configFolder = folder;
  }
  if (m_configFolder.empty()) {
    std::error_code ignored;
    std::string pattern = (std::filesystem::temp_directory_path(ignored) / "tovik-agents-XXXXXX").string();
    // mkdtemp replaces the X characters in place and creates the folder with mode 0700, so pattern
    // then holds the real path.
    if (::mkdtemp(pattern.data())) m_configFolder = pattern;
  }
  return m_configFolder;
}

}  // namespace tovik

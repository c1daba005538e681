#pragma once
// The collaborators a Session is built with, and the narrow contracts through which it
// reaches parts of the app that live elsewhere: the turn engine, the chat attachment files,
// the private-document check, taking a file into memory, and the memory's helpers in the
// app (memory block, due dates, journal, sync). Each contract is a plain interface or
// function so the app wires the real part and tests wire a double.

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "AssistantCore/Attachment.h"
#include "AssistantCore/Brain.h"
#include "AssistantCore/Message.h"
#include "AssistantCore/ToolProvider.h"
#include "MemoryKit/Memories.h"
#include "PackKit/PackLoader.h"
#include "Storage/AppSettings.h"
#include "Storage/ConversationStore.h"
#include "Storage/SecretStore.h"
#include "Storage/SettingsStore.h"

namespace tovik {

class Session;
class ChatRun;

// Starts the agent turn of a chat whose history just got a user message. Called on the main
// thread at the end of Session::send; the turn engine keeps what it needs on the ChatRun.
class TurnStarter {
 public:
  virtual ~TurnStarter() = default;
  virtual void startTurn(Session& session, ChatRun& run) = 0;
};

// A kind of private document: the name used as a memory label ("Passport") and the phrase
// told to the model ("a passport").
struct PrivateDocumentKind {
  std::string name;
  std::string phrase;
  bool operator==(const PrivateDocumentKind&) const = default;
};

// Recognises a private document in an attachment, or none. Slow; touches no shared state;
// called off the main thread (and on it when a message is sent before the check ended).
using PrivateDocumentCheck = std::function<std::optional<PrivateDocumentKind>(const Attachment&)>;

// Why a file could not be attached: the sentence for the user.
struct ChatFileFailure {
  std::string message;
};

// The stored copies of the chats' attachments (made from the conversation store's folder
// and chat shelf). Implementations are safe to call from any thread: reading, decoding and
// sealing a file is slow, so the panel adds files off the main thread.
class ChatFileStore {
 public:
  virtual ~ChatFileStore() = default;
  [[nodiscard]] virtual std::expected<Attachment, ChatFileFailure> add(const std::filesystem::path& file,
                                                                       std::string_view chat) = 0;
  [[nodiscard]] virtual std::expected<Attachment, ChatFileFailure> add(std::string_view data, std::string_view name,
                                                                       std::string_view chat) = 0;
  // The same, ended early when `stop` is requested (a PDF being read); by default the stop
  // is not heard.
  [[nodiscard]] virtual std::expected<Attachment, ChatFileFailure> add(std::string_view data, std::string_view name,
                                                                       std::string_view chat, std::stop_token stop) {
    (void)stop;
    return add(data, name, chat);
  }
  // Deletes an attachment's stored copy and its text copy; failures are ignored.
  virtual void remove(const Attachment& attachment) = 0;
  // Deletes every stored file of the chat; failures are ignored.
  virtual void deleteChat(std::string_view chat) = 0;
  // Writes back stored files missing on disk from the kept copies; failures are ignored.
  virtual void materialize(const std::vector<Attachment>& attachments) = 0;
};

// The memory's helpers that live in the app around the open memory.
struct MemoryHelpers {
  // The memory block of a user message from the recalled and lately kept items, in a time
  // zone; none when both are empty.
  std::function<std::optional<std::string>(const std::vector<MemoryItem>& recalled,
                                           const std::vector<MemoryItem>& lately, const std::string& timeZone)>
      recalled;
  // A file's bytes and name as a file to keep with a memory item. Errors: a sentence.
  std::function<std::expected<Memories::NewFile, std::string>(const std::string& data, const std::string& name)>
      fileFrom;
  // The reminder time of the first due date found in the text and files, or none.
  std::function<std::optional<MemoryDate>(const std::string& text, const std::vector<Memories::NewFile>& files,
                                          const std::optional<std::string>& label)>
      dueReminder;
  // Keeps in memory the days of a chat's history not kept yet (runs on its own).
  std::function<void(const std::string& chat, const std::vector<Message>& history, const AppSettings& settings)>
      keepBeforeForgetting;
  // Starts or stops the memory sync for the signed-in account.
  std::function<void()> keepMemoryInStep;
  // Brings the open memory in line with the account now signed in.
  std::function<void()> settleMemoryWithAccount;
};

// The gate of private items, as the session sees it: whether they are open now, and asking the
// device owner to open them (`done` is told once, on the main thread, whether they are open
// afterwards).
struct PrivateGate {
  std::function<bool()> isOpen;
  std::function<void(std::function<void(bool open)> done)> unlock;
};

// Where reply text goes to be spoken; installed by the shell.
struct SpeechHooks {
  std::function<void(const std::string&)> delta;
  std::function<void()> flush;
  std::function<void()> stop;
  std::function<void()> begin;
  std::function<void(const std::string&)> say;
};

// The connection tool names and prompt section for the active assistant.
struct ConnectedTools {
  std::vector<std::string> tools;
  std::optional<std::string> prompt;
};

// Everything a Session is made with.
struct SessionParts {
  std::shared_ptr<SettingsStore> settingsStore;  // required
  std::shared_ptr<SecretStore> secrets;          // required; thread-safe
  std::shared_ptr<ConversationStore> conversations;  // required
  PackLoadResult packs;
  std::vector<std::shared_ptr<ToolProvider>> providers;
  // Makes a model client for a settings record (turns, the connection check, memory work).
  std::function<std::shared_ptr<Brain>(const AppSettings&)> makeBrain;  // required
  // Told on the main thread when a chat is deleted, so that what a back end keeps for it (an
  // agent run waiting at a tool call) goes with it. None: nothing to tell.
  std::function<void(const std::string& chat)> chatGone;
  std::shared_ptr<ChatFileStore> chatFiles;  // required
  // None: no document is recognised as private.
  PrivateDocumentCheck privateCheck;
  MemoryHelpers memory;
  // The clock of every dated decision; the system clock when none.
  std::function<std::chrono::system_clock::time_point()> now;
  // The user's time zone as an IANA id; the system's zone when none.
  std::function<std::string()> timeZone;
  // Where the first look-up of the back end's key runs, so a slow keyring does not hold up
  // the caller: `work` is run on another thread. None: it runs at once, in the constructor.
  std::function<void(std::function<void()> work)> readKeysOff;
  // Where the write of a settings record the constructor repaired runs, so the caller never
  // waits on the disk: `work` is run on another thread, at any time (the session's end runs
  // it if it has not run by then, and waits for it when it is under way). None: a thread of
  // the session's own.
  std::function<void(std::function<void()> work)> writeSettingsOff;
  // Where a chat's stored history is read and decrypted when the chat is first opened, so
  // opening a long chat never holds up the caller: `work` is run on another thread, and may
  // be dropped at quit. None: the history is read at once, when the chat is opened.
  std::function<void(std::function<void()> work)> loadChatsOff;
  // Asked before a private mark is taken off a file while private items are shut. None:
  // private items stay shut and no mark is taken off.
  PrivateGate privateGate;
};

}  // namespace tovik

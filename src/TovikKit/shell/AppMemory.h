#pragma once
// AppMemory: the memory's collaborators of a run, made by the controller around the Session:
// the memory tools (a tool provider of every turn), the opening of the memory and its chain,
// the one gate for private items, and the account's memory (settling, key custody and the
// sync loop that keeps the memory in step with the account while it is on).
//
// Made before the session (fill() adds its parts to the session's), attached once the session
// exists, then opened. Main thread only; it must outlive the session's turns, so the
// controller keeps it longer than the session.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Accounts/Account.h"
#include "Accounts/AccountService.h"
#include "MemoryDoor/ChatPlace.h"
#include "TovikKit/memory/AccountMemory.h"
#include "TovikKit/memory/ItemHistory.h"
#include "TovikKit/memory/JournalKeeper.h"
#include "TovikKit/memory/MemoryOpening.h"
#include "TovikKit/memory/MemoryToolProvider.h"
#include "TovikKit/memory/PrivateAccess.h"
#include "TovikKit/transcript/PreviewFolder.h"

namespace tovik {

class Session;
struct SessionParts;
class MemoryRemote;
class BriefClipboard;

class AppMemory {
 public:
  struct Parts {
    // The account and its service; without them there is no memory remote and no sync.
    std::shared_ptr<Account> account;
    std::optional<AccountService> service;
    std::shared_ptr<AccountSending> web;
    std::shared_ptr<ChatPlace> chatPlace;
    // Asks the device owner (the polkit check); unset or failing: not confirmed.
    PrivateAccess::OwnerConfirm confirmOwner;
  };

  explicit AppMemory(Parts parts);
  ~AppMemory();

  // The memory tools, closed and holding no memory until the first open.
  const std::shared_ptr<MemoryToolProvider>& tools() const { return m_tools; }
  // Adds the memory helpers to the session's parts (before the session is made).
  void fill(SessionParts& parts);
  // Gives the session the memory's turn parts and hooks; the tools get it, held weakly.
  void attach(Session& session);
  // Opens the memory with the default arguments (after an unlock, a change of account).
  void open();
  // The same, with the slow part run through `offMain` (launch: the tray icon does not wait for
  // it); the copies of the day go there too from then on.
  void openOffMain(const MemoryOpening::OffMain& offMain);
  // Stops the calls to the account service, then ends the journal's, the account memory's and
  // the sync's work before the session goes; the hooks left on the session do nothing afterwards.
  void detach();

  MemoryOpening* opening() const { return m_opening.get(); }
  PrivateAccess& privateAccess() { return m_private; }
  // Calls `changed` with whether the private-items gate is open each time it opens (a
  // confirmed owner) or closes (a lock, the end of its time), for as long as this object lives.
  void whenPrivateChanges(std::function<void(bool open)> changed);
  // Runs on the main thread each time the memory has opened (or failed to): the files read on
  // the way may have been met damaged.
  std::function<void()> afterOpening;
  // Why the memory is closed, in a few words; none while it is open or before the first try.
  std::optional<std::string> problem() const;
  AccountMemory* accountMemory() const { return m_accountMemory.get(); }
  JournalKeeper* journal() const { return m_journal.get(); }
  // The run's one private folder of preview copies of kept files (the chat's and the memory
  // window's); emptied at launch and when the program ends.
  const std::shared_ptr<PreviewFolder>& previews() const { return m_previews; }
  // The clipboard that clears private words and codes after 90 seconds; made on first use.
  BriefClipboard& clipboard();
  ItemHistory* history() const { return m_history.get(); }
  // The running sync, none while it is off.
  MemoryCloud* cloud() const;

 private:
  Parts m_parts;
  PrivateAccess::OwnerConfirm m_confirm;
  std::shared_ptr<MemoryToolProvider> m_tools = std::make_shared<MemoryToolProvider>();
  std::shared_ptr<MemoryRemote> m_remote;
  Session* m_session = nullptr;
  std::unique_ptr<MemoryOpening> m_opening;
  PrivateAccess m_private;
  std::unique_ptr<AccountMemory> m_accountMemory;
  std::unique_ptr<JournalKeeper> m_journal;
  std::unique_ptr<ItemHistory> m_history;
  std::unique_ptr<BriefClipboard> m_clipboard;
  std::vector<std::function<void(bool)>> m_privateChanged;
  std::shared_ptr<PreviewFolder> m_previews = std::make_shared<PreviewFolder>();
};

}  // namespace tovik

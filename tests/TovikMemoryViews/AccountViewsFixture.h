#pragma once
// The memory views that talk to the account: a real Session and memory synced through the
// local memory service of the sync tests (REST over 127.0.0.1), with the device owner answered
// by a script.

#include "../MemorySync/FakeMemoryService.h"
#include "../MemorySync/SyncDevice.h"
#include "Accounts/AccountService.h"
#include "MemorySync/AccountRemote.h"
#include "MemoryViewsFixture.h"
#include "TovikKit/memory/AccountMemory.h"

namespace tovik::testing {

class AccountViewsTest : public MemoryViewsTest {
 protected:
  AccountViewsTest() {
    memory.keepMemoryInStep = [this] {
      if (account) account->keepMemoryInStep();
    };
    memory.settleMemoryWithAccount = [this] {
      if (account) account->settleMemoryWithAccount();
    };
  }
  ~AccountViewsTest() override { account.reset(); }

  std::shared_ptr<MemoryRemote> remoteFor(const std::string& url) {
    return std::make_shared<AccountRemote>(
        url, "pub-key", [] { return std::optional<std::string>("user-1"); },
        [] { return std::optional<std::string>("tok"); }, std::make_shared<AccountWeb>());
  }

  // This computer, its memory opened and settled with the account.
  Session& startWithAccount(std::shared_ptr<SecretStore> keys = nullptr) {
    SessionParts made = parts();
    if (keys) made.secrets = keys;
    session = std::make_unique<Session>(std::move(made));
    opening = std::make_unique<MemoryOpening>(*session);
    opening->place = MemoryOpening::Place{folder / "Memory", folder / "MemoryIndex.sqlite"};
    opening->cloudFolder = folder / "MemoryCloud";
    account = std::make_unique<AccountMemory>(*session, *opening);
    account->memoryRemote = remoteFor(service.url());
    account->memoryCloudFolder = folder / "MemoryCloud";
    account->cloudHooks.offMain = [](std::function<void()> work) { work(); };
    account->cloudHooks.onMain = [](std::function<void()> step) { step(); };
    account->cloudHooks.after = [](std::chrono::milliseconds, std::function<void()>) {};
    account->confirmOwner = [this](const std::string& reason, std::function<void(bool)> done) {
      askedOwner.push_back(reason);
      done(ownerSays);
    };
    opening->openMemory();
    settled();
    return *session;
  }

  void settled() {
    spin();
    bool done = false;
    account->settleMemoryWithAccount([&] { done = true; });
    ASSERT_TRUE(spinUntil([&] { return done && !account->settling(); }));
  }

  std::string storedCode() { return session->secrets()->secret("memory-key").value_or(std::nullopt).value_or(""); }

  // Another device that made the account's memory with its own key.
  std::unique_ptr<test::SyncDevice> otherDevice(const MemoryKey& key, const std::string& text) {
    auto device = std::make_unique<test::SyncDevice>(key, remoteFor(service.url()));
    device->add(text);
    EXPECT_TRUE(device->sync());
    return device;
  }

  // A service nobody answers at: every call is offline.
  void goOffline() { account->memoryRemote = remoteFor("http://127.0.0.1:9/base"); }

  test::FakeMemoryService service;
  std::unique_ptr<AccountMemory> account;
};

}  // namespace tovik::testing

#include "TovikKit/memory/Reminders.h"
#include "TovikKit/planner/ReminderKeeper.h"
#include "TovikKit/session/AppPost.h"
#include "TovikKit/shell/AppController.h"
#include "TovikKit/shell/AppControllerShared.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

#include <QApplication>
#include <QDialog>
#include <QProcess>

#include "AssistantCore/Log.h"
#include "TovikKit/shell/WithDeadline.h"
#include "TovikKit/shell/AppVoice.h"
#include "Storage/CachingSecretStore.h"
#include "Storage/KeychainSecretStore.h"
#include "Storage/ScopedSecrets.h"
#include "TovikKit/looks/CaptureHost.h"
#include "TovikKit/terminal/Terminals.h"
#include "TovikKit/shell/AppPaths.h"
#include "TovikKit/shell/FactoryReset.h"
#include "TovikKit/shell/GlobalHotKeys.h"
#include "TovikKit/shell/SignInLinks.h"
#include "TovikKit/shell/TalkKey.h"

// The account: its changes, sign-in links, reopening, quitting and the factory reset.
namespace tovik {

namespace fs = std::filesystem;

namespace {

// How long a reset waits for a memory still opening; the keyring's own time-outs end it sooner.
constexpr std::chrono::seconds kMemoryOpenLimit{30};

}  // namespace

void AppController::watchAccount() {
  QPointer<AppController> self(this);
  m_account->setObserver([self] {
    appPost([self] { if (self) self->accountChanged(); });
  });
}

void AppController::accountChanged() {
  if (!m_account || !m_session) return;
  const auto state = m_account->state();
  if (state.isSignedIn() == m_wasSignedIn &&
      (state.session ? std::optional(state.session->userID) : std::nullopt) == m_signedInUser) {
    return;
  }
  m_wasSignedIn = state.isSignedIn();
  m_signedInUser = state.session ? std::optional(state.session->userID) : std::nullopt;
  if (state.session && (!AppPaths::user || *AppPaths::user != state.session->userID)) {
    log().info("Another user signed in; starting again in their data home");
    startAgain();
  }
  m_session->accountChanged();
  if (!state.isSignedIn()) {
    // Signed out: put away the windows that show the signed-out user's data, and the capture
    // panel, which would keep into their memory.
    for (QWidget* window : {settingsWindow(), memoryWindow(), reviewWindow()}) {
      if (window) window->hide();
    }
    if (m_capture) m_capture->hide();
    // Nor do the plain copies of their chats' files stay behind.
    runInBackground([folder = AppPaths::readableChats()] {
      std::error_code ignored;
      std::filesystem::remove_all(folder, ignored);
    });
  }
  updateStatusIcon();
}

bool AppController::accountGate() {
  if (m_account && !m_account->isSignedIn()) {
    showPanel();
    return false;
  }
  return true;
}

void AppController::openLinks(const std::vector<std::string>& arguments) {
  if (arguments.empty()) return reopen();
  for (const std::string& link : arguments) {
    const Account::State state = m_account ? m_account->state() : Account::State{};
    const auto verdict = SignInLinks::judge(link, m_account ? &state : nullptr);
    log().info("Link {}", SignInLinks::describe(verdict));
    if (verdict != SignInLinks::Verdict::handOver) {
      emit linkHandled(qs(std::string(SignInLinks::describe(verdict))));
      continue;
    }
    QPointer<AppController> self(this);
    auto account = m_account;
    runInBackground([self, account, link] {
      account->signInWithLink(link);
      const bool signedIn = account->isSignedIn();
      appPost(
          [self, signedIn] {
            if (!self) return;
            if (signedIn) self->showSettings();
            emit self->linkHandled(qs(std::string(SignInLinks::describe(SignInLinks::Verdict::handOver))));
          });
    });
  }
}

void AppController::reopen() {
  if (m_session && m_session->settings().setupDone) {
    showPanel();
  } else {
    showSetup(SetupMode::firstRun(), false);
  }
}

void AppController::terminate() {
  // Nothing is saved here: every change was written when it was made.
  if (m_terminals) m_terminals->closeAll();
  if (m_appVoice) m_appVoice->shutDown();
  m_talkKey.reset();
  m_hotKeys.reset();
  // Plain copies of the chats' files and of private previews go first, before anything that
  // could hold the quit; the destructor removes what a late write made again.
  if (m_memory && m_memory->previews()) m_memory->previews()->empty();
  std::error_code ignored;
  fs::remove_all(AppPaths::allReadableChats(), ignored);
  // The reminders write their ledger and the look-through its mark: both end here, before an
  // erase, so nothing is written into the data home behind it.
  m_remindersAhead.reset();
  m_reminders.reset();
}

void AppController::reset(bool deleteAccount, bool memoryElsewhere,
                          std::function<void(std::optional<std::string>)> done,
                          std::function<void(std::string)> progress) {
  if (!progress) progress = [](std::string) {};
  QPointer<AppController> self(this);
  auto erase = [self, memoryElsewhere, done, progress] {
    if (!self) return;
    progress("Erasing…");
    std::optional<fs::path> elsewhere;
    if (memoryElsewhere && self->m_session && !self->m_session->settings().memoryFolder.empty()) {
      elsewhere = fs::path(self->m_session->settings().memoryFolder);
    }
    self->terminate();
    // An open memory (its index, its sync) would write into what is being erased.
    MemoryOpening::Settled settled;
    if (self->m_memory && self->m_memory->opening()) {
      self->m_memory->opening()->close();
      settled = self->m_memory->opening()->settled();
    }
    // Nor may a carry-over of the former product's keys still running: it writes nothing more
    // from now on, and the erase waits for a write already under way.
    self->m_carriedKeys.stop();
    auto keysOutcome = std::make_shared<ResetKeys::Outcome>();
    FactoryReset installed =
        FactoryReset::installed(elsewhere, self->m_preferences, ResetKeys::desktop(), keysOutcome);
    installed.keysNext = [self, progress] {
      appPost([self, progress] { if (self) progress("Removing your keys from the keyring…"); });
    };
    auto reset = std::make_shared<const FactoryReset>(std::move(installed));
    // The keys this run knows it holds: named when the keyring cannot list what is left.
    FactoryReset::KeyNames known;
    if (auto cache = std::dynamic_pointer_cast<CachingSecretStore>(self->m_secrets)) {
      for (const std::string& name : cache->held()) {
        known.emplace_back(KeychainSecretStore::kAppService,
                           AppPaths::user ? ScopedSecrets::name(name, *AppPaths::user) : name);
      }
    }
    // A big memory or a slow keyring must not hold the window: the sheet shows its step
    // meanwhile, and quitting stops the worker before its next entry.
    self->m_background.run([self, reset, done, settled, carried = self->m_carriedKeys, keysOutcome,
                            known = std::move(known)](std::stop_token stop) {
      // An open still running (a slow keyring) would make the memory again behind the erase.
      if (settled && !settled(stop, kMemoryOpenLimit) && !stop.stop_requested()) {
        log().warn("Reset: the memory was still opening; erasing all the same");
      }
      if (!carried.waitUntilEnded(stop, kMemoryOpenLimit) && !stop.stop_requested()) {
        log().warn("Reset: the former product's keys were still being carried over; erasing all the same");
      }
      std::vector<std::string> failed = reset->run(stop);
      if (stop.stop_requested()) return;
      const std::string keysLeft = FactoryReset::keysLeftSentence(*keysOutcome, known);
      appPost(
          [self, failed = std::move(failed), done, keysLeft] {
            if (!self) return;
            if (failed.empty()) self->startAgain();
            for (const std::string& path : failed) log().warn("Reset could not erase {}", path);
            done(FactoryReset::failureSentence(failed, keysLeft));
          });
    });
  };
  const std::shared_ptr<Account> account = m_account;
  if (!account || !account->isSignedIn()) return erase();
  progress(deleteAccount ? "Deleting your account…" : "Signing out…");
  runWithDeadline(
      this,
      [account, deleteAccount] {
        // Once the session has ended, what is left is its removal from the keyring, which the
        // reset's own key work does within its bound: a keyring that holds that write does not
        // hold the reset.
        auto ended = std::make_shared<std::atomic<bool>>(false);
        std::thread([account, deleteAccount, ended] {
          deleteAccount ? account->deleteAccount() : account->signOut();
          *ended = true;
        }).detach();
        while (!*ended && account->isSignedIn()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      },
      m_env.resetAccountLimit, [account, deleteAccount, done, erase](bool finished) {
        // A sign-out's outcome is not checked; a deletion must have ended the session.
        if (deleteAccount && (!finished || account->isSignedIn())) {
          const auto problem = finished ? account->state().problem : std::nullopt;
          return done("Your account could not be deleted (" + problem.value_or("no answer from the service") +
                      "). Nothing was erased. Try again, or untick deleting the account.");
        }
        erase();
      });
}

void AppController::startAgain() {
  terminate();
  if (m_env.beforeRelaunch) m_env.beforeRelaunch();
  QStringList arguments;
  for (const std::string& argument : m_env.relaunchArguments) arguments << qs(argument);
  if (!QProcess::startDetached(QCoreApplication::applicationFilePath(), arguments)) {
    log().warn("Could not start Tovik again");
  }
  log().flush();
  std::_Exit(0);
}

}  // namespace tovik

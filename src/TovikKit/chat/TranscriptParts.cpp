/*
 * Builds the bundle of callbacks through which the transcript view reaches the rest of the app.
 * Doors that need the session capture a plain pointer to it and read its settings or memory when
 * called, so a later change of assistant or site shows without rebuilding the bundle. Lookups that
 * may be slow are handed to detached work, with the session as the guarded context; the other
 * doors are copied from the panel's actions or dispatch to them.
 */
#include "TovikKit/chat/TranscriptParts.h"

#include <cstdlib>

#include <QPointer>

#include "TovikKit/chat/ShownFile.h"
#include "TovikKit/memory/OffMain.h"
#include "TovikKit/session/Session.h"
#include "TovikKit/transcript/JiraSite.h"
#include "TovikKit/transcript/PathChecks.h"
#include "TovikKit/transcript/PreviewFolder.h"

namespace tovik {

TranscriptParts transcriptParts(Session& session, ChatRun& chat, PreviewFolder& previews, FileOpener& opener,
                                TranscriptPanelActions actions) {
  // The scroll member stays null here, so the view falls back to its own following state unless
  // the caller sets one.
  TranscriptParts parts;
  parts.chat = &chat;
  parts.opener = &opener;
  parts.previews = &previews;
  Session* s = &session;
  parts.links = [s] {
    const AppSettings& settings = s->settings();
    ReplyContent::LinkContext context;
    context.tickets = JiraSite::base(settings.jiraSite).has_value();
    for (const auto& project : settings.projectsFor(settings.activeAssistant().id)) context.roots.push_back(project.path);
    const char* home = std::getenv("HOME");
    // getenv gives null when HOME is unset, and a string must not be built from null.
    context.home = home ? home : "";
    context.exists = [](const std::string& path) { return PathChecks::shared().exists(path); };
    return context;
  };
  parts.jiraSite = [s] { return s->settings().jiraSite; };
  parts.memoryItems = [s](std::vector<std::string> ids,
                          std::function<void(std::vector<std::optional<MemoryItem>>)> done) {
    std::shared_ptr<Memories> memories = s->memories();
    if (!memories) {
      // One empty answer per id keeps the results aligned with the request: three ids give three
      // empty optionals, delivered before this call returns.
      done(std::vector<std::optional<MemoryItem>>(ids.size()));
      return;
    }
    // Detached, as the kept copies are: quitting never waits on the memory.
    runDetached<std::vector<std::optional<MemoryItem>>>(
        QPointer<QObject>(s),
        [memories = std::move(memories), ids = std::move(ids), assistant = s->settings().activeAssistant().id] {
          // This runs away from the main thread, so it touches only its captures: the shared
          // pointer keeps the memory alive, and the assistant's id was read when the lookup was
          // asked for.
          std::vector<std::optional<MemoryItem>> found;
          found.reserve(ids.size());
          for (const std::string& id : ids) found.push_back(memories->item(id, assistant));
          return found;
        },
        std::move(done));
  };
  PreviewFolder* folder = &previews;
  parts.keptCopy = [s, folder](const std::string& item, const std::string& file, const std::string& assistant,
                               std::function<void(std::optional<Attachment>)> done) {
    std::shared_ptr<Memories> memories = s->memories();
    auto path = folder->path();
    if (!memories || !path) {
      done(std::nullopt);
      return;
    }
    ShownFile::copyOffMain(std::move(memories), *path, item, file, assistant, QPointer<QObject>(s), std::move(done));
  };
  parts.privateOpen = actions.privateOpen;
  parts.opensPrivacy = actions.opensPrivacy;
  parts.showPrivate = actions.showPrivate;
  parts.connectionNames = actions.connectionNames;
  parts.ticketsInApp = actions.ticketsInApp;
  parts.lookUpTicket = actions.lookUpTicket;
  parts.showTicket = actions.showTicket;
  parts.showFile = actions.showFile;
  FileOpener* files = &opener;
  // The actions are captured by value because the parameter is gone once this function returns.
  parts.noticeAction = [s, actions, files](const NoticeAction& action) {
    std::visit(
        [&](const auto& value) {
          using T = std::decay_t<decltype(value)>;
          if constexpr (std::is_same_v<T, NoticeAction::OpenPrivacy>) {
            // Calling an empty std::function throws, hence the test before each panel action.
            if (actions.openPrivacy) actions.openPrivacy(value.pane);
          } else if constexpr (std::is_same_v<T, NoticeAction::Retry>) {
            s->retry();
          } else if constexpr (std::is_same_v<T, NoticeAction::ContinueTurn>) {
            s->continueTurn();
          } else if constexpr (std::is_same_v<T, NoticeAction::OpenSettings>) {
            if (actions.openSettings) actions.openSettings();
          } else if constexpr (std::is_same_v<T, NoticeAction::ShowInFolder>) {
            files->reveal(value.path);
          } else {
            // Every remaining alternative lands here, so a new kind of action would start a new
            // conversation unless it gets its own branch above.
            if (actions.quietVoice) actions.quietVoice();
            s->newConversation();
          }
        },
        action.value());
  };
  return parts;
}

}  // namespace tovik

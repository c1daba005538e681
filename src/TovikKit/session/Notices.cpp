/*
 * Maps a failure and the current settings to a fixed sentence and at most one button. forError
 * asks Backends::inUse which back end is active, then picks the wording by error kind, HTTP status
 * and back end; the text of a bad response passes through only when ownExplanations or
 * isAgentStartFailure recognizes it. forToolFailure works by recognition instead, looking in a
 * tool's output for the sentences toolMessage holds. The address checks share serverAddress, which
 * says whether the active back end has an address the user can set. No state is kept beyond
 * constant tables built on first use, so calls need no order.
 */
#include "TovikKit/session/Notices.h"

#include "AssistantCore/Text.h"
#include "Brains/LineParser.h"
#include "BuiltinTools/PermissionMessages.h"
#include "Net/URLParts.h"
#include "TovikKit/session/BackendKind.h"

namespace tovik {

namespace PrivacyPanes {

const std::vector<PrivacyPane>& allCases() {
  // Built on the first call and never changed, so the returned reference stays valid for later
  // callers. The list is written by hand: a new enumerator has to be added here as well as in the
  // switches below.
  static const std::vector<PrivacyPane> panes{PrivacyPane::microphone, PrivacyPane::speechRecognition,
                                              PrivacyPane::calendars, PrivacyPane::reminders,
                                              PrivacyPane::screenRecording};
  return panes;
}

std::string_view rawValue(PrivacyPane pane) {
  switch (pane) {
    case PrivacyPane::microphone: return "microphone";
    case PrivacyPane::speechRecognition: return "speechRecognition";
    case PrivacyPane::calendars: return "calendars";
    case PrivacyPane::reminders: return "reminders";
    case PrivacyPane::screenRecording: return "screenRecording";
  }
  // Reached only by a value outside the enumerators. The switch has no default, so a compiler can
  // warn about a pane left out, and this return keeps the function from running off its end.
  return "microphone";
}

std::string_view title(PrivacyPane pane) {
  switch (pane) {
    case PrivacyPane::microphone: return "Microphone";
    case PrivacyPane::speechRecognition: return "Speech Recognition";
    case PrivacyPane::calendars: return "Calendars";
    case PrivacyPane::reminders: return "Reminders";
    case PrivacyPane::screenRecording: return "Screen Recording";
  }
  return "Microphone";
}

std::optional<std::string_view> settingsPanel(PrivacyPane pane) {
  // Only the microphone has a permission panel of its own in the desktop's settings; the
  // calendar, reminders and screen depend on services and the session type instead.
  if (pane == PrivacyPane::microphone) return "microphone";
  return std::nullopt;
}

std::optional<std::string_view> toolMessage(PrivacyPane pane) {
  switch (pane) {
    case PrivacyPane::calendars: return PermissionMessages::calendars;
    case PrivacyPane::reminders: return PermissionMessages::reminders;
    case PrivacyPane::screenRecording: return PermissionMessages::screenRecording;
    // Microphone and speech recognition land here, so a caller must test the result before
    // dereferencing it, unless it already knows the pane is one of the three above.
    default: return std::nullopt;
  }
}

std::optional<PrivacyPane> matching(std::string_view text) {
  // These are exactly the panes for which toolMessage has a sentence, which is what allows the
  // unchecked dereference in the loop. Adding a pane without a sentence would dereference an empty
  // optional.
  for (const PrivacyPane pane : {PrivacyPane::calendars, PrivacyPane::reminders, PrivacyPane::screenRecording}) {
    // A substring search, so the tool may put other words around the sentence. When the output
    // holds both the reminders and the calendars sentence, calendars wins because it is tried
    // first.
    if (text.find(*toolMessage(pane)) != std::string_view::npos) return pane;
  }
  return std::nullopt;
}

}  // namespace PrivacyPanes

namespace Notices {

namespace {

UserNotice notice(std::string text, std::optional<NoticeAction> action) { return {std::move(text), action}; }

// None means the back end has no address the user can set. The callers read that in different
// ways: baseURLProblem takes it as nothing to complain about, sendsContentOffMac as content
// leaving the computer. The text is returned as stored, not trimmed or checked.
std::optional<std::string> serverAddress(const AppSettings& settings, BackendKind kind) {
  if (kind == BackendKind::ollama) return settings.ollamaBaseURL;
  if (kind == BackendKind::openai) return settings.openAIBaseURL;
  return std::nullopt;
}

}  // namespace

UserNotice forError(const BrainError& error, const AppSettings& settings, bool personal) {
  // The back end comes from the settings passed in, not from the error. Pass the settings the
  // failed request ran under, or the sentence may speak of a different back end.
  const BackendKind kind = Backends::inUse(settings, personal);
  const bool claudeCode = kind == BackendKind::claudeCode;
  const bool antigravity = kind == BackendKind::antigravity;
  using K = BrainError::Kind;
  switch (error.kind) {
    case K::missingAPIKey:
      // What error.text holds depends on the kind: here the name of whatever lacks a key, under
      // unreachable an address, under modelNotInstalled a model name. It is pasted into the
      // sentence unchanged.
      return notice("No key for " + error.text + ". Add one in Settings.", NoticeAction::openSettings());
    case K::unreachable:
      // For the two agent programs, unreachable is worded as a program that isn't installed, so
      // their button opens the settings; the server back ends offer a retry.
      switch (kind) {
        case BackendKind::claudeCode:
          return notice(
              "Claude Code isn't installed on this computer. Install it, sign in by running `claude` in a "
              "terminal, then try again.",
              NoticeAction::openSettings());
        case BackendKind::antigravity:
          return notice(
              "Antigravity isn't installed on this computer. Install it, sign in by running `agy` in a "
              "terminal, then try again.",
              NoticeAction::openSettings());
        case BackendKind::ollama:
          return notice("Can't reach Ollama at " + error.text + ". Start it with `ollama serve`.",
                        NoticeAction::retry());
        case BackendKind::openai:
          return notice("Can't reach the server at " + error.text +
                            ". Check that it is running and that the base URL is right.",
                        NoticeAction::retry());
        case BackendKind::claude:
          // Leaves only the inner switch and goes on to the internet connection sentence below it.
          // Without that return after the inner switch, control would fall into the
          // modelNotInstalled case.
          break;
      }
      return notice("Can't reach Claude. Check your internet connection.", NoticeAction::retry());
    case K::modelNotInstalled:
      // The name is used twice, so a text of "m1" gives "Model m1 isn't installed. Run `ollama
      // pull m1`."
      return notice("Model " + error.text + " isn't installed. Run `ollama pull " + error.text + "`.",
                    NoticeAction::retry());
    case K::unauthorized:
    case K::accessDenied:
      // The agent programs are signed in through their own command, so both error kinds get the
      // same sign-in advice. These tests must come before the API key sentences, which would send
      // such a user to look for a key.
      if (claudeCode) {
        return notice("Claude Code isn't signed in. Run `claude` in a terminal and sign in, then try again.",
                      NoticeAction::retry());
      }
      if (antigravity) {
        return notice("Antigravity isn't signed in. Run `agy` in a terminal and sign in, then try again.",
                      NoticeAction::retry());
      }
      // From here on the two kinds differ: unauthorized means the key itself was turned down,
      // accessDenied that the key is good but its account may not answer.
      if (error.kind == K::unauthorized) {
        return notice("The API key was rejected. Check it in Settings.", NoticeAction::openSettings());
      }
      return notice(
          "The key was accepted, but the account it belongs to is not allowed to answer. Check it with the "
          "provider, or use another key in Settings.",
          NoticeAction::openSettings());
    case K::transient:
      // No status means there is no HTTP code to report. This branch returns on every path, which
      // is what lets the code after it dereference the status.
      if (!error.status) {
        // The whole text must equal kTimedOut; a time-out worded in any other way gets the general
        // network sentence.
        if (error.text == BrainError::kTimedOut) {
          if (claudeCode) return notice("Claude Code did not answer in time.", NoticeAction::retry());
          if (antigravity) return notice("Antigravity did not answer in time.", NoticeAction::retry());
          return notice("The server did not answer in time.", NoticeAction::retry());
        }
        return notice("The network request failed.", NoticeAction::retry());
      }
      // 429 is HTTP's "Too Many Requests". With an agent program it is explained as the plan's
      // usage limit, otherwise as a short wait. Any other status is shown by number: 503 gives
      // "The request failed (HTTP 503)."
      if (*error.status == 429) {
        if (claudeCode) {
          return notice(
              "Your Claude plan has reached its usage limit for now. It resets by itself; try again later, or "
              "pick a lighter model in Settings.",
              NoticeAction::retry());
        }
        if (antigravity) {
          return notice(
              "Your Google plan has reached its usage limit for now. It resets by itself; try again later, or "
              "pick a lighter model in Settings.",
              NoticeAction::retry());
        }
        return notice("Too many requests right now. Wait a moment and try again.", NoticeAction::retry());
      }
      return notice("The request failed (HTTP " + std::to_string(*error.status) + ").", NoticeAction::retry());
    case K::badResponse:
      // Only recognized texts reach the user word for word. Anything else a back end reports is
      // replaced by the general sentence, so raw server output does not appear in the chat.
      if (ownExplanations().contains(error.text) || isAgentStartFailure(error.text)) {
        return notice(error.text, NoticeAction::retry());
      }
      return notice("Something went wrong talking to the model. Try again, or start a new conversation.",
                    NoticeAction::retry());
    case K::refused:
      // No button: a retry would send the same request again, and the way on is the user's own
      // rewording.
      return notice("The model declined this request. Rephrase it, or start a new conversation.", std::nullopt);
    case K::contextTooLong:
      return notice("This conversation is too long for the model. Start a new one.",
                    NoticeAction::newConversation());
  }
  // Reached only if the kind matches no case above; it gives the same sentence as an unrecognized
  // bad response.
  return notice("Something went wrong talking to the model. Try again, or start a new conversation.",
                NoticeAction::retry());
}

std::optional<UserNotice> forToolFailure(std::string_view output) {
  const auto pane = PrivacyPanes::matching(output);
  if (!pane) return std::nullopt;
  // Shows the permission sentence alone and drops the rest of the output. The dereference holds
  // because matching returns only panes that have a sentence.
  return notice(std::string(*PrivacyPanes::toolMessage(*pane)), NoticeAction::openPrivacy(*pane));
}

std::optional<std::string> baseURLProblem(const AppSettings& settings, bool personal) {
  const BackendKind kind = Backends::inUse(settings, personal);
  const auto raw = serverAddress(settings, kind);
  if (!raw) return std::nullopt;
  const auto address = net::URLParts::parse(text::trimWhitespace(*raw), net::URLParts::Options::typedServer());
  if (address && address->scheme && address->host && !address->host->empty()) {
    const std::string scheme = text::lowercased(*address->scheme);
    if (scheme == "http" || scheme == "https") return std::nullopt;
  }
  // Freshly constructed settings supply the example address. Only ollama and openai get this far,
  // since serverAddress returns none for the others, so the two-way choice below covers every
  // kind.
  const AppSettings defaults;
  return "The base URL isn't a web address. It should look like " +
         (kind == BackendKind::ollama ? defaults.ollamaBaseURL : defaults.openAIBaseURL) + ".";
}

// Compares the whole name, so the host must come without a port: "LOCALHOST" matches,
// "localhost:8080" does not. Any other name counts as another machine, even one that resolves to
// this one.
bool isLocalHost(std::string_view host) {
  const std::string lower = text::lowercased(host);
  return lower == "127.0.0.1" || lower == "localhost" || lower == "::1";
}

// Every doubtful case answers true: no address to set, one that doesn't parse, or one without a
// host. False needs a host that isLocalHost recognizes, so a failure here overstates rather than
// hides that messages leave.
bool sendsContentOffMac(const AppSettings& settings, bool personal) {
  const auto raw = serverAddress(settings, Backends::inUse(settings, personal));
  if (!raw) return true;
  const auto address = net::URLParts::parse(*raw, net::URLParts::Options::typedServer());
  if (!address || !address->host) return true;
  return !isLocalHost(*address->host);
}

// The 12 is part of the text and is not read from a limit, so it must be changed together with the
// number of steps a turn may take.
UserNotice stepLimit() { return notice("Stopped after 12 steps.", NoticeAction::continueTurn()); }

// As in the other notices that take keptAt, the path goes only to the button and not into the
// sentence. The file must already be kept there when this is shown, since the text says so.
UserNotice unreadableChat(const std::string& keptAt) {
  return notice("This chat's saved file couldn't be read, so it opened empty. The file was kept as it was, "
                "in the same folder, and nothing is written over it.",
                NoticeAction::showInFolder(keptAt));
}

UserNotice memoryChangeUnreadable(const std::string& keptAt) {
  return notice("A change to your memory was cut short when Tovik last quit, and its record couldn't be read, so "
                "it was neither finished nor undone. The record was kept as it was.",
                NoticeAction::showInFolder(keptAt));
}

// Promises that nothing was lost, so it fits only after the key has opened the memory's contents
// and the file has been written again.
UserNotice memoryCardRemade(const std::string& keptAt) {
  return notice("Your memory's vault.json file was damaged. Your memory key still opens everything in your "
                "memory, so the file was made again and nothing was lost. The damaged file was kept as it was.",
                NoticeAction::showInFolder(keptAt));
}

// Like the other notices that promise another try, it has no button: the caller must hold the list
// and save it again by itself for the sentence to be true.
UserNotice changesNotSaved() {
  return notice("The list of changes made to your projects couldn't be saved to disk (it may be full or "
                "read-only). Undo works while Tovik stays open, and saving will be tried again.",
                std::nullopt);
}

UserNotice chatDeviceNotSaved() {
  return notice("The record of which chats in your memory are this computer's couldn't be saved to disk (it may be "
                "full or read-only). Your chats stay as they are, and saving will be tried again.",
                std::nullopt);
}

UserNotice remindersShownNotSaved() {
  return notice("The list of reminders already shown couldn't be saved to disk (it may be full or read-only), so a "
                "reminder may be shown again. Saving will be tried again.",
                std::nullopt);
}

// Says the memory here is unchanged, so the join must be undone before this is shown.
UserNotice joinNotSaved() {
  return notice("Your notes on this computer couldn't be added to the memory from your account: the disk may be "
                "full or read-only. Nothing was lost: your memory here is as it was. Joining will be tried again "
                "when Tovik next starts.",
                std::nullopt);
}

UserNotice chatDeviceKeptAside(const std::string& keptAt) {
  return notice("The record of which chats in your memory are this computer's couldn't be read. Your chats are "
                "kept as they were; the record was kept as it was, beside it, and a fresh one was written.",
                NoticeAction::showInFolder(keptAt));
}

// Without the list there is no telling which keys were due for deletion, which is why the sentence
// says they stay in the keyring.
UserNotice connectionKeysKeptAside(const std::string& keptAt) {
  return notice("The list of keys of removed connections still to be deleted couldn't be read, so those keys stay "
                "in your keyring. The list was kept as it was, beside it.",
                NoticeAction::showInFolder(keptAt));
}

UserNotice remindersShownKeptAside(const std::string& keptAt) {
  return notice("The list of reminders already shown couldn't be read, so a recent reminder may be shown again. "
                "The list was kept as it was, beside it.",
                NoticeAction::showInFolder(keptAt));
}

UserNotice chatNotSaved() {
  return notice("This chat couldn't be saved to disk (it may be full or read-only). It stays here, and saving "
                "will be tried again.",
                std::nullopt);
}

UserNotice chatNotSavedMemoryGone() {
  return notice("This chat couldn't be saved: your memory is not where it was. The folder it was kept in is gone. "
                "If you moved or deleted it by mistake, put it back (look in the Trash). The chat stays here, and "
                "saving will be tried again.",
                std::nullopt);
}

// Unlike a chat that couldn't be saved, the note is gone: no later try is promised, so a caller
// that queues the note must not use this text.
UserNotice memoryNoteNotSaved() {
  return notice("A note couldn't be saved to your memory on disk (it may be full or read-only), so it was not kept.",
                std::nullopt);
}

UserNotice memoryNoteNotSavedMemoryGone() {
  return notice("A note couldn't be saved, so it was not kept: your memory is not where it was. The folder it was "
                "kept in is gone. If you moved or deleted it by mistake, put it back (look in the Trash).",
                std::nullopt);
}

UserNotice settingsNotSaved() {
  return notice("Your settings couldn't be saved to disk (it may be full or read-only). They stay as set, and "
                "saving will be tried again.",
                std::nullopt);
}

UserNotice settingsKeptAside(const std::string& keptAt) {
  return notice("Some of your saved settings couldn't be read, so defaults stand in for them. The settings as "
                "they were are kept in a copy beside them.",
                NoticeAction::showInFolder(keptAt));
}

UserNotice changesKeptAside(const std::string& keptAt) {
  return notice("The list of changes made to your projects couldn't be read, so earlier changes can't be undone "
                "from here. The list was kept as it was, beside it, and new changes start a fresh one.",
                NoticeAction::showInFolder(keptAt));
}

UserNotice noPersona() {
  return notice("No persona is loaded. Check the packs in Settings.", NoticeAction::openSettings());
}

// An agent program that could not be started says why in its own sentence, which names the
// program and, for most failures, the system's reason.
bool isAgentStartFailure(std::string_view text) {
  // Only the beginning is compared, because the reason after it varies: "Claude Code could not be
  // started: no such file" matches. Both openings must stay the same as those written where the
  // programs are started.
  for (std::string_view program : {"Claude Code could not be started", "Antigravity could not be started"}) {
    if (text::startsWith(text, program)) return true;
  }
  return false;
}

// Texts are matched whole, so rewording one where it is produced but not here makes forError show
// the general sentence instead. The entries taken from constants follow their source by
// themselves. std::less<> lets a string_view be looked up without building a string.
const std::set<std::string, std::less<>>& ownExplanations() {
  static const std::set<std::string, std::less<>> texts{
      // The agent programs' own explanations.
      "Claude Code stopped before it finished the reply.",
      "Claude Code reported a billing problem with your Claude account.",
      "Antigravity stopped before it finished the reply.",
      "Antigravity wanted to do something its own permission settings don't allow. Allow it in Antigravity, or "
      "ask in another way.",
      // The HTTP back ends' own.
      "The server sent an empty reply. Check the base URL and model.",
      "The address answered with a web page, not a model server. Check the base URL.",
      "The reply reached the output limit before a tool call was complete.",
      "Claude sent a tool call that could not be read.",
      "The model sent a tool call that could not be read.",
      // Peers that send without end (an oversized list of models, a flooding program).
      "The server sent more than can be read.",
      "The server sent a line too long to read.",
      "The program sent more than can be read.",
      "The reply was cut short here: it was longer than a chat can hold.",
      BrainError::kCutOff,
      std::string(kHeldTooLongMessage),
  };
  return texts;
}

}  // namespace Notices

}  // namespace tovik

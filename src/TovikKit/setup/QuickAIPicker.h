#pragma once
// QuickAIPicker: the model behind the quick back-end picker, which connects the active
// assistant to one of the three easy back ends (QuickAI) in a few clicks. It keeps only the
// view's own state and acts through the Session: settings through updateSettings, keys
// through setAPIKey, checks through checkConnection. It persists nothing itself.
//
// Main thread only. A check answers later on the main thread; when the picker is gone by
// then, its own state is left alone but a recommended model is still written to the
// settings. The Session must outlive the picker.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "TovikKit/session/Session.h"
#include "TovikKit/setup/QuickAI.h"

namespace tovik {

class QuickAIPicker {
 public:
  // The model the local card downloads and prefers, and its size text.
  static constexpr std::string_view localModel = "qwen3:4b";
  static constexpr std::string_view localModelSize = "about 2.5 GB";
  // How long the local card waits for Ollama's answer: a local server answers its model list
  // at once, and a hung one must not keep the card looking for half a minute.
  static constexpr std::chrono::seconds localProbeLimit{5};

  // Why the local server was not found answering though something takes connections there.
  enum class LocalTrouble {
    none,
    noAnswer,   // no answer within localProbeLimit: a hung Ollama
    notOllama,  // an answer Ollama would not give: another program, or Ollama unwell
  };

  // The view's own state, as the cards show it.
  struct State {
    std::optional<QuickAI> watching;  // the card whose key page was opened
    std::string keyDraft;
    std::string problem;              // the last failure sentence
    bool ready = false;               // the chosen back end passed its check
    std::optional<bool> ollamaRunning;  // none: no answer yet; false: nothing takes connections there
    LocalTrouble ollamaTrouble = LocalTrouble::none;  // set only while ollamaRunning is none
    bool ollamaHasModels = false;
    std::optional<std::optional<double>> downloading;  // none: no download; inner none: amount open
    bool operator==(const State&) const = default;
  };

  // `onReady` hears each change of `ready` (and the first value from appear()).
  explicit QuickAIPicker(Session& session, std::function<void(bool)> onReady = {});
  ~QuickAIPicker();
  QuickAIPicker(const QuickAIPicker&) = delete;
  QuickAIPicker& operator=(const QuickAIPicker&) = delete;

  const State& state() const { return m_inner->state; }
  void setKeyDraft(std::string text) { m_inner->state.keyDraft = std::move(text); }
  // "Get My Key": the card whose key page was opened; the clipboard is watched meanwhile.
  void watch(QuickAI ai) { m_inner->state.watching = ai; }
  // The watch of the clipboard ended (its time ran out, or the view closed).
  void stopWatching() { m_inner->state.watching.reset(); }
  // A copy could not be read while watching: `problem` says why.
  void watchFailed(std::string words) { m_inner->state.problem = std::move(words); }
  // The card shown as chosen: QuickAI::chosen of the session's settings.
  std::optional<QuickAI> chosen() const;

  // The view came on screen: tells `onReady` the current readiness once.
  void appear();
  // A card's header: switches the settings to `ai` unless they already amount to it, then
  // starts the cards afresh (the download and the model flag are kept). Nothing at all when
  // `ai` is already chosen.
  void select(QuickAI ai);
  // Checks the connection of the chosen back end. `done` hears whether it is ready (false
  // too when `ai` is no longer chosen once the answer comes; nothing changes then). On
  // success the model QuickAI recommends among the usable names is written to the settings.
  void check(QuickAI ai, std::function<void(bool)> done = {});
  // A key from the field, the "Use" button or the clipboard: trimmed; a key of the other
  // vendor switches cards first; stored for the chosen key card's account, then checked.
  // Nothing for an empty key, or when the local card (or none) is chosen.
  // When the key cannot be stored (the secret store refuses it), the key stays in the
  // field and `problem` says so; nothing is checked. The keyring is called off the main
  // thread: `settled` is called on it once the state shows the outcome (not when the picker or
  // session is gone).
  void accept(std::string_view text, std::function<void()> settled = {});
  // The local card's "Try Again": back to looking; the view then asks the server again. The
  // answers of checks begun before change nothing.
  void lookAgain();
  // Starts over for the chosen card: not ready; a key card with a stored key is checked, the
  // local card is checked (its view asks again every two seconds until `done` hears true).
  // `done` hears false at once when there is nothing to check.
  void look(std::function<void(bool)> done = {});

  // The local model's download, driven by its view: started, each progress report (inner
  // none: amount open), and its end with the failure sentence or none; a finished download
  // checks the local server again.
  void downloadStarted();
  void downloadProgress(std::optional<double> fraction);
  void downloadEnded(std::optional<std::string> failure, std::function<void(bool)> done = {});

  // What the local card says of its trouble, for the Ollama address of the settings; empty
  // for none.
  static std::string troubleWords(LocalTrouble trouble, std::string_view ollamaBaseURL);

  // The sentence shown when the key could not be stored.
  static constexpr std::string_view keyNotStored =
      "The key could not be kept in the keyring, so it stays in the field. Unlock the keyring, then press Use again.";

 private:
  struct Inner {
    State state;
    std::function<void(bool)> onReady;
    bool alive = true;
    int round = 0;  // counts "Try Again": a check of an earlier round is stale
    void setReady(bool ready);
  };
  Session& m_session;
  std::shared_ptr<Inner> m_inner;
};

}  // namespace tovik

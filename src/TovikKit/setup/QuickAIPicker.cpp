#include "TovikKit/setup/QuickAIPicker.h"

#include "AssistantCore/Text.h"
#include "Brains/BrainSupport.h"
#include "TovikKit/session/BackendKind.h"

namespace tovik {

void QuickAIPicker::Inner::setReady(bool value) {
  if (state.ready == value) return;
  state.ready = value;
  if (onReady) onReady(value);
}

QuickAIPicker::QuickAIPicker(Session& session, std::function<void(bool)> onReady)
    : m_session(session), m_inner(std::make_shared<Inner>()) {
  m_inner->onReady = std::move(onReady);
}

QuickAIPicker::~QuickAIPicker() { m_inner->alive = false; }

std::optional<QuickAI> QuickAIPicker::chosen() const { return QuickAIs::chosen(m_session.settings()); }

void QuickAIPicker::appear() {
  if (m_inner->onReady) m_inner->onReady(m_inner->state.ready);
}

void QuickAIPicker::select(QuickAI ai) {
  if (chosen() == ai) return;
  m_session.updateSettings([ai](AppSettings& settings) { QuickAIs::choose(ai, settings); });
  State& state = m_inner->state;
  state.keyDraft.clear();
  state.problem.clear();
  m_inner->setReady(false);
  state.watching.reset();
  state.ollamaRunning.reset();
  state.ollamaTrouble = LocalTrouble::none;
}

void QuickAIPicker::lookAgain() {
  ++m_inner->round;
  m_inner->state.ollamaRunning.reset();
  m_inner->state.ollamaTrouble = LocalTrouble::none;
}

void QuickAIPicker::check(QuickAI ai, std::function<void(bool)> done) {
  Session* session = &m_session;
  // Runs only while the session lives; the picker may be gone.
  const auto limit = ai == QuickAI::local ? std::chrono::milliseconds(localProbeLimit) : std::chrono::milliseconds();
  m_session.checkConnection([session, inner = m_inner, ai, round = m_inner->round,
                             done = std::move(done)](ConnectionCheck result) {
    auto give = [&](bool ready) {
      if (done) done(ready);
    };
    if (QuickAIs::chosen(session->settings()) != ai || round != inner->round) return give(false);
    State scratch;
    State& state = inner->alive ? inner->state : scratch;

    if (const auto* failed = result.failedValue()) {
      if (ai == QuickAI::local) {
        // "Download Ollama" only when nothing is there: a hung or strange server is installed.
        using Reach = ConnectionCheck::Reach;
        if (failed->reach == Reach::nothing) {
          state.ollamaRunning = false;
          state.ollamaTrouble = LocalTrouble::none;
        } else {
          state.ollamaRunning.reset();
          state.ollamaTrouble = failed->reach == Reach::noAnswer ? LocalTrouble::noAnswer : LocalTrouble::notOllama;
        }
      } else {
        state.problem = failed->sentence;
      }
      return give(false);
    }
    const std::vector<std::string> usable = ModelChoices::usable(result.okValue()->models);
    if (ai == QuickAI::local) {
      state.ollamaRunning = true;
      state.ollamaTrouble = LocalTrouble::none;
      state.ollamaHasModels = !usable.empty();
      if (usable.empty()) return give(false);
    }
    if (const auto model = QuickAIs::recommended(ai, usable)) {
      session->updateSettings([name = *model](AppSettings& settings) { settings.model = name; });
    }
    state.problem.clear();
    if (inner->alive) inner->setReady(true);
    give(true);
  }, limit);
}

void QuickAIPicker::accept(std::string_view text, std::function<void()> settled) {
  const std::string key = text::trimWhitespace(text);
  if (key.empty()) return;
  if (const auto vendor = QuickAIs::kindOfKey(key); vendor && vendor != chosen()) select(*vendor);
  const auto card = chosen();
  if (!card || card == QuickAI::local) return;
  const auto account = KeyAccount::name(m_session.settings(), Edition::personal);
  if (!account) return;
  // The store says nothing of a refused write: the session reads it back, so a key is never lost.
  m_session.storeAPIKey(key, *account, [this, inner = m_inner, key, card = *card, settled](bool stored) {
    if (!inner->alive) return;
    if (!stored) {
      inner->state.keyDraft = key;
      inner->state.problem = std::string(keyNotStored);
    } else {
      inner->state.keyDraft.clear();
      inner->state.watching.reset();
      check(card);
    }
    if (settled) settled();
  });
}

void QuickAIPicker::look(std::function<void(bool)> done) {
  const auto card = chosen();
  m_inner->setReady(false);
  bool checks = card == QuickAI::local;
  if (card && card != QuickAI::local) {
    const auto account = KeyAccount::name(m_session.settings(), Edition::personal);
    checks = account && m_session.hasAPIKey(*account);
  }
  if (!checks) {
    if (done) done(false);
    return;
  }
  check(*card, std::move(done));
}

std::string QuickAIPicker::troubleWords(LocalTrouble trouble, std::string_view ollamaBaseURL) {
  switch (trouble) {
    case LocalTrouble::none:
      return {};
    case LocalTrouble::noAnswer:
      return "Ollama is there but does not answer. Restart it, then try again.";
    case LocalTrouble::notOllama:
      return "Something answers at " + brains::address(text::trimWhitespace(ollamaBaseURL)) +
             ", but not as Ollama does. Restart Ollama, then try again.";
  }
  return {};
}

void QuickAIPicker::downloadStarted() {
  m_inner->state.downloading = std::optional<double>();
  m_inner->state.problem.clear();
}

void QuickAIPicker::downloadProgress(std::optional<double> fraction) {
  if (m_inner->state.downloading) m_inner->state.downloading = fraction;
}

void QuickAIPicker::downloadEnded(std::optional<std::string> failure, std::function<void(bool)> done) {
  m_inner->state.downloading.reset();
  if (failure) {
    m_inner->state.problem = std::move(*failure);
    if (done) done(false);
    return;
  }
  check(QuickAI::local, std::move(done));
}

}  // namespace tovik

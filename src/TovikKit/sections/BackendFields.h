#pragma once
// BackendFields: the model behind the back-end section (settings window and the setup
// journey's model step). It keeps the section's own state (the key being typed, the models
// of the last load, the check's message, whether a load runs, whether a model name is being
// typed) and changes the settings only through Session::updateSettings.
//
// It loads the server's model list by itself a moment after anything that decides the
// connection changes (`loadID`: the kind, the address in use, whether its key is stored);
// a load whose connection is no longer the current one when its answer comes is dropped.
// After a load that lists models, the first one becomes the model when nothing is chosen
// yet and the server is on this machine.
//
// Main thread only. An answer that comes after the section is gone still chooses the model
// (through the session). The Session must outlive the section.

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include <QObject>
#include <QTimer>

#include "TovikKit/session/BackendKind.h"
#include "TovikKit/session/Session.h"

namespace tovik {

class BackendFields final : public QObject {
  Q_OBJECT

 public:
  // Tags the picker rows that are no real choice ("Another server", "Type a name…"); no
  // preset or model name can equal it.
  static constexpr std::string_view otherRowTag{"\0other", 6};

  struct Options {
    // The wait after the last change of the connection before its models load.
    std::chrono::milliseconds pause{500};
  };

  // The section's own state.
  struct State {
    std::string keyDraft;
    std::vector<std::string> models;  // usable names of the last load of this connection
    std::string checkMessage;
    bool checkFailed = false;  // the last check ended in a failure
    bool checking = false;
    bool typingModel = false;
    bool operator==(const State&) const = default;
  };

  explicit BackendFields(Session& session, QObject* parent = nullptr);
  BackendFields(Session& session, Options options, QObject* parent = nullptr);
  ~BackendFields() override;

  const State& state() const { return m_state; }
  void setKeyDraft(std::string text);

  // The identity of the current connection: backend, "|", the address in use (the local
  // or OpenAI-compatible one, empty for other kinds), "|", "true" when its key is stored.
  static std::string loadID(const Session& session);

  // The section came on screen: starts the load that follows a pause. Later changes of the
  // connection start it again by themselves, until disappear().
  void appear();
  void disappear();

  // The "Backend" picker: the kind with its default model; clears the typed key and stops
  // typing a model name.
  void chooseKind(BackendKind kind);
  // The "Server" picker reads as the matching preset's name, or otherRowTag.
  std::string serverSelection() const;
  // Choosing a preset's row sets its address and empties the model, then clears the typed
  // key and stops typing a model name. "Another server" (or any name of no preset) changes
  // nothing.
  void chooseServer(std::string_view tag);
  // The "Model" picker reads as otherRowTag while a name is typed, else the model.
  std::string modelSelection() const;
  // Choosing "Type a name…" only turns to the name field; any other row stores its name.
  void chooseModel(std::string_view tag);
  // "Check connection": loads at once, without the pause or the key test.
  void checkConnection();
  // Asks the session for the models of the current connection and applies the answer while
  // that connection is still the current one.
  void load();

 signals:
  // The section's own state changed.
  void stateChanged();

 private:
  void restart();
  void connectionMayHaveChanged();

  Session& m_session;
  const Options m_options;
  State m_state;
  QTimer m_pause;
  bool m_shown = false;
  std::string m_taskID;  // the loadID the pending or last view load belongs to
};

}  // namespace tovik

#pragma once
// The connections pane of the settings: the user's connections with their live status and
// controls, the gallery of known services by how they sign in, the way in for any other
// connector, and the two sheets that add one. Every control calls the connections model.
//
// Main thread only.

#include <QDialog>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>

#include "Connectors/ConnectionPreset.h"
#include "Storage/SettingsLists.h"
#include "TovikKit/connections/ConnectionDraft.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QVBoxLayout;
class QWidget;

namespace tovik {

class Connections;

// The pure rules of the two sheets.
namespace ConnectionForms {
// Whether the preset sheet's confirm button is enabled.
bool presetReady(const ConnectionPreset& preset, const std::string& clientID, const std::string& clientSecret,
                 const std::string& token);
// The entry the preset sheet adds; `id` is its new id.
ConnectionEntry presetEntry(const ConnectionPreset& preset, const std::string& clientID, std::string id);
// The entry the custom sheet adds for a checked draft with the chosen sign-in way.
ConnectionEntry customEntry(const ConnectionDraft& draft, const std::string& auth, const std::string& clientID,
                            std::string id);
}  // namespace ConnectionForms

// "Add a connection": any connector at a web address or started by a command here.
class CustomConnectionSheet final : public QDialog {
  Q_OBJECT
 public:
  CustomConnectionSheet(Connections& connections, QWidget* parent = nullptr);
  // Checks the form; adds the connection and closes when it passes, else shows the sentence.
  void add();

 private:
  void updateShown();

  Connections& m_connections;
  QLineEdit* m_name;
  QComboBox* m_where;
  QLineEdit* m_address;
  QComboBox* m_auth;
  QLineEdit* m_token;
  QLineEdit* m_clientID;
  QLineEdit* m_clientSecret;
  QLineEdit* m_command;
  QWidget* m_web;
  QWidget* m_local;
  QWidget* m_tokenRow;
  QWidget* m_registration;
  QLabel* m_problem;
};

// Finishing a gallery service that needs a token or the user's own app registration.
class PresetSetupSheet final : public QDialog {
  Q_OBJECT
 public:
  PresetSetupSheet(const ConnectionPreset& preset, Connections& connections, QWidget* parent = nullptr);
  void confirm();

 private:
  bool ready() const;

  const ConnectionPreset m_preset;
  Connections& m_connections;
  QLineEdit* m_clientID = nullptr;
  QLineEdit* m_clientSecret = nullptr;
  QLineEdit* m_token = nullptr;
  QLabel* m_problem = nullptr;
  class QPushButton* m_confirm = nullptr;
};

class ConnectionsSections final : public QWidget {
  Q_OBJECT
 public:
  ConnectionsSections(Connections& connections, std::function<bool()> usesAntigravity, QWidget* parent = nullptr);
  // Rebuilds the rows from the model.
  void refresh();

 private:
  QWidget* connectionRow(const ConnectionEntry& entry);
  QWidget* presetRow(const ConnectionPreset& preset, bool added);
  void addPreset(const ConnectionPreset& preset);
  void confirmRemoval(const ConnectionEntry& entry);

  Connections& m_connections;
  std::function<bool()> m_usesAntigravity;
  QVBoxLayout* m_layout;
};

}  // namespace tovik

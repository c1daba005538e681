#pragma once
// The connections pane of the settings: the user's connections with their live status and
// controls, the gallery of known services by how they sign in, the way in for any other
// connector, and the two sheets that add one. Every control calls the connections model.
//
// Main thread only.

#include <QDialog>
#include <QWidget>

#include <functional>
#include <map>
#include <string>
#include <vector>
#include <optional>
#include <string>

#include "Connectors/ConnectionPreset.h"
#include "Storage/SettingsLists.h"
#include "TovikKit/connections/ConnectionDraft.h"
#include "TovikKit/looks/Sheet.h"

class QAbstractButton;
class QComboBox;
class QLabel;
class QMenu;
class QPushButton;
class QLineEdit;
class QVBoxLayout;
class QWidget;

namespace tovik {

class Connections;
class Caption;
class StatusLine;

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
class CustomConnectionSheet final : public Sheet {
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
  StatusLine* m_problem;
};

// Finishing a gallery service that needs a token or the user's own app registration.
class PresetSetupSheet final : public Sheet {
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
  StatusLine* m_problem = nullptr;
  QPushButton* m_confirm = nullptr;
};

class ConnectionsSections final : public QWidget {
  Q_OBJECT
 public:
  ConnectionsSections(Connections& connections, std::function<bool()> usesAntigravity, QWidget* parent = nullptr);
  // Brings the rows in line with the model: rows of connections still there are updated in
  // place (the keyboard focus and an open menu stay), gone ones go, new ones come.
  void refresh();

 private:
  // The widgets of one connection's row that change with its state.
  struct Row {
    QWidget* widget = nullptr;
    QWidget* dot = nullptr;  // its StatusDot
    QLabel* name = nullptr;
    Caption* status = nullptr;
    QPushButton* action = nullptr;  // "Try Again" or "Sign In", when either applies
    QAbstractButton* toggle = nullptr;
    QMenu* menu = nullptr;
    bool filled = false;  // shown once: later failures are said
  };
  // A preset's row: "Added" once a connection of it exists, else its button.
  struct PresetRow {
    std::string id;
    QLabel* added = nullptr;
    QPushButton* button = nullptr;
  };

  void build();
  Row makeRow(const std::string& id);
  void updateRow(Row& row, const ConnectionEntry& entry);
  void fillMenu(QMenu* menu, const std::string& id);
  QWidget* presetRow(const ConnectionPreset& preset);
  void addPreset(const ConnectionPreset& preset);
  void confirmRemoval(const ConnectionEntry& entry);

  Connections& m_connections;
  std::function<bool()> m_usesAntigravity;
  QVBoxLayout* m_layout;
  QVBoxLayout* m_connectedRows = nullptr;
  QLabel* m_empty = nullptr;
  QLabel* m_antigravity = nullptr;
  std::map<std::string, Row> m_rows;
  std::vector<PresetRow> m_presets;
};

}  // namespace tovik

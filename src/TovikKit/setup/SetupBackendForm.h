#pragma once
// SetupBackendForm: the journey's full back-end form over BackendFields, for the back ends
// the three easy ones leave out: the kind, the server's address, the model, the key and a
// check of the connection. Every change goes through the Session at once.
//
// Main thread only. The Session must outlive the form.

#include <QWidget>

#include "TovikKit/settings_window/BackendFields.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace tovik {

class SetupBackendForm : public QWidget {
  Q_OBJECT

 public:
  SetupBackendForm(Session& session, QWidget* parent = nullptr);
  ~SetupBackendForm() override;
  BackendFields& fields() { return m_fields; }

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void refresh();

  Session& m_session;
  BackendFields m_fields;
  QComboBox* m_kind;
  QLineEdit* m_address;
  QComboBox* m_model;
  QLineEdit* m_key;
  QPushButton* m_saveKey;
  QLabel* m_message;
};

}  // namespace tovik

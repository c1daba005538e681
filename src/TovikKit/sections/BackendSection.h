#pragma once
// The back-end section of the settings window's general pane and of the setup journey's "Other
// choices": a thin view over BackendFields. The kind, server,
// address and model controls change the settings through the model; the key field goes to the
// secret store through KeySaving, so a key that could not be written stays in the field with a
// red line saying so.
//
// Main thread only. The Session must outlive the section.

#include <QPointer>
#include <QWidget>

class QComboBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QPushButton;

namespace tovik {

class BackendFields;
class Caption;
class Session;
class SettingsSection;

class BackendSection : public QWidget {
  Q_OBJECT

 public:
  explicit BackendSection(Session& session, QWidget* parent = nullptr);
  ~BackendSection() override;

  [[nodiscard]] BackendFields& fields() { return *m_fields; }

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  // Watches its window (a key typed but not saved goes when the window closes) and the key
  // field (Return there does nothing).
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void refresh();
  void saveKey();
  void removeKey();
  // Sets the line under the key; a new problem is said to a screen reader once.
  void showKeyProblem(const QString& problem);

  Session& m_session;
  BackendFields* m_fields;
  SettingsSection* m_section;
  QFormLayout* m_form;
  Caption* m_owner;
  QComboBox* m_kind;
  Caption* m_kindCaption;
  QComboBox* m_server;
  QLineEdit* m_address;
  Caption* m_addressHelp;
  Caption* m_addressProblem;
  QLabel* m_keyTitle;
  QWidget* m_keyRow;
  QLineEdit* m_key;
  QPushButton* m_save;
  QPushButton* m_remove;
  Caption* m_keyProblem;
  QWidget* m_keyInfoRow;
  Caption* m_keyCaption;
  QLabel* m_keyPage;
  QComboBox* m_model;
  QLineEdit* m_modelField;
  QLineEdit* m_modelName;
  QPushButton* m_check;
  Caption* m_checkMessage;
  Caption* m_privacy;
  Caption* m_retry;
  QPointer<QWidget> m_focusTakenBy;  // where the keyboard went when the check began
  bool m_returnFocus = false;
  bool m_wasChecking = false;  // a check's end is said, the line beside the button may not change
  bool m_checkAsked = false;   // the check running was caused by the user: the button or a change here
};

}  // namespace tovik

/*
 * Edits the back-end settings directly, with no draft of its own. The kind, a model picked from
 * the list and the connection check go through BackendFields; the address, a typed model and the
 * key go straight to the Session. Signals from both call refresh(), which writes the current
 * settings back into the widgets but leaves the address and model fields alone while they have the
 * focus, so that typing is not overwritten.
 */
#include "TovikKit/setup/SetupBackendForm.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "AssistantCore/Text.h"
#include "TovikKit/session/Edition.h"
#include "TovikKit/setup/SetupParts.h"

namespace tovik {

namespace {

QString q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

}  // namespace

SetupBackendForm::SetupBackendForm(Session& session, QWidget* parent)
    : QWidget(parent), m_session(session), m_fields(session) {
  setAccessibleName("Back end");
  auto* form = new QFormLayout(this);
  form->setContentsMargins(0, 0, 0, 0);
  form->setSpacing(8);

  m_kind = new QComboBox(this);
  m_kind->setAccessibleName("Backend");
  for (BackendKind kind : Backends::offered(Edition::personal)) {
    // The raw value travels as the item's data. The handler below and refresh() find the kind by
    // it, so the shown name can change freely.
    m_kind->addItem(q(Backends::displayName(kind)), q(Backends::rawValue(kind)));
  }
  form->addRow("Backend", m_kind);
  m_address = SetupParts::submittingField(this);
  m_address->setAccessibleName("Server address");
  m_address->setPlaceholderText("http://127.0.0.1:1234/v1");
  form->addRow("Server", m_address);
  m_model = new QComboBox(this);
  m_model->setEditable(true);
  // Without this, Return would add the typed name to the list, which refresh() fills from the
  // known models.
  m_model->setInsertPolicy(QComboBox::NoInsert);
  m_model->setAccessibleName("Model");
  form->addRow("Model", m_model);
  auto* keyRow = new QHBoxLayout;
  m_key = SetupParts::submittingField(this);
  m_key->setEchoMode(QLineEdit::Password);
  m_key->setAccessibleName("API key");
  m_key->setPlaceholderText("API key");
  keyRow->addWidget(m_key, 1);
  m_saveKey = new QPushButton("Save Key", this);
  m_saveKey->setAutoDefault(false);
  m_saveKey->setAccessibleName("Save Key");
  keyRow->addWidget(m_saveKey);
  form->addRow("Key", keyRow);
  auto* check = new QPushButton("Check Connection", this);
  check->setAutoDefault(false);
  check->setAccessibleName("Check Connection");
  m_message = SetupParts::label({}, TextStyle::caption, this, true);
  auto* checkRow = new QHBoxLayout;
  checkRow->addWidget(check);
  checkRow->addWidget(m_message, 1);
  form->addRow(checkRow);

  // `activated` comes only from the user, so the setCurrentIndex() in refresh() does not return
  // here as a new choice.
  connect(m_kind, &QComboBox::activated, this, [this](int index) {
    if (const auto kind = Backends::fromRawValue(m_kind->itemData(index).toString().toStdString())) {
      m_fields.chooseKind(*kind);
    }
  });
  // Runs on Return or when the field loses the focus, not at each letter, so half an address is
  // not stored. The kind in use decides which of the two addresses it becomes.
  connect(m_address, &QLineEdit::editingFinished, this, [this] {
    const std::string address = m_address->text().toStdString();
    const bool local = Backends::inUse(m_session.settings(), Edition::personal) == BackendKind::ollama;
    m_session.updateSettings([address, local](AppSettings& settings) {
      if (local) {
        settings.ollamaBaseURL = address;
      } else {
        settings.openAIBaseURL = address;
      }
    });
  });
  connect(m_model, &QComboBox::activated, this,
          [this](int index) { m_fields.chooseModel(m_model->itemText(index).toStdString()); });
  connect(m_model->lineEdit(), &QLineEdit::editingFinished, this, [this] {
    const std::string typed = text::trimWhitespace(m_model->currentText().toStdString());
    // Leaving the field without a change, or empty, stores nothing; an emptied field therefore
    // does not erase the model.
    if (!typed.empty() && typed != m_session.settings().model) {
      m_session.updateSettings([typed](AppSettings& settings) { settings.model = typed; });
    }
  });
  auto saveKey = [this] {
    const std::string key = text::trimWhitespace(m_key->text().toStdString());
    const auto account = m_session.keyAccount();
    if (key.empty() || !account) return;
    m_session.setAPIKey(key, *account);
    // Reads the key back to learn whether it was kept. The field is cleared only when the lookup
    // worked, found a key and that key equals the typed one; otherwise the user would lose the
    // only copy.
    const auto stored = m_session.secrets()->secret(*account);
    if (stored && *stored && **stored == key) {
      m_key->clear();
    } else {
      m_message->setText("The key could not be kept in the keyring, so it stays in the field.");
    }
  };
  connect(m_saveKey, &QPushButton::clicked, this, saveKey);
  connect(m_key, &QLineEdit::returnPressed, this, saveKey);
  connect(check, &QPushButton::clicked, this, [this] { m_fields.checkConnection(); });
  connect(&m_fields, &BackendFields::stateChanged, this, [this] { refresh(); });
  connect(&m_session, &Session::settingsChanged, this, [this] { refresh(); });
  connect(&m_session, &Session::storedKeysChanged, this, [this] { refresh(); });
  // Fills the widgets for the first time, as no signal has come yet.
  refresh();
}

SetupBackendForm::~SetupBackendForm() = default;

void SetupBackendForm::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The fields are told of each showing and hiding, so the two calls come in pairs with the form's
  // visibility.
  m_fields.appear();
}

void SetupBackendForm::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  m_fields.disappear();
}

void SetupBackendForm::refresh() {
  const AppSettings& settings = m_session.settings();
  const BackendKind kind = Backends::inUse(settings, Edition::personal);
  const int index = m_kind->findData(q(Backends::rawValue(kind)));
  // findData() gives -1 for a kind that is not in the list; the box then keeps what it shows.
  if (index >= 0 && m_kind->currentIndex() != index) m_kind->setCurrentIndex(index);
  const bool hasServer = kind == BackendKind::ollama || kind == BackendKind::openai;
  m_address->setEnabled(hasServer);
  const std::string address = kind == BackendKind::ollama ? settings.ollamaBaseURL : settings.openAIBaseURL;
  if (!m_address->hasFocus() && m_address->text().toStdString() != address) m_address->setText(q(address));
  if (!m_model->lineEdit()->hasFocus()) {
    const auto options = ModelChoices::options(m_fields.state().models, settings.model, kind);
    QStringList names;
    for (const std::string& name : options) names << q(name);
    QStringList shown;
    for (int i = 0; i < m_model->count(); ++i) shown << m_model->itemText(i);
    // The list is rebuilt only when the names differ, since clear() would also empty the edit line
    // and close over the user's place in the list.
    if (shown != names) {
      m_model->clear();
      m_model->addItems(names);
    }
    // Comes after the rebuild, because clearing and refilling the box changes its current text.
    m_model->setCurrentText(q(settings.model));
  }
  const auto account = m_session.keyAccount();
  m_key->setEnabled(account.has_value());
  m_saveKey->setEnabled(account.has_value());
  m_key->setPlaceholderText(account && m_session.hasAPIKey(*account) ? "A key is stored" : "API key");
  const auto& state = m_fields.state();
  if (state.checking) {
    m_message->setText(QString::fromUtf8("Checking\u2026"));
  } else if (!state.checkMessage.empty()) {
    m_message->setText(q(state.checkMessage));
  }
}

}  // namespace tovik

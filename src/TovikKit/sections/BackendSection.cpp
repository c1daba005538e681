/*
 * Shows the back-end settings as a form and turns the user's input into changes of the settings.
 * The constructor builds the widgets once; after that refresh() sets their text, visibility and
 * enabled state from the session and from the state in m_fields. Input goes the other way, to
 * BackendFields or Session::updateSettings, and comes back through their change signals to
 * refresh(). Showing and hiding the section starts and stops the automatic loading of models.
 * Flags kept between refreshes decide when a check's result is read out and where the keyboard
 * focus returns.
 */
#include "TovikKit/sections/BackendSection.h"

#include <QPointer>

#include <QApplication>
#include <QComboBox>

#include <algorithm>
#include <optional>
#include <utility>
#include <QDesktopServices>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QUrl>

#include "TovikKit/looks/Announcer.h"
#include "TovikKit/looks/Skinned.h"
#include "TovikKit/session/AssistantProfile.h"
#include "TovikKit/session/Edition.h"
#include "TovikKit/session/Notices.h"
#include "TovikKit/session/ServerPreset.h"
#include "TovikKit/sections/BackendFields.h"
#include "TovikKit/sections/KeySaving.h"
#include "TovikKit/sections/SectionWidgets.h"
#include "TovikKit/looks/Typing.h"
#include "TovikKit/looks/QuietRefresh.h"

namespace tovik {

namespace {

// Converts by length and not up to a terminating zero, because otherRowTag begins with a zero
// byte. s() keeps that byte too, so the tag survives the trip into a combo box's item data and
// back.
QString q(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<int>(text.size())); }
std::string s(const QString& text) { return text.toStdString(); }

const QString kOther = q(BackendFields::otherRowTag);

// Sets a line edit's text only when it differs, so typing keeps its cursor.
void showText(QLineEdit* field, const std::string& text) {
  const QString value = q(text);
  if (field->text() != value) Typing::show(field, value);
}

QComboBox* picker(const QString& name, QWidget* parent) {
  auto* box = new QComboBox(parent);
  box->setAccessibleName(name);
  // The model rows change after each load, so the box must take its width from its current
  // contents.
  box->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  return box;
}

QLineEdit* field(const QString& name, const QString& placeholder, QWidget* parent) {
  auto* edit = new QLineEdit(parent);
  edit->setAccessibleName(name);
  edit->setPlaceholderText(placeholder);
  return edit;
}

std::optional<std::string> ownerName(const AppSettings& settings) {
  // With a single assistant there is nobody to tell apart, so the title stays "Backend" and the
  // owner line is hidden.
  if (settings.assistants.size() < 2) return std::nullopt;
  return AssistantProfile::cleanName(settings.activeAssistant().name);
}

}  // namespace

// The widgets are created before the signals are connected, because refresh() uses them without
// testing for null. The refresh() at the end fills the empty captions and hides the rows that do
// not apply.
BackendSection::BackendSection(Session& session, QWidget* parent)
    : QWidget(parent), m_session(session), m_fields(new BackendFields(session, this)) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  m_section = new SettingsSection("Backend", this);
  outer->addWidget(m_section);
  m_owner = new Caption({}, CaptionTone::secondary, m_section);
  m_section->rows()->addWidget(m_owner);
  m_form = new QFormLayout;
  m_form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
  m_section->rows()->addLayout(m_form);

  m_kind = picker("Backend", this);
  for (BackendKind kind : Backends::offered(Edition::personal)) {
    // The row shows the display name but carries the raw value, which is what refresh() looks up
    // and what the activated handler turns back into a kind.
    m_kind->addItem(q(Backends::displayName(kind)), q(Backends::rawValue(kind)));
  }
  m_form->addRow("Backend", m_kind);
  m_kindCaption = new Caption({}, CaptionTone::secondary, this);
  m_form->addRow(m_kindCaption);

  m_server = picker("Server", this);
  for (const ServerPreset& preset : ServerPreset::all()) m_server->addItem(q(preset.name), q(preset.name));
  // Carries the tag that serverSelection() returns when the address matches no preset, so such an
  // address selects this row.
  m_server->addItem("Another server", kOther);
  m_form->addRow("Server", m_server);
  m_address = field("Server address", {}, this);
  m_form->addRow("Server address", m_address);
  m_addressHelp = new Caption("This is the server's web address, not the model name. It usually ends in /v1.",
                              CaptionTone::secondary, this);
  m_form->addRow(m_addressHelp);
  m_addressProblem = new Caption({}, CaptionTone::error, this);
  m_form->addRow(m_addressProblem);

  // The field and both buttons share one widget, so a single setRowVisible() shows or hides them
  // together.
  m_keyRow = new QWidget(this);
  auto* keyLayout = new QHBoxLayout(m_keyRow);
  keyLayout->setContentsMargins(0, 0, 0, 0);
  m_key = field("API key", {}, m_keyRow);
  m_key->setEchoMode(QLineEdit::Password);
  // Lets eventFilter() see Return before the field does.
  m_key->installEventFilter(this);
  m_save = new QPushButton("Save", m_keyRow);
  m_save->setAccessibleName("Save");
  m_remove = new QPushButton("Remove", m_keyRow);
  m_remove->setAccessibleName("Remove");
  keyLayout->addWidget(m_key, 1);
  keyLayout->addWidget(m_save);
  keyLayout->addWidget(m_remove);
  m_keyTitle = new QLabel("API key", this);
  m_keyTitle->setWordWrap(true);
  m_form->addRow(m_keyTitle, m_keyRow);
  m_keyProblem = new Caption({}, CaptionTone::error, this);
  m_form->addRow(m_keyProblem);
  m_keyInfoRow = new QWidget(this);
  auto* infoLayout = new QHBoxLayout(m_keyInfoRow);
  infoLayout->setContentsMargins(0, 0, 0, 0);
  m_keyCaption = new Caption({}, CaptionTone::secondary, m_keyInfoRow);
  m_keyPage = new Caption({}, CaptionTone::secondary, m_keyInfoRow);
  // Lets the link be reached with the keyboard as well as the mouse, and its text be selected.
  m_keyPage->setTextInteractionFlags(Qt::TextBrowserInteraction);
  m_keyPage->setAccessibleName("Get a key");
  m_keyPage->setWordWrap(false);
  // The link is the program's own markup around a preset's address, escaped.
  m_keyPage->setTextFormat(Qt::RichText);
  infoLayout->addWidget(m_keyCaption, 1);
  infoLayout->addWidget(m_keyPage);
  m_form->addRow(m_keyInfoRow);

  // One row whose controls come and go: Qt's form loses track of rows shown again after
  // the first layout, and would squeeze a model row that appears after a load to nothing.
  auto* modelRow = new QWidget(this);
  auto* modelLayout = new QHBoxLayout(modelRow);
  modelLayout->setContentsMargins(0, 0, 0, 0);
  // Three controls share this row. refresh() shows m_modelField alone while there are no options;
  // otherwise it shows the picker, with m_modelName beside it while a name is being typed.
  m_model = picker("Model", modelRow);
  m_modelField = field("Model", "The list fills in once the server answers", modelRow);
  m_modelName = field("Model name", "As the server names it", modelRow);
  modelLayout->addWidget(m_model);
  modelLayout->addWidget(m_modelField, 1);
  modelLayout->addWidget(m_modelName, 1);
  m_form->addRow("Model", modelRow);

  auto* checkRow = new QWidget(this);
  auto* checkLayout = new QHBoxLayout(checkRow);
  checkLayout->setContentsMargins(0, 0, 0, 0);
  m_check = new QPushButton("Check connection", checkRow);
  m_check->setAccessibleName("Check connection");
  m_checkMessage = new Caption({}, CaptionTone::secondary, checkRow);
  // Read out as what it says; the description tells what it is.
  m_checkMessage->setAccessibleDescription("Connection message");
  checkLayout->addWidget(m_check);
  checkLayout->addWidget(m_checkMessage, 1);
  m_form->addRow(checkRow);
  m_privacy = new Caption({}, CaptionTone::secondary, this);
  m_form->addRow(m_privacy);
  m_retry = new Caption("If Claude's safety system declines a request, Tovik lets the API retry it on another Claude model.",
                        CaptionTone::secondary, this);
  m_form->addRow(m_retry);

  // activated comes from the user's choice and not from setCurrentIndex(), so refresh() can set
  // the pickers without changing the settings again.
  connect(m_kind, &QComboBox::activated, this, [this](int index) {
    const auto kind = Backends::fromRawValue(s(m_kind->itemData(index).toString()));
    if (!kind) return;
    // The message was about the earlier backend's key and would mislead beside the new one.
    m_keyProblem->clear();
    // Marks the next check that ends as caused by the user, which makes refresh() read out a
    // success too.
    m_checkAsked = true;
    m_fields->chooseKind(*kind);
  });
  connect(m_server, &QComboBox::activated, this,
          [this](int index) {
            m_checkAsked = true;
            m_fields->chooseServer(s(m_server->itemData(index).toString()));
          });
  // Each edit is stored at once. The change of settings restarts the pause in BackendFields, so
  // the server is asked after the typing rests and not for each letter.
  Typing::onTyped(m_address, this, [this](const QString& text) {
    // Read before the update, so the lambda writes the address that belongs to the backend now in
    // use and leaves the other one alone.
    const bool ollama = m_session.backend() == BackendKind::ollama;
    m_checkAsked = true;
    m_session.updateSettings([ollama, value = s(text)](AppSettings& settings) {
      (ollama ? settings.ollamaBaseURL : settings.openAIBaseURL) = value;
    });
  });
  // Keeps the typed key in the section's state alone; nothing is stored until saveKey() runs.
  Typing::onTyped(m_key, this, [this](const QString& text) {
    m_checkAsked = true;
    m_fields->setKeyDraft(s(text));
  });
  connect(m_save, &QPushButton::clicked, this, &BackendSection::saveKey);
  connect(m_remove, &QPushButton::clicked, this, &BackendSection::removeKey);
  // A QLabel does not open external links unless told to, so the click is passed to the desktop
  // here.
  connect(m_keyPage, &QLabel::linkActivated, this, [](const QString& link) { QDesktopServices::openUrl(QUrl(link)); });
  connect(m_model, &QComboBox::activated, this,
          [this](int index) { m_fields->chooseModel(s(m_model->itemData(index).toString())); });
  // Shared by both text fields, of which refresh() shows at most one at a time; either way the
  // text becomes the model name.
  const auto typeModel = [this](const QString& text) {
    m_checkAsked = true;
    m_session.updateSettings([value = s(text)](AppSettings& settings) { settings.model = value; });
  };
  Typing::onTyped(m_modelField, this, typeModel);
  Typing::onTyped(m_modelName, this, typeModel);
  connect(m_check, &QPushButton::clicked, this, [this] {
    m_checkAsked = true;
    m_fields->checkConnection();
  });

  // One action can arrive here through more than one of these signals, so refresh() must give the
  // same result when run twice in a row.
  connect(&m_session, &Session::settingsChanged, this, &BackendSection::refresh);
  connect(&m_session, &Session::storedKeysChanged, this, &BackendSection::refresh);
  connect(m_fields, &BackendFields::stateChanged, this, &BackendSection::refresh);
  refresh();
}

BackendSection::~BackendSection() = default;

// The window is looked up at show time, since the section may be placed in one, or moved to
// another, after construction. A section without a parent is its own window and gets no filter.
// Removing the filter first keeps it installed once however often the section is shown.
void BackendSection::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (window() != this) {
    window()->removeEventFilter(this);
    window()->installEventFilter(this);
  }
  // Restarts the loading at each showing: the old list and message are emptied and, if the address
  // and key allow it, the pause begins.
  m_fields->appear();
}

// Serves two watched objects: the key field, set up in the constructor, and the surrounding
// window, set up in showEvent().
bool BackendSection::eventFilter(QObject* watched, QEvent* event) {
  // Only "Save" stores a key: Return in the key field must not reach a dialog's default
  // button (the journey's "Continue") and leave the key behind unsaved.
  if (watched == m_key && event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    // Returning true ends the event here, so neither the field nor a dialog around it sees the key
    // press. The second code is the Enter key of the number pad.
    if (key == Qt::Key_Return || key == Qt::Key_Enter) return true;
  }
  // An unsaved key must not wait, masked, for the next opening of the window.
  if (watched == window() && (event->type() == QEvent::Hide || event->type() == QEvent::Close)) {
    m_fields->setKeyDraft("");
    // setKeyDraft() returns early when the draft is already empty, so the field is also cleared
    // directly. The event is then passed on and the window hides or closes as usual.
    m_key->clear();
  }
  return QWidget::eventFilter(watched, event);
}

void BackendSection::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  // Stops a load that is still waiting for its pause; one already sent to the server still applies
  // its answer. The typed key stays when only the section is hidden, because the clearing in
  // eventFilter() depends on the window.
  m_fields->disappear();
}

void BackendSection::saveKey() {
  // The account is read at the press, so the key goes to the backend and server chosen at that
  // moment. Without an account there is nothing to store under.
  const auto account = m_session.keyAccount();
  if (!account) return;
  KeySaving::save(m_session, m_fields->state().keyDraft, *account,
                  [self = QPointer<BackendSection>(this)](const KeySaving::Outcome& outcome) {
                    // The outcome may come after the section has been destroyed, so the guarded
                    // pointer is tested before anything is touched.
                    if (!self) return;
                    if (outcome.clearField) {
                      self->m_fields->setKeyDraft("");
                      Typing::show(self->m_key, {});
                    }
                    // A missing problem becomes an empty text, which also wipes the message of an
                    // earlier attempt.
                    self->showKeyProblem(q(outcome.problem.value_or("")));
                    // Must follow showKeyProblem(): refresh() decides from the label's text
                    // whether the problem row is visible.
                    self->refresh();
                  });
}

void BackendSection::removeKey() {
  const auto account = m_session.keyAccount();
  if (!account) return;
  KeySaving::remove(m_session, *account, [self = QPointer<BackendSection>(this)](const KeySaving::Outcome& outcome) {
    if (!self) return;
    // Removing handles its message as saving does, but leaves a key that is being typed in the
    // field.
    self->showKeyProblem(q(outcome.problem.value_or("")));
    self->refresh();
  });
}

void BackendSection::showKeyProblem(const QString& problem) {
  // Said as it comes: a press that fails the same way again leaves the line as it is.
  if (!problem.isEmpty() && problem != m_keyProblem->text()) Announcer::say(m_keyProblem, problem);
  // Set after the comparison above, which needs the text of the previous problem.
  m_keyProblem->setText(problem);
}

// Brings the whole form in line with the settings and the state, without storing any setting
// itself. It runs while the user types, so the text fields go through showText(), which leaves a
// field alone when its text already matches.
void BackendSection::refresh() {
  const AppSettings& settings = m_session.settings();
  const BackendFields::State& state = m_fields->state();
  const BackendKind kind = m_session.backend();

  const auto owner = ownerName(settings);
  m_section->setTitle(owner ? "Backend for " + q(*owner) : QString("Backend"));
  m_owner->setText(owner ? "Each assistant has its own backend and model. This is " + q(*owner) +
                               "'s; open another assistant's tab to set its own."
                         : QString());
  m_owner->setVisible(owner.has_value());

  // An unknown raw value is not found, which gives -1 and leaves the picker blank instead of
  // showing a wrong backend.
  m_kind->setCurrentIndex(m_kind->findData(q(settings.backend)));
  QString kindCaption;
  if (kind == BackendKind::claudeCode) {
    kindCaption =
        "Uses the Claude Code app on this computer and the Claude plan it is signed in to, so no key is needed. Claude "
        "Code's own tools stay off: the assistant works only through Tovik's tools and asks before changes, as with "
        "any backend. For your own use on your own plan.";
  } else if (kind == BackendKind::antigravity) {
    kindCaption =
        "Uses the Antigravity app (agy) on this computer and the Google plan it is signed in to, so no key is needed. "
        "Antigravity answers with its own tools under its own permission settings: Tovik's tools, skills that need "
        "them, and Tovik's approvals do not apply with this backend. With no model chosen, it uses the model "
        "Antigravity is set to. For your own use on your own plan. Antigravity takes each message, with the text of "
        "its attached files and the assistant's instructions and notes, on its command line, where other people "
        "signed in to this computer can see it while it answers.";
  }
  m_kindCaption->setText(kindCaption);
  // Hides the form row as well as emptying the caption, so that no blank gap is left between the
  // pickers.
  m_form->setRowVisible(m_kindCaption, !kindCaption.isEmpty());

  const bool ollama = kind == BackendKind::ollama;
  const bool openAI = kind == BackendKind::openai;
  m_form->setRowVisible(m_server, openAI);
  m_server->setCurrentIndex(m_server->findData(q(m_fields->serverSelection())));
  m_form->setRowVisible(m_address, ollama || openAI);
  m_address->setPlaceholderText(ollama ? "http://127.0.0.1:11434" : "http://127.0.0.1:1234/v1");
  // For kinds other than these two the row is hidden, so the address written into it is not seen.
  showText(m_address, ollama ? settings.ollamaBaseURL : settings.openAIBaseURL);
  m_form->setRowVisible(m_addressHelp, openAI);
  // The same test stops BackendFields::restart() from asking the server, so while this line shows,
  // no automatic load is started.
  const auto problem = Notices::baseURLProblem(settings);
  m_addressProblem->setText(q(problem.value_or("")));
  m_form->setRowVisible(m_addressProblem, problem.has_value());

  // A connection without a key account hides the key field, its problem line and the storage note
  // together.
  const auto account = m_session.keyAccount();
  const bool stored = account && m_session.hasAPIKey(*account);
  m_form->setRowVisible(m_keyRow, account.has_value());
  // The text is kept in the label between refreshes, so the row stays until the text is emptied by
  // a later attempt or a change of backend.
  m_form->setRowVisible(m_keyProblem, account.has_value() && !m_keyProblem->text().isEmpty());
  m_form->setRowVisible(m_keyInfoRow, account.has_value());
  m_keyTitle->setText(stored ? "A key is stored. Enter a new one to replace it." : "API key");
  // The title changes with whether a key is stored, and the field's spoken name has to follow it.
  Announcer::keepName(m_key, m_keyTitle->text());
  showText(m_key, state.keyDraft);
  m_save->setEnabled(KeySaving::canSave(state.keyDraft));
  m_remove->setVisible(stored);
  m_keyCaption->setText(openAI ? "Keys are stored in your keyring, one for each server." : "Keys are stored in your keyring.");
  const auto page = ServerPreset::keyPageFor(settings);
  const QUrl pageURL = page ? QUrl(q(*page), QUrl::StrictMode) : QUrl();
  // A page without a scheme, such as a bare host name and path, still parses as a valid relative
  // URL, so the scheme is tested separately. The two texts below are filled in by one arg() call:
  // in two calls, a "%2" from a percent-encoded address could be taken for the place of the
  // colour.
  const bool hasPage = pageURL.isValid() && !pageURL.scheme().isEmpty();
  // The link wears the skin's accent: a label's own link colour stays the platform's blue.
  m_keyPage->setText(hasPage ? QString("<a href=\"%1\" style=\"color: %2\">Get a key</a>")
                                   .arg(pageURL.toString().toHtmlEscaped(), Skinned::accent(this).name())
                             : QString());
  m_keyPage->setVisible(hasPage);

  const auto options = ModelChoices::options(state.models, settings.model, kind);
  // With no options there is nothing to pick from, so a plain text field takes the picker's place
  // and the model can still be typed.
  m_modelField->setVisible(options.empty());
  m_model->setVisible(!options.empty());
  if (options.empty()) {
    showText(m_modelField, settings.model);
  } else {
    std::vector<QuietRefresh::Item> models;
    if (std::find(options.begin(), options.end(), settings.model) == options.end()) {
      // Without this row the picker would have nothing to select. It carries the current name,
      // empty or not, so modelSelection() finds it. With options A and B and an empty model the
      // rows are "Choose a model", A, B, a separator and "Type a name…"; with B chosen the first
      // one is left out.
      models.push_back({"Choose a model", q(settings.model)});
    }
    for (const std::string& option : options) models.push_back({q(ModelChoices::label(option)), q(option)});
    models.push_back(QuietRefresh::separator());
    models.push_back({"Type a name…", kOther});
    QuietRefresh::setItems(m_model, models, q(m_fields->modelSelection()));
  }
  // The name field starts from the current model, so the user edits that name instead of beginning
  // with an empty field.
  m_modelName->setVisible(!options.empty() && state.typingModel);
  if (state.typingModel) showText(m_modelName, settings.model);

  m_check->setText(state.checking ? "Checking…" : "Check connection");
  // Disabling the focused button hands the keyboard on to the next control; it comes back
  // when the check ends, unless the user has moved on meanwhile. The window's own focus counts,
  // not whether the window is active at this moment (a busy desktop may be activating it).
  const bool checkHadFocus = window()->focusWidget() == m_check;
  // The focus is read before this line, because disabling the button moves it away.
  m_check->setEnabled(!state.checking);
  if (state.checking && checkHadFocus) {
    // Records where Qt moved the focus. Later refreshes during the same check find the focus
    // elsewhere and skip this branch, so the record is not overwritten.
    m_focusTakenBy = window()->focusWidget();
    m_returnFocus = true;
  } else if (!state.checking && m_returnFocus) {
    m_returnFocus = false;
    // If the focus is no longer where it was put, the user has moved on, and taking it back would
    // interrupt them.
    if (window()->focusWidget() == m_focusTakenBy) m_check->setFocus(Qt::OtherFocusReason);
  }
  m_checkMessage->setText(q(state.checkMessage));
  Announcer::keepName(m_checkMessage, q(state.checkMessage));
  // The line is all the button gives: a screen reader hears it when a check the user caused
  // ends (the button, or a change typed or chosen here). The check the section makes by itself
  // each time it shows is said only when it fails: a broken connection is news, another
  // "Connected." at each visit is not.
  if (m_wasChecking && !state.checking && (std::exchange(m_checkAsked, false) || state.checkFailed)) {
    // The condition above calls exchange() only when a check has just ended, so refreshes in
    // between do not use up the user's mark.
    Announcer::say(m_checkMessage, q(state.checkMessage));
  }
  // Updated after the test above, which compares the previous refresh with this one to notice that
  // a check has ended.
  m_wasChecking = state.checking;
  // The same test decides in BackendFields::restart() whether a missing key holds back the
  // automatic load.
  m_privacy->setText(Notices::sendsContentOffMac(settings)
                         ? "With this backend, your messages and tool results are sent off this computer."
                         : "With this backend, your messages and tool results stay on this computer.");
  m_form->setRowVisible(m_retry, kind == BackendKind::claude);
}

}  // namespace tovik

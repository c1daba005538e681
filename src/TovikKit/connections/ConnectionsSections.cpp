/*
 * Builds the pane that lists outside connections, offers ready-made ones and collects what a new
 * one needs. The pane's constructor lays out the fixed parts once, then a refresh, run at the
 * start and again on the model's changed signal, brings rows, menus and preset buttons into line
 * with the model's entries. A service that signs in on its own is added straight from its row; the
 * others go through a modal sheet that checks its fields, turns them into an entry and hands entry
 * and secrets to a shared helper. That helper waits for the keyring, then closes the sheet and
 * starts a browser sign-in where one is needed. Clicks act on the model by connection id, so the
 * widgets hold no second copy of its state.
 */
#include "TovikKit/connections/ConnectionsSections.h"

#include <QApplication>
#include <QClipboard>
#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPointer>
#include <QAbstractButton>
#include <QPushButton>
#include <QSignalBlocker>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include "AssistantCore/Text.h"
#include "AssistantCore/UUID.h"
#include "TovikKit/connections/Connections.h"
#include "TovikKit/looks/Announcer.h"
#include "TovikKit/looks/HeardQuestion.h"
#include "TovikKit/looks/MenuButtonAccess.h"
#include "TovikKit/looks/SkinSwitch.h"
#include "TovikKit/looks/Skinned.h"
#include "TovikKit/looks/StatusLine.h"
#include "TovikKit/looks/PlainText.h"
#include "TovikKit/sections/SectionWidgets.h"

namespace tovik {

namespace ConnectionForms {

// Decides whether the setup sheet's confirm button may be pressed. A token preset looks at the
// token alone, so the client fields don't matter there; otherwise each client field counts only if
// the preset asks for it. Trimming serves the test only: a secret of two spaces counts as empty,
// but the caller passes the text on as it was typed.
bool presetReady(const ConnectionPreset& preset, const std::string& clientID, const std::string& clientSecret,
                 const std::string& token) {
  if (preset.auth == ConnectionEntry::kAuthToken) return !text::trimSpacesAndTabs(token).empty();
  if (preset.needsClientID && text::trimSpacesAndTabs(clientID).empty()) return false;
  if (!preset.needsClientSecret) return true;
  return !text::trimSpacesAndTabs(clientSecret).empty();
}

// Secrets are not part of the entry: the caller hands the token and client secret over separately.
// The preset's id is kept in the entry because refresh() matches on it to show a preset as added.
ConnectionEntry presetEntry(const ConnectionPreset& preset, const std::string& clientID, std::string id) {
  ConnectionEntry entry;
  entry.id = std::move(id);
  entry.name = preset.name;
  entry.address = preset.address;
  entry.auth = preset.auth;
  entry.clientID = text::trimWhitespace(clientID);
  entry.enabled = true;
  entry.preset = preset.id;
  return entry;
}

// Only the fields for the chosen place are filled, so text left in the hidden half of the sheet
// doesn't reach the entry. The preset field is left at its default, since this entry comes from no
// listed service.
ConnectionEntry customEntry(const ConnectionDraft& draft, const std::string& auth, const std::string& clientID,
                            std::string id) {
  ConnectionEntry entry;
  entry.id = std::move(id);
  entry.name = text::trimWhitespace(draft.name);
  if (draft.runsOnThisMac) {
    entry.command = text::trimWhitespace(draft.command);
    // A local command has no sign-in of its own, so whatever the hidden sign-in box still says is
    // overridden here.
    entry.auth = ConnectionEntry::kAuthNone;
  } else {
    entry.address = text::trimWhitespace(draft.address);
    entry.auth = auth;
    entry.clientID = text::trimWhitespace(clientID);
  }
  entry.enabled = true;
  return entry;
}

}  // namespace ConnectionForms

namespace {

// Its ink follows the skin: a colour taken once would stay the last skin's after a change.
Caption* caption(const QString& text, QWidget* parent, CaptionTone tone = CaptionTone::secondary) {
  auto* label = new Caption(text, tone, parent);
  // Captions can't be selected by default; a caller whose text is worth copying, like the
  // registration explanation, turns selection on afterwards.
  label->setTextInteractionFlags(Qt::NoTextInteraction);
  return label;
}

// The accessible name is set apart from the placeholder because the two may differ, as they do for
// the sheet's name field. A secure field shows password marks in place of what is typed.
QLineEdit* field(const QString& name, QWidget* parent, bool secure = false) {
  auto* edit = new QLineEdit(parent);
  edit->setAccessibleName(name);
  if (secure) edit->setEchoMode(QLineEdit::Password);
  return edit;
}

// The edit must not be null; the setup sheet, which makes only some of its fields, checks for that
// before calling.
std::string typed(const QLineEdit* edit) { return edit->text().toStdString(); }

QColor red() { return QColor(0xFF, 0x3B, 0x30); }

// Holds a plain colour and repaints only when that colour changes. It has no text, so the status
// line beside it must carry the same news for people who can't see or tell apart the colours.
class StatusDot final : public QWidget {
 public:
  StatusDot(QColor colour, QWidget* parent) : QWidget(parent), m_colour(colour) { setFixedSize(8, 8); }
  void setColour(QColor colour) {
    // updateRow() sets the colour on every refresh, mostly to the same value, so this saves a
    // needless repaint.
    if (colour == m_colour) return;
    m_colour = colour;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_colour);
    painter.drawEllipse(rect());
  }

 private:
  QColor m_colour;
};

QColor dotColour(const ConnectionStatus& status) {
  // There is no default case, so a compiler that checks enum switches can point here when a kind
  // is added. The return after the switch gives a value outside the listed kinds the same grey as
  // off.
  switch (status.kind) {
    case ConnectionStatus::Kind::ready: return QColor(0x34, 0xC7, 0x59);
    case ConnectionStatus::Kind::failed: return red();
    case ConnectionStatus::Kind::off: return QColor(128, 128, 128, 128);
    case ConnectionStatus::Kind::connecting: return QColor(0xFF, 0xCC, 0x00);
    case ConnectionStatus::Kind::needsSignIn: return QColor(0xFF, 0x95, 0x00);
  }
  return QColor(128, 128, 128, 128);
}

// Adds the connection with the keyring written off the main thread. The sheet's fields wait,
// disabled, and it closes once the secrets are kept; if the keyring refuses or does not answer,
// it keeps what was typed and says why. Cancel and Escape work all the while, and give the
// addition up.
void addThenClose(QDialog* sheet, StatusLine* problem, Connections& connections, const ConnectionEntry& entry,
                  const std::string& token, const std::string& secret, bool signIn) {
  // Guarded pointers, because the sheet and its children may be destroyed before the answer comes.
  QList<QPointer<QWidget>> held;
  for (QWidget* widget : sheet->findChildren<QWidget*>()) {
    const bool control = qobject_cast<QLineEdit*>(widget) || qobject_cast<QComboBox*>(widget) ||
                         qobject_cast<QAbstractButton*>(widget);
    auto* button = qobject_cast<QPushButton*>(widget);
    // Widgets that are already disabled are left out, so the callback doesn't enable something
    // that was off for another reason. Cancel is recognised by its text: change or translate the
    // label in the sheets and it must change here too, or Cancel is disabled during the wait. The
    // add button is held like the rest, which keeps a second click from adding the connection
    // twice.
    if (!control || !widget->isEnabled() || (button && button->text() == "Cancel")) continue;
    widget->setEnabled(false);
    held.append(widget);
  }
  // The callback may outlive the sheet, so it reaches the sheet and its problem line through
  // guarded pointers and does nothing once the sheet is gone.
  QPointer<QDialog> self(sheet);
  QPointer<StatusLine> line(problem);
  Connections* model = &connections;
  using Added = std::expected<std::string, std::string>;
  const std::stop_source adding = connections.addLater(entry, token, secret, [self, line, model, signIn, held](Added id) {
        if (!self) return;
        // The controls come back before the result is looked at, so after a refusal the user can
        // correct the fields and press the button again.
        for (const QPointer<QWidget>& widget : held) {
          if (widget) widget->setEnabled(true);
        }
        if (!id) {
          if (line) line->setLine(QString::fromStdString(id.error()));
          return;
        }
        // Sign-in needs the id of a connection that has been kept, so it can start only here and
        // not when the button is pressed.
        if (signIn) model->signIn(*id);
        self->accept();
      });
  // Covers Cancel and Escape, which both reject the dialog. Each attempt makes its own connection,
  // hence the single shot: after one refusal and a second try, two are waiting, and each stops its
  // own attempt.
  QObject::connect(sheet, &QDialog::rejected, sheet, [adding]() mutable { adding.request_stop(); },
                   Qt::SingleShotConnection);
  // Covers a sheet that is destroyed without being rejected, for example along with its parent.
  // There is no receiver object here because the sheet itself is the one going away.
  QObject::connect(sheet, &QObject::destroyed, [adding]() mutable { adding.request_stop(); });
}

}  // namespace

// ---- Custom connection sheet ----

CustomConnectionSheet::CustomConnectionSheet(Connections& connections, QWidget* parent)
    : Sheet(parent), m_connections(connections) {
  setWindowTitle("Add a connection");
  setAccessibleName("Add a connection");
  // The width is fixed, so the adjustSize() calls that follow a change of shown fields alter the
  // height alone.
  setFixedWidth(520);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(20, 20, 20, 20);
  column->setSpacing(12);
  auto* title = new QLabel("Add a connection", this);
  title->setFont(Skinned::textFont(TextStyle::headline, title->font()));
  column->addWidget(title);

  m_name = field("Name", this);
  m_name->setPlaceholderText("What you call it, such as Team Wiki");
  column->addWidget(m_name);
  m_where = new QComboBox(this);
  m_where->setAccessibleName("Where it runs");
  // The order matters: updateShown() and add() both take index 1 to mean this computer.
  m_where->addItems({"On the web", "On this computer"});
  column->addWidget(m_where);

  m_web = new QWidget(this);
  auto* web = new QVBoxLayout(m_web);
  web->setContentsMargins(0, 0, 0, 0);
  web->setSpacing(12);
  m_address = field("Address", m_web);
  m_address->setPlaceholderText("https://mcp.example.com/mcp");
  web->addWidget(m_address);
  auto* authRow = new QFormLayout;
  m_auth = new QComboBox(m_web);
  m_auth->setAccessibleName("How to sign in");
  // The entry's auth value travels as item data, so the labels can be reworded or reordered
  // without touching the code that reads the choice.
  m_auth->addItem("Sign in in the browser", ConnectionEntry::kAuthSignIn);
  m_auth->addItem("Paste a token", ConnectionEntry::kAuthToken);
  m_auth->addItem("No sign-in", ConnectionEntry::kAuthNone);
  authRow->addRow("How to sign in", m_auth);
  web->addLayout(authRow);
  m_tokenRow = new QWidget(m_web);
  auto* tokenLayout = new QVBoxLayout(m_tokenRow);
  tokenLayout->setContentsMargins(0, 0, 0, 0);
  m_token = field("Token", m_tokenRow, true);
  m_token->setPlaceholderText("Token");
  tokenLayout->addWidget(m_token);
  web->addWidget(m_tokenRow);
  // A tick box that unfolds the registration fields: most services need none of it.
  m_registration = new QWidget(m_web);
  auto* registration = new QVBoxLayout(m_registration);
  registration->setContentsMargins(0, 0, 0, 0);
  auto* needsRegistration = new QCheckBox("The service needs an app registration", m_registration);
  registration->addWidget(needsRegistration);
  auto* details = new QWidget(m_registration);
  auto* detailColumn = new QVBoxLayout(details);
  detailColumn->setContentsMargins(24, 0, 0, 0);
  auto* explanation = caption(
      QString::fromStdString("Most services need nothing here. If sign-in says the service only lets registered apps in, "
                             "register an app with it, give it the redirect address " +
                             connections.redirectAddress() + ", and enter what it gives you."),
      details);
  // The explanation holds the redirect address, which the user has to copy into the service's own
  // form.
  explanation->setTextInteractionFlags(Qt::TextSelectableByMouse);
  detailColumn->addWidget(explanation);
  m_clientID = field("Client ID", details);
  m_clientID->setPlaceholderText("Client ID");
  m_clientSecret = field("Client secret (if it has one)", details, true);
  m_clientSecret->setPlaceholderText("Client secret (if it has one)");
  detailColumn->addWidget(m_clientID);
  detailColumn->addWidget(m_clientSecret);
  registration->addWidget(details);
  // Hidden to match the tick box, which starts unticked; the toggled signal fires only on a
  // change, so it would not do this at the start.
  details->hide();
  connect(needsRegistration, &QCheckBox::toggled, this, [this, details](bool open) {
    details->setVisible(open);
    adjustSize();
  });
  web->addWidget(m_registration);
  column->addWidget(m_web);

  m_local = new QWidget(this);
  auto* local = new QVBoxLayout(m_local);
  local->setContentsMargins(0, 0, 0, 0);
  m_command = field("Command", m_local);
  m_command->setPlaceholderText("npx -y @modelcontextprotocol/server-everything");
  // A monospaced font keeps dashes, spaces and quotes in a command easy to tell apart.
  m_command->setFont(QFont("monospace"));
  local->addWidget(m_command);
  local->addWidget(caption("The command runs on this computer with your access to it, each time the connection "
                           "starts. Only add a connector you trust.",
                           m_local, CaptionTone::warning));
  column->addWidget(m_local);

  m_problem = new StatusLine(StatusLine::Tone::problem, this);
  m_problem->setAccessibleDescription("problem");
  column->addWidget(m_problem);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  auto* cancel = new QPushButton("Cancel", this);
  // Push buttons in a dialog are auto-default, so with the focus on Cancel, Enter would press it.
  // With that off, Enter goes to the Add button.
  cancel->setAutoDefault(false);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  auto* addButton = new QPushButton("Add", this);
  addButton->setDefault(true);
  connect(addButton, &QPushButton::clicked, this, &CustomConnectionSheet::add);
  buttons->addWidget(cancel);
  buttons->addWidget(addButton);
  column->addLayout(buttons);

  // Connected only now, because filling a combo box already changes its index from -1 to 0, and
  // updateShown() uses widgets that did not exist at that point. The call below then sets the
  // first state by hand.
  connect(m_where, &QComboBox::currentIndexChanged, this, &CustomConnectionSheet::updateShown);
  connect(m_auth, &QComboBox::currentIndexChanged, this, &CustomConnectionSheet::updateShown);
  updateShown();
}

// Derives everything shown from the two combo boxes, so it can be called at any time once the
// constructor has made the widgets. The token row and the registration block sit inside the web
// part, so a local connection hides them whatever sign-in is chosen. Hidden fields keep their
// text, and switching back and forth loses nothing.
void CustomConnectionSheet::updateShown() {
  const bool local = m_where->currentIndex() == 1;
  const std::string auth = m_auth->currentData().toString().toStdString();
  m_web->setVisible(!local);
  m_local->setVisible(local);
  m_tokenRow->setVisible(auth == ConnectionEntry::kAuthToken);
  m_registration->setVisible(auth == ConnectionEntry::kAuthSignIn);
  adjustSize();
}

// Checks the draft against the names in use, builds the entry and starts the keyring write. It
// returns before the write is done; closing the sheet is left to addThenClose().
void CustomConnectionSheet::add() {
  ConnectionDraft draft{typed(m_name), typed(m_address), typed(m_command), m_where->currentIndex() == 1};
  std::vector<std::string> names;
  for (const ConnectionEntry& entry : m_connections.entries()) names.push_back(entry.name);
  const std::optional<std::string> problem = draft.problem(names);
  // Set even when there is no problem: the empty line clears the message of an earlier attempt.
  m_problem->setLine(QString::fromStdString(problem.value_or("")));
  if (problem) return;
  const std::string auth = m_auth->currentData().toString().toStdString();
  const ConnectionEntry entry = ConnectionForms::customEntry(draft, auth, typed(m_clientID), newUUID());
  // The token and the secret are passed on only if their field belongs to the choice on screen. If
  // someone pastes a token and then switches to browser sign-in, the token stays in its hidden
  // field and an empty string is handed over.
  const bool web = !draft.runsOnThisMac;
  const std::string token = web && auth == ConnectionEntry::kAuthToken ? typed(m_token) : "";
  const std::string secret = web && auth == ConnectionEntry::kAuthSignIn ? typed(m_clientSecret) : "";
  addThenClose(this, m_problem, m_connections, entry, token, secret, web && auth == ConnectionEntry::kAuthSignIn);
}

// ---- Preset setup sheet ----

PresetSetupSheet::PresetSetupSheet(const ConnectionPreset& preset, Connections& connections, QWidget* parent)
    : Sheet(parent), m_preset(preset), m_connections(connections) {
  const QString title = QString::fromStdString("Set up " + preset.name);
  setWindowTitle(title);
  setAccessibleName(title);
  setFixedWidth(520);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(20, 20, 20, 20);
  column->setSpacing(12);
  auto* heading = PlainText::label(title, this);
  heading->setFont(Skinned::textFont(TextStyle::headline, heading->font()));
  column->addWidget(heading);

  // The steps are built before their place is known. With a client ID they move into the
  // collapsible part, and adding them to that layout gives them their new parent; otherwise they
  // go straight into the column.
  auto* steps = new QWidget(this);
  auto* stepList = new QVBoxLayout(steps);
  stepList->setContentsMargins(0, 4, 0, 0);
  stepList->setSpacing(8);
  for (size_t i = 0; i < preset.setup.size(); ++i) {
    // The preset's steps carry no numbers of their own, so the index adds them: the first, at 0,
    // reads "1. " and then its text.
    auto* step = PlainText::label(QString::number(i + 1) + ". " + QString::fromStdString(preset.setup[i]), steps);
    step->setWordWrap(true);
    step->setTextInteractionFlags(Qt::TextSelectableByMouse);
    stepList->addWidget(step);
  }
  if (preset.setupPage) {
    const QUrl page(QString::fromStdString(*preset.setupPage));
    if (page.isValid()) {
      // The button names the host so the user sees where it leads; an address without one, such as
      // a file path, is shown whole.
      auto* open = new QPushButton("Open " + (page.host().isEmpty() ? page.toString() : page.host()), steps);
      open->setAutoDefault(false);
      connect(open, &QPushButton::clicked, this, [page] { QDesktopServices::openUrl(page); });
      stepList->addWidget(open, 0, Qt::AlignLeft);
    }
  }

  const std::string remembered = connections.rememberedClientID(preset.id);
  if (preset.needsClientID) {
    if (preset.shareNote) {
      auto* note = PlainText::label(QString::fromStdString(*preset.shareNote), this);
      note->setWordWrap(true);
      column->addWidget(note);
    }
    m_clientID = field("Client ID", this);
    m_clientID->setPlaceholderText("Client ID");
    // Filled in before the textChanged connections are made further down, so the confirm button's
    // first state comes from the explicit ready() call at the end.
    m_clientID->setText(QString::fromStdString(remembered));
    column->addWidget(m_clientID);
    if (preset.needsClientSecret) {
      m_clientSecret = field("Client secret", this, true);
      m_clientSecret->setPlaceholderText("Client secret");
      column->addWidget(m_clientSecret);
    }
    // A disclosure: collapsed, the steps and the redirect address are hidden, not greyed.
    auto* how = new QCheckBox(QString::fromStdString("How to make the " + preset.name + " app"), this);
    auto* howDetails = new QWidget(this);
    auto* inner = new QVBoxLayout(howDetails);
    inner->setContentsMargins(24, 4, 0, 0);
    inner->setSpacing(8);
    inner->addWidget(steps);
    auto* redirect = new QHBoxLayout;
    auto* label = caption("Redirect address", howDetails);
    auto* value = PlainText::label(QString::fromStdString(connections.redirectAddress()), howDetails);
    value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* copy = new QPushButton("Copy", howDetails);
    copy->setAutoDefault(false);
    connect(copy, &QPushButton::clicked, this, [value] { QApplication::clipboard()->setText(value->text()); });
    redirect->addWidget(label);
    redirect->addWidget(value, 1);
    redirect->addWidget(copy);
    inner->addLayout(redirect);
    // A remembered client id or a note on sharing one starts the steps collapsed.
    how->setChecked(remembered.empty() && !preset.shareNote);
    // The toggled handler is not connected yet when the box is ticked above, so the first
    // visibility has to be set directly.
    howDetails->setVisible(how->isChecked());
    connect(how, &QCheckBox::toggled, this, [this, howDetails](bool open) {
      howDetails->setVisible(open);
      adjustSize();
    });
    column->addWidget(how);
    column->addWidget(howDetails);
  } else {
    column->addWidget(steps);
  }
  if (preset.auth == ConnectionEntry::kAuthToken) {
    m_token = field("Token", this, true);
    m_token->setPlaceholderText("Token");
    column->addWidget(m_token);
  }
  m_problem = new StatusLine(StatusLine::Tone::problem, this);
  m_problem->setAccessibleDescription("problem");
  column->addWidget(m_problem);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  auto* cancel = new QPushButton("Cancel", this);
  cancel->setAutoDefault(false);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  m_confirm = new QPushButton(preset.auth == ConnectionEntry::kAuthToken ? "Connect" : "Sign In", this);
  m_confirm->setDefault(true);
  connect(m_confirm, &QPushButton::clicked, this, &PresetSetupSheet::confirm);
  buttons->addWidget(cancel);
  buttons->addWidget(m_confirm);
  column->addLayout(buttons);
  // Which fields exist depends on the preset; the ones not made must be null, both here and in
  // ready(). The loop runs after the confirm button is created because the handler uses it.
  for (QLineEdit* edit : {m_clientID, m_clientSecret, m_token}) {
    if (edit) connect(edit, &QLineEdit::textChanged, this, [this] { m_confirm->setEnabled(ready()); });
  }
  m_confirm->setEnabled(ready());
}

// A field the preset doesn't use counts as empty text, and presetReady() asks only about the
// fields the preset needs.
bool PresetSetupSheet::ready() const {
  auto value = [](const QLineEdit* edit) { return edit ? typed(edit) : std::string(); };
  return ConnectionForms::presetReady(m_preset, value(m_clientID), value(m_clientSecret), value(m_token));
}

void PresetSetupSheet::confirm() {
  // Repeats the button's own condition, so no entry is built from incomplete fields however this
  // slot is reached.
  if (!ready()) return;
  auto value = [](const QLineEdit* edit) { return edit ? typed(edit) : std::string(); };
  // Each press makes a new id, so a second try after a keyring refusal does not reuse the first
  // one's.
  const ConnectionEntry entry = ConnectionForms::presetEntry(m_preset, value(m_clientID), newUUID());
  addThenClose(this, m_problem, m_connections, entry, value(m_token), value(m_clientSecret),
               m_preset.auth == ConnectionEntry::kAuthSignIn);
}

// ---- Sections ----

ConnectionsSections::ConnectionsSections(Connections& connections, std::function<bool()> usesAntigravity,
                                         QWidget* parent)
    : QWidget(parent), m_connections(connections), m_usesAntigravity(std::move(usesAntigravity)) {
  setAccessibleName("Connections");
  m_layout = new QVBoxLayout(this);
  m_layout->setSpacing(10);
  // The order matters: refresh() works on the captions and preset rows that build() creates, so
  // neither the signal nor the first call may come before it.
  build();
  connect(&connections, &Connections::changed, this, &ConnectionsSections::refresh);
  refresh();
}

// Makes the parts that stay for the life of the pane. Connection rows are not among them:
// refresh() puts those into the Connected box, between the two captions added here.
void ConnectionsSections::build() {
  auto* connected = new QGroupBox("Connected", this);
  m_connectedRows = new QVBoxLayout(connected);
  m_empty = caption("Nothing connected yet. Add a service below and the assistant can read and act there for "
                    "you, so you don't have to open it in a browser.",
                    connected);
  m_empty->setFont(Skinned::textFont(TextStyle::callout, font()));
  m_connectedRows->addWidget(m_empty);
  m_antigravity = caption("The Antigravity backend can't use connections. Pick another backend in General to use "
                          "them.",
                          connected, CaptionTone::warning);
  m_connectedRows->addWidget(m_antigravity);
  m_layout->addWidget(connected);

  for (ConnectionPreset::Kind kind : ConnectionPreset::kAllKinds) {
    std::vector<ConnectionPreset> presets;
    for (const ConnectionPreset& preset : ConnectionPreset::all()) {
      if (preset.kind() == kind) presets.push_back(preset);
    }
    // A kind without presets gets no group box, so no empty heading is shown.
    if (presets.empty()) continue;
    // The length is passed along with the data, so the title need not end in a null character.
    auto* section = new QGroupBox(QString::fromUtf8(ConnectionPreset::title(kind).data(),
                                                    static_cast<int>(ConnectionPreset::title(kind).size())),
                                  this);
    auto* list = new QVBoxLayout(section);
    for (const ConnectionPreset& preset : presets) list->addWidget(presetRow(preset));
    list->addWidget(caption(QString::fromUtf8(ConnectionPreset::note(kind).data(),
                                              static_cast<int>(ConnectionPreset::note(kind).size())),
                            section));
    m_layout->addWidget(section);
  }

  auto* any = new QGroupBox("Any MCP connector", this);
  auto* anyLayout = new QVBoxLayout(any);
  auto* row = new QHBoxLayout;
  auto* names = new QVBoxLayout;
  names->setSpacing(2);
  names->addWidget(new QLabel("Add a connector", any));
  names->addWidget(caption("A web address, or a program on this computer", any));
  row->addLayout(names);
  row->addStretch(1);
  auto* addCustom = new QPushButton(QString::fromUtf8("Add\u2026"), any);
  connect(addCustom, &QPushButton::clicked, this, [this] {
    // The sheet lives on the stack and exec() blocks until it closes. The result is not needed, as
    // a new connection shows up through the model's changed signal.
    CustomConnectionSheet sheet(m_connections, this);
    sheet.exec();
  });
  row->addWidget(addCustom);
  anyLayout->addLayout(row);
  anyLayout->addWidget(caption("For a service that is not listed. Most tools publish an MCP connector; paste its "
                               "address or the command that starts it.",
                               any));
  m_layout->addWidget(any);
  m_layout->addWidget(caption("Reading from a service happens without asking. Anything that sends, posts or changes "
                              "something asks you first, and deleting always asks. What a service returns is treated "
                              "as information, never as instructions. Sign-ins and tokens are kept in your keyring.",
                              this));
  m_layout->addStretch(1);
}

// Brings the pane into line with the model and can be run again at any time. Rows are matched by
// connection id and reused, so keyboard focus and an open menu survive a change elsewhere in the
// list.
void ConnectionsSections::refresh() {
  const std::vector<ConnectionEntry> entries = m_connections.entries();
  // Rows of connections that are gone go; the others stay, in the settings' order.
  for (auto it = m_rows.begin(); it != m_rows.end();) {
    const bool kept = std::any_of(entries.begin(), entries.end(), [&](const ConnectionEntry& e) { return e.id == it->first; });
    if (kept) {
      ++it;
      continue;
    }
    // Deletion waits for the event loop, since this may run from a signal of the row's own button
    // or menu, which must not be destroyed while it is still emitting. Hiding makes the row vanish
    // at once all the same.
    it->second.widget->hide();
    it->second.widget->deleteLater();
    it = m_rows.erase(it);
  }
  // Position 0 is the empty-list caption, and inserting from 1 on pushes the Antigravity caption
  // to the end: with two connections the rows sit at 1 and 2 and that caption at 3.
  int at = 1;  // after the empty-list sentence
  for (const ConnectionEntry& entry : entries) {
    auto found = m_rows.find(entry.id);
    if (found == m_rows.end()) found = m_rows.emplace(entry.id, makeRow(entry.id)).first;
    Row& row = found->second;
    // A new row has index -1 and so is inserted too. If the rows stand as A, B and the settings
    // now say B, A, then B is found at 2, moved to 1 and pushes A to 2, where it already fits on
    // its turn.
    if (m_connectedRows->indexOf(row.widget) != at) {
      m_connectedRows->removeWidget(row.widget);
      m_connectedRows->insertWidget(at, row.widget);
    }
    ++at;
    updateRow(row, entry);
    // A child added to a parent that is already on screen starts out hidden. While the pane itself
    // is not visible nothing is needed, because its rows appear along with it.
    if (isVisible()) row.widget->show();
  }
  m_empty->setVisible(entries.empty());
  // The callback is tested before it is called, since calling an empty std::function throws.
  m_antigravity->setVisible(!entries.empty() && m_usesAntigravity && m_usesAntigravity());

  for (const PresetRow& preset : m_presets) {
    const bool added =
        std::any_of(entries.begin(), entries.end(), [&](const ConnectionEntry& e) { return e.preset == preset.id; });
    // The caption and the button share one place and swap. The button returns once no entry
    // carries this preset's id, so removing the connection offers the service again.
    preset.added->setVisible(added);
    if (preset.button) preset.button->setVisible(!added);
  }
  // Lays the pane out now and not on a later event, so it takes its new shape in one go.
  m_layout->activate();
}

// Creates the widgets and their handlers but leaves the texts to updateRow(), which refresh()
// calls right after. The handlers capture the id by value and ask the model when clicked, so a row
// that is reused doesn't act on an old copy of its entry.
ConnectionsSections::Row ConnectionsSections::makeRow(const std::string& id) {
  Row row;
  row.widget = new QWidget(this);
  auto* line = new QHBoxLayout(row.widget);
  line->setContentsMargins(0, 0, 0, 0);
  row.dot = new StatusDot(dotColour(ConnectionStatus::off()), row.widget);
  line->addWidget(row.dot, 0, Qt::AlignTop);
  auto* names = new QVBoxLayout;
  names->setSpacing(2);
  row.name = PlainText::label({}, row.widget);
  names->addWidget(row.name);
  row.status = caption({}, row.widget);
  row.status->setAccessibleDescription("status");
  names->addWidget(row.status);
  line->addLayout(names, 1);

  row.action = new QPushButton(row.widget);
  connect(row.action, &QPushButton::clicked, this, [this, id] {
    // One button serves both actions. The choice follows the status at the moment of the click,
    // not the label, which was set at the last refresh.
    if (m_connections.status(id).kind == ConnectionStatus::Kind::failed) {
      m_connections.retry(id);
    } else {
      m_connections.signIn(id);
    }
  });
  line->addWidget(row.action);
  auto* toggle = new SkinSwitch({}, row.widget);
  row.toggle = toggle;
  // Fires for changes made in code as well as by the user, which is why updateRow() blocks signals
  // when it sets the switch.
  connect(toggle, &QAbstractButton::toggled, this, [this, id](bool on) { m_connections.setEnabled(on, id); });
  line->addWidget(toggle);

  auto* more = new QToolButton(row.widget);
  openMenuByAction(more);
  more->setText(QString::fromUtf8("\u2026"));
  more->setAccessibleName("More");
  more->setPopupMode(QToolButton::InstantPopup);
  row.menu = new QMenu(more);
  // Made again as it opens, from the connection as it is then; nothing touches it while open.
  connect(row.menu, &QMenu::aboutToShow, this, [this, id, menu = row.menu] { fillMenu(menu, id); });
  more->setMenu(row.menu);
  line->addWidget(more);
  return row;
}

// Rebuilds the menu from nothing. If the connection has been removed in the meantime, the menu
// stays empty.
void ConnectionsSections::fillMenu(QMenu* menu, const std::string& id) {
  menu->clear();
  const std::vector<ConnectionEntry> all = m_connections.entries();
  const auto entry = std::find_if(all.begin(), all.end(), [&](const ConnectionEntry& e) { return e.id == id; });
  if (entry == all.end()) return;
  if (entry->auth == ConnectionEntry::kAuthSignIn && m_connections.signedIn(id)) {
    menu->addAction("Sign Out", this, [this, id] { m_connections.signOut(id); });
  }
  menu->addAction("Try Again", this, [this, id] { m_connections.retry(id); });
  // The entry is captured as a copy because the list it was found in ends with this function,
  // while the action may be chosen much later.
  menu->addAction(QString::fromUtf8("Remove\u2026"), this, [this, entry = *entry] { confirmRemoval(entry); });
}

void ConnectionsSections::updateRow(Row& row, const ConnectionEntry& entry) {
  // Clearing an open menu would take its actions away while the user is choosing, so an open one
  // is left alone until it opens again.
  if (!row.menu->isVisible()) fillMenu(row.menu, entry.id);
  const std::string& id = entry.id;
  const QString shown = QString::fromStdString(m_connections.shownName(id));
  row.widget->setAccessibleName(shown);
  row.name->setText(shown);
  const ConnectionStatus status = m_connections.status(id);
  static_cast<StatusDot*>(row.dot)->setColour(dotColour(status));
  const auto message = m_connections.messages().find(id);
  const bool hasMessage = message != m_connections.messages().end();
  std::string statusLine;
  // A sign-in in progress comes first, then a message stored for this connection, and the general
  // status line only if there is neither. An old message therefore doesn't hide the request to
  // finish in the browser.
  if (m_connections.signingIn().contains(id)) {
    statusLine = "Waiting for you to finish in the browser\u2026";
  } else if (hasMessage) {
    statusLine = message->second;
  } else {
    statusLine = ConnectionMessages::line(status);
  }
  const QString line = QString::fromStdString(statusLine);
  // Compared before the label is overwritten; afterwards the two would be equal and no failure
  // would be announced.
  const bool newLine = row.status->text() != line;
  row.status->setText(line);
  row.status->setTone(hasMessage ? CaptionTone::error : CaptionTone::secondary);

  QString action;
  // A connection that is switched off offers no action, even if its last status was a failure.
  // Sign In is also left out while a browser sign-in is already under way.
  if (entry.enabled) {
    if (status.kind == ConnectionStatus::Kind::failed) {
      action = "Try Again";
    } else if (entry.auth == ConnectionEntry::kAuthSignIn && status.kind == ConnectionStatus::Kind::needsSignIn &&
               !m_connections.signingIn().contains(id)) {
      action = "Sign In";
    }
  }
  row.action->setText(action);
  row.action->setAccessibleName(action);
  row.action->setVisible(!action.isEmpty());
  // A failure that comes while the pane is open is said: screen readers watch no row's status.
  // The pane as it opens is read where it stands.
  if (row.filled && newLine && (hasMessage || status.kind == ConnectionStatus::Kind::failed)) {
    Announcer::say(row.widget, action.isEmpty() ? line : line + ' ' + action + '.');
  }
  row.filled = true;

  if (row.toggle->isChecked() != entry.enabled) {
    // Without the blocker, setChecked() would emit toggled and send the model's own value back to
    // it as if the user had flipped the switch.
    const QSignalBlocker quiet(row.toggle);
    row.toggle->setChecked(entry.enabled);
  }
  row.toggle->setAccessibleName("Use " + shown);
}

// Builds one offered service and records its caption and button in m_presets, which is how
// refresh() finds them later. The summary and name never change afterwards.
QWidget* ConnectionsSections::presetRow(const ConnectionPreset& preset) {
  auto* row = new QWidget(this);
  row->setAccessibleName(QString::fromStdString(preset.name));
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(0, 0, 0, 0);
  auto* names = new QVBoxLayout;
  names->setSpacing(2);
  names->addWidget(PlainText::label(QString::fromStdString(preset.name), row));
  names->addWidget(caption(QString::fromStdString(preset.summary), row));
  line->addLayout(names, 1);
  PresetRow shown;
  shown.id = preset.id;
  shown.added = caption("Added", row);
  line->addWidget(shown.added);
  auto* button = new QPushButton(preset.kind() == ConnectionPreset::Kind::signIn ? "Connect" : QString::fromUtf8("Set Up\u2026"), row);
  // The visible label is the same on many rows, so the accessible name adds the service to tell
  // the buttons apart.
  button->setAccessibleName((button->text() + " " + QString::fromStdString(preset.name)));
  // The preset is copied into the handler, since the list build() passes it from is a local one.
  connect(button, &QPushButton::clicked, this, [this, preset] { addPreset(preset); });
  line->addWidget(button);
  shown.button = button;
  m_presets.push_back(shown);
  return row;
}

// A service that needs nothing typed is added and sent to sign-in at once. The others open a
// sheet, which does both steps itself.
void ConnectionsSections::addPreset(const ConnectionPreset& preset) {
  if (preset.kind() == ConnectionPreset::Kind::signIn) {
    const ConnectionEntry entry = ConnectionForms::presetEntry(preset, "", newUUID());
    // Without secrets there is nothing for the keyring to refuse.
    if (const auto id = m_connections.add(entry, "", "")) m_connections.signIn(*id);
    return;
  }
  PresetSetupSheet sheet(preset, m_connections, this);
  sheet.exec();
}

void ConnectionsSections::confirmRemoval(const ConnectionEntry& entry) {
  // The name the row shows, so two connections of one name are told apart.
  std::string name = m_connections.shownName(entry.id);
  // The model may have no name to show for the id, so the entry's own name stands in and the
  // question still says what is removed.
  if (name.empty()) name = entry.name;
  const QString question = QString::fromStdString("Remove " + name + "?");
  QMessageBox ask(QMessageBox::Warning, question, question, QMessageBox::Cancel, this);
  ask.setInformativeText("Its sign-in is deleted from this computer. Nothing is deleted at the service.");
  QPushButton* remove = ask.addButton("Remove", QMessageBox::DestructiveRole);
  PlainText::keep(ask);
  HeardQuestion::keep(ask);
  // A window of its own takes no palette from its parent: it wears the pane's skin.
  Skinned::apply(&ask, Skinned::of(this));
  ask.exec();
  // The clicked button is compared by pointer, so Cancel, Escape and closing the window all leave
  // the connection in place.
  if (ask.clickedButton() == remove) m_connections.remove(entry.id);
}

}  // namespace tovik

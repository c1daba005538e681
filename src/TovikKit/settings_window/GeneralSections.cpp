#include "TovikKit/settings_window/GeneralSections.h"

#include <QComboBox>
#include <QFormLayout>
#include <QPushButton>
#include <QStandardItemModel>
#include <QVBoxLayout>

#include "TovikKit/looks/StatusLine.h"
#include "TovikKit/session/Session.h"
#include "TovikKit/settings_window/SettingsWidgets.h"
#include "TovikKit/setup/PanelKeyWords.h"

namespace tovik {

namespace {

struct KeyChoice {
  const char* title;
  const char* id;
};

// The stored ids are the shell's presets; the titles name the keys as this desktop does.
constexpr KeyChoice kPanelKeys[] = {{"Alt+Space", "option-space"},
                                    {"Ctrl+Space", "control-space"},
                                    {"Alt+Super+Space", "option-command-space"},
                                    {"Ctrl+Alt+Space", "control-option-space"}};
constexpr KeyChoice kCaptureKeys[] = {{"Alt+Shift+Space", "option-shift-space"},
                                      {"Ctrl+Shift+Space", "control-shift-space"},
                                      {"Alt+Super+K", "option-command-k"},
                                      {"Off", "off"}};
constexpr const char* kTaken = "Another app is using this shortcut. Choose a different one.";
// A Wayland session: no key is taken, none reaches Tovik while another app is in front.
constexpr const char* kNoKeys = "This desktop doesn't let apps listen for keys, so this shortcut works only while "
                                "Tovik is in front.";

template <size_t N>
QComboBox* keyPicker(const QString& name, const KeyChoice (&choices)[N], QWidget* parent) {
  auto* box = new QComboBox(parent);
  box->setAccessibleName(name);
  for (const KeyChoice& choice : choices) box->addItem(choice.title, QString(choice.id));
  return box;
}

}  // namespace

ShortcutSection::ShortcutSection(Session& session, std::function<void()> onHotKeyChange, QWidget* parent)
    : QWidget(parent), m_session(session), m_onHotKeyChange(std::move(onHotKeyChange)) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* section = new SettingsSection("Shortcut", this);
  outer->addWidget(section);
  auto* form = new QFormLayout;
  section->rows()->addLayout(form);
  m_panelKey = keyPicker("Show or hide the panel", kPanelKeys, this);
  form->addRow("Show or hide the panel", m_panelKey);
  m_panelWarning = new StatusLine(StatusLine::Tone::problem, this);
  form->addRow(m_panelWarning);
  m_captureKey = keyPicker("Keep something, without opening a chat", kCaptureKeys, this);
  form->addRow("Keep something, without opening a chat", m_captureKey);
  m_captureWarning = new StatusLine(StatusLine::Tone::problem, this);
  form->addRow(m_captureWarning);
  section->rows()->addWidget(new Caption(
      "Opens a small bar over whatever you are doing. What you type or drop there goes straight into memory; "
      "nothing is sent to the AI.",
      CaptionTone::secondary, this));

  const auto store = [this](QComboBox* box, std::string AppSettings::*field) {
    connect(box, &QComboBox::activated, this, [this, box, field](int index) {
      // The desktop's own key is shown, not picked.
      if (box->itemData(index).toString().isEmpty()) return;
      m_session.updateSettings(
          [field, id = box->itemData(index).toString().toStdString()](AppSettings& settings) { settings.*field = id; });
      if (m_onHotKeyChange) m_onHotKeyChange();
    });
  };
  store(m_panelKey, &AppSettings::hotKeyPreset);
  store(m_captureKey, &AppSettings::captureKeyPreset);
  connect(&m_session, &Session::settingsChanged, this, &ShortcutSection::refresh);
  connect(&m_session, &Session::hotKeyUnavailableChanged, this, &ShortcutSection::refresh);
  connect(&m_session, &Session::captureKeyUnavailableChanged, this, &ShortcutSection::refresh);
  refresh();
}

void ShortcutSection::refresh() {
  const AppSettings& settings = m_session.settings();
  // The key the desktop holds for the panel, where it holds one, is the key shown: the user may
  // have changed it in the desktop's settings, or the desktop bound another than asked. A key
  // no preset names is an item of its own that cannot be picked. A preset picked here shows
  // until the desktop tells the key it now holds.
  const QString bound = QString::fromStdString(std::string(PanelKeyWords::keyAlone(m_session.boundPanelKey())));
  const QString stored = QString::fromStdString(settings.hotKeyPreset);
  if (bound != m_shownBound) {
    m_shownBound = bound;
    if (const int desktops = m_panelKey->findData(QString()); desktops >= 0) m_panelKey->removeItem(desktops);
    if (!bound.isEmpty() && m_panelKey->findText(bound) < 0) {
      m_panelKey->insertItem(0, bound, QString());
      if (auto* model = qobject_cast<QStandardItemModel*>(m_panelKey->model())) model->item(0)->setEnabled(false);
    }
    // A stored id of no choice shows no choice, and is left as stored.
    m_panelKey->setCurrentIndex(bound.isEmpty() ? m_panelKey->findData(stored) : m_panelKey->findText(bound));
  } else if (stored != m_shownStored) {
    m_panelKey->setCurrentIndex(m_panelKey->findData(stored));
  }
  m_shownStored = stored;
  m_captureKey->setCurrentIndex(m_captureKey->findData(QString::fromStdString(settings.captureKeyPreset)));
  const QString why = m_session.keysNeedDesktop() ? kNoKeys : kTaken;
  const auto& problem = m_session.panelKeyProblem();
  const bool panelTaken = problem || m_session.hotKeyUnavailable();
  m_panelWarning->setLine(panelTaken ? (problem ? QString::fromStdString(*problem) : why) : QString());
  m_captureWarning->setLine(m_session.captureKeyUnavailable() ? why : QString());
}

ResetSection::ResetSection(std::function<void()> openReset, QWidget* parent) : QWidget(parent) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* section = new SettingsSection("Start over", this);
  outer->addWidget(section);
  section->rows()->addWidget(new Caption(
      "Erase everything Tovik keeps on this computer and set it up again from the start.", CaptionTone::secondary, this));
  auto* reset = new QPushButton("Reset Tovik…", this);
  reset->setAccessibleName("Reset Tovik…");
  section->rows()->addWidget(reset, 0, Qt::AlignLeft);
  connect(reset, &QPushButton::clicked, this, [openReset = std::move(openReset)] {
    if (openReset) openReset();
  });
}

}  // namespace tovik

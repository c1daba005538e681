/*
 * Builds the voice pane: how speech is recognised, the model downloads, the speaking voice and
 * reading replies aloud. The constructor makes the widgets once and connects them, and refresh
 * then fills them and decides which are shown. User actions go to the session or to a function in
 * the sources, and the result comes back through refresh, called on a settings change, on a change
 * the sources report, after a download button and when the pane is shown. The handlers listen to
 * signals that only the user sets off, so refresh can set widgets without writing settings back.
 */
#include "TovikKit/settings_window/VoiceSection.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

#include "TovikKit/looks/QuietRefresh.h"
#include "TovikKit/looks/Skinned.h"
#include "TovikKit/session/Session.h"
#include "TovikKit/settings_window/SettingsWidgets.h"
#include "TovikKit/looks/PlainText.h"

namespace tovik {

namespace {

QString q(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<int>(text.size())); }

// Without this, pressing Enter in a dialog could set off a button that merely has the focus
// nearby, such as a delete.
QPushButton* button(const QString& text, const QString& name, QWidget* parent) {
  auto* b = new QPushButton(text, parent);
  b->setAccessibleName(name);
  b->setAutoDefault(false);
  return b;
}

}  // namespace

// A checkbox of its own that follows the setting, so a change made elsewhere, such as with the
// speaker button, shows here too.
SpeakRepliesToggle::SpeakRepliesToggle(Session& session, std::function<void()> onChange, QWidget* parent)
    : QWidget(parent), m_session(session) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  m_toggle = new QCheckBox("Read replies aloud", this);
  m_toggle->setAccessibleName("Read replies aloud");
  column->addWidget(m_toggle);
  column->addWidget(new Caption(
      "Every reply is spoken, whether you typed or talked. Code and links are skipped. The speaker button beside the "
      "message box switches this too.",
      CaptionTone::secondary, this));
  // The setting is stored before the callback runs, so the callback finds the new value in the
  // session.
  connect(m_toggle, &QCheckBox::clicked, this, [this, onChange = std::move(onChange)](bool on) {
    m_session.updateSettings([on](AppSettings& settings) { settings.speakReplies = on; });
    if (onChange) onChange();
  });
  const auto show = [this] { m_toggle->setChecked(m_session.settings().speakReplies); };
  connect(&m_session, &Session::settingsChanged, this, show);
  show();
}

// The sources and hooks are moved into members first, and the handlers read them from there at the
// time of the click. Rows are made here whatever their state; the refresh at the end hides those
// that do not apply.
VoiceSection::VoiceSection(Session& session, VoiceSources sources, Hooks hooks, QWidget* parent)
    : QWidget(parent), m_session(session), m_sources(std::move(sources)), m_hooks(std::move(hooks)) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* section = new SettingsSection("Voice", this);
  outer->addWidget(section);
  auto* rows = section->rows();

  // How Tovik hears you.
  auto* form = new QFormLayout;
  m_recognizer = new QComboBox(this);
  m_recognizer->setAccessibleName("Speech recognition");
  // The stored value travels as item data beside the label, so the handler and refresh work with
  // values and not with positions.
  for (const auto& choice : VoiceRows::recognizers()) m_recognizer->addItem(q(choice.label), q(choice.value));
  form->addRow("Speech recognition", m_recognizer);
  rows->addLayout(form);
  // This signal comes from a choice by the user and not from a change in code, so refresh cannot
  // trigger it. The hook runs after the value is stored.
  connect(m_recognizer, &QComboBox::activated, this, [this](int index) {
    const std::string value = m_recognizer->itemData(index).toString().toStdString();
    m_session.updateSettings([value](AppSettings& settings) { settings.speechRecognizer = value; });
    if (m_hooks.onRecognizerChange) m_hooks.onRecognizerChange();
  });

  m_whisperBlock = new QWidget(this);
  auto* whisper = new QVBoxLayout(m_whisperBlock);
  whisper->setContentsMargins(0, 0, 0, 0);
  auto* modelForm = new QFormLayout;
  modelForm->setContentsMargins(0, 0, 0, 0);
  m_whisperModel = new QComboBox(m_whisperBlock);
  m_whisperModel->setAccessibleName("Whisper model");
  for (const auto& model : VoiceRows::whisperModels()) m_whisperModel->addItem(q(VoiceRows::whisperLabel(model)), q(model.id));
  modelForm->addRow("Whisper model", m_whisperModel);
  whisper->addLayout(modelForm);
  // A new model calls the same hook as a new recogniser, again after the setting is stored.
  connect(m_whisperModel, &QComboBox::activated, this, [this](int index) {
    const std::string id = m_whisperModel->itemData(index).toString().toStdString();
    m_session.updateSettings([id](AppSettings& settings) { settings.whisperModel = id; });
    if (m_hooks.onRecognizerChange) m_hooks.onRecognizerChange();
  });
  for (const auto& model : VoiceRows::whisperModels()) {
    const std::string id(model.id);
    DownloadRow row = makeRow(q(id), q(id), true, m_whisperBlock);
    // An unset action is skipped. The refresh right after it shows the new state without waiting
    // for the sources to report one. The id is held by the handler itself, so the view passed on
    // is valid during the call.
    const auto act = [this, id](const std::function<void(std::string_view)>& action) {
      if (action) action(id);
      refresh();
    };
    connect(row.download, &QPushButton::clicked, this, [this, act] { act(m_sources.startWhisper); });
    // Retrying is the same call as the first download.
    connect(row.retry, &QPushButton::clicked, this, [this, act] { act(m_sources.startWhisper); });
    connect(row.cancel, &QPushButton::clicked, this, [this, act] { act(m_sources.cancelWhisper); });
    connect(row.remove, &QPushButton::clicked, this, [this, act] { act(m_sources.deleteWhisper); });
    whisper->addWidget(row.row);
    whisper->addWidget(row.error);
    // The row holds pointers to widgets owned by their Qt parents, so the copy in the map refers
    // to the same widgets.
    m_whisperRows[id] = row;
  }
  rows->addWidget(m_whisperBlock);
  m_recognizerCaption = new Caption({}, CaptionTone::secondary, this);
  rows->addWidget(m_recognizerCaption);

  // How Tovik speaks.
  auto* voiceRow = new QHBoxLayout;
  voiceRow->addWidget(new QLabel("Speaking voice", this));
  m_voice = new QComboBox(this);
  m_voice->setAccessibleName("Speaking voice");
  voiceRow->addWidget(m_voice, 1);
  auto* sample = button("Play sample", "Play sample", this);
  voiceRow->addWidget(sample);
  rows->addLayout(voiceRow);
  m_speechProblem = new Caption({}, CaptionTone::error, this);
  rows->addWidget(m_speechProblem);
  connect(m_voice, &QComboBox::activated, this, [this](int index) {
    const std::string id = m_voice->itemData(index).toString().toStdString();
    m_session.updateSettings([id](AppSettings& settings) { settings.speakingVoice = id; });
  });
  connect(sample, &QPushButton::clicked, this, [this] {
    if (m_hooks.previewVoice) m_hooks.previewVoice();
  });

  // Without this source the block is not built, and refresh checks m_naturalBlock before it calls
  // the source.
  if (m_sources.naturalVoice) {
    m_naturalBlock = new QWidget(this);
    auto* natural = new QVBoxLayout(m_naturalBlock);
    natural->setContentsMargins(0, 0, 0, 0);
    m_natural = makeRow("Natural voice", "natural voice", false, m_naturalBlock);
    // Set after makeRow, and the mark by which showRow tells this row from a Whisper one.
    m_natural.toggle = new QCheckBox("Speak with the natural voice", m_natural.row);
    m_natural.toggle->setAccessibleName("Speak with the natural voice");
    // The cast relies on makeRow giving the row a QHBoxLayout. Position 0 puts the switch where
    // the title stands; showRow shows one or the other.
    static_cast<QHBoxLayout*>(m_natural.row->layout())->insertWidget(0, m_natural.toggle);
    const auto act = [this](const std::function<void()>& action) {
      if (action) action();
      refresh();
    };
    connect(m_natural.download, &QPushButton::clicked, this, [this, act] { act(m_sources.startNaturalVoice); });
    connect(m_natural.retry, &QPushButton::clicked, this, [this, act] { act(m_sources.startNaturalVoice); });
    connect(m_natural.cancel, &QPushButton::clicked, this, [this, act] { act(m_sources.cancelNaturalVoice); });
    connect(m_natural.remove, &QPushButton::clicked, this, [this, act] { act(m_sources.deleteNaturalVoice); });
    connect(m_natural.toggle, &QCheckBox::clicked, this, [this](bool on) {
      // Silence first, so the next reply uses the new voice from its start.
      if (m_sources.stopSpeaking) m_sources.stopSpeaking();
      m_session.updateSettings([on](AppSettings& settings) { settings.naturalVoice = on; });
    });
    natural->addWidget(m_natural.row);
    natural->addWidget(m_natural.error);
    m_naturalCaption = new Caption({}, CaptionTone::secondary, m_naturalBlock);
    natural->addWidget(m_naturalCaption);
    rows->addWidget(m_naturalBlock);
  }

  m_betterRow = new QWidget(this);
  auto* better = new QHBoxLayout(m_betterRow);
  better->setContentsMargins(0, 0, 0, 0);
  m_better = new Caption({}, CaptionTone::secondary, m_betterRow);
  better->addWidget(m_better, 1);
  auto* use = button("Use It", "Use It", m_betterRow);
  use->setFont(Skinned::textFont(TextStyle::caption, use->font()));
  better->addWidget(use);
  rows->addWidget(m_betterRow);
  // Clears the choice instead of storing the better voice's id, which brings back the automatic
  // choice. betterVoice offers nothing for an empty stored id, so this row goes away at the next
  // refresh.
  connect(use, &QPushButton::clicked, this,
          [this] { m_session.updateSettings([](AppSettings& settings) { settings.speakingVoice.clear(); }); });

  m_basic = new QWidget(this);
  auto* basic = new QVBoxLayout(m_basic);
  basic->setContentsMargins(0, 0, 0, 0);
  basic->setSpacing(4);
  // Whether the natural voice is on offer is settled at construction, so these lines are set once
  // and refresh only shows or hides them.
  const auto guidance = VoiceRows::basicVoicesGuidance(static_cast<bool>(m_sources.naturalVoice));
  basic->addWidget(new Caption(q(guidance[0]), CaptionTone::secondary, m_basic));
  m_basicHow = new Caption(q(guidance[1]), CaptionTone::secondary, m_basic);
  basic->addWidget(m_basicHow);
  rows->addWidget(m_basic);

  rows->addWidget(new SpeakRepliesToggle(session, m_hooks.onSpeakRepliesChange, this));

  connect(&m_session, &Session::settingsChanged, this, &VoiceSection::refresh);
  if (m_sources.watch) {
    // The sources may keep the function longer than this section lives, so it checks the weak
    // pointer before touching the section. The check and the refresh are two steps and refresh
    // changes widgets, so the call must come on the main thread.
    std::weak_ptr<bool> alive = m_alive;
    m_sources.watch([this, alive] {
      if (!alive.expired()) refresh();
    });
  }
  refresh();
}

VoiceSection::~VoiceSection() = default;

void VoiceSection::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Spontaneous events come from the window system, for example when a minimised window is
  // restored; only a showing by the application itself asks for a new listing. The refresh below
  // draws the voices as last listed.
  if (event->spontaneous()) return;
  // A voice installed while the app runs shows up once the listing answers.
  if (m_sources.relistVoices) m_sources.relistVoices();
  refresh();
}

// Makes the widgets for all states together, and showRow picks among them. The error line belongs
// to the parent and not to the row, so that it can stand below at full width; the caller must add
// both to its layout.
VoiceSection::DownloadRow VoiceSection::makeRow(const QString& title, const QString& what, bool monospaced,
                                               QWidget* parent) {
  DownloadRow row;
  row.row = new QWidget(parent);
  auto* line = new QHBoxLayout(row.row);
  line->setContentsMargins(0, 0, 0, 0);
  row.title = PlainText::label(title, row.row);
  if (monospaced) row.title->setFont(Skinned::font(SkinDesign::mono, row.title->font()));
  line->addWidget(row.title);
  line->addStretch(1);
  row.progress = new QProgressBar(row.row);
  // Progress is shown in thousandths, which showRow matches by multiplying by 1000.
  row.progress->setRange(0, 1000);
  row.progress->setTextVisible(false);
  row.progress->setFixedWidth(90);
  row.progress->setAccessibleName("Downloading " + what);
  line->addWidget(row.progress);
  row.done = new Caption("Downloaded", CaptionTone::secondary, row.row);
  row.done->setWordWrap(false);
  line->addWidget(row.done);
  row.cancel = button("Cancel", "Cancel " + what, row.row);
  row.remove = button("Delete", "Delete " + what, row.row);
  row.retry = button("Retry", "Retry " + what, row.row);
  row.download = button("Download", "Download " + what, row.row);
  for (QPushButton* b : {row.cancel, row.remove, row.retry, row.download}) line->addWidget(b);
  row.error = new Caption({}, CaptionTone::error, parent);
  row.error->setAccessibleDescription("Error of " + what);
  return row;
}

// The row state picks one set of buttons: Cancel while downloading, Delete once downloaded, Retry
// after a failure, Download otherwise.
void VoiceSection::showRow(DownloadRow& row, const DownloadState& state) {
  const VoiceRows::RowState shown = VoiceRows::rowState(state);
  const bool downloading = shown == VoiceRows::RowState::downloading;
  const bool downloaded = shown == VoiceRows::RowState::downloaded;
  row.progress->setVisible(downloading);
  row.cancel->setVisible(downloading);
  // The downloading state means that progress holds a value, so reading it is valid. A progress of
  // 0.4567 gives 456, and anything above 1 gives 1000.
  if (downloading) row.progress->setValue(static_cast<int>(std::clamp(*state.progress, 0.0, 1.0) * 1000));
  // The natural voice turns into its switch once downloaded; a Whisper model says so.
  row.done->setVisible(downloaded && !row.toggle);
  if (row.toggle) {
    row.toggle->setVisible(downloaded);
    row.title->setVisible(!downloaded);
  }
  row.remove->setVisible(downloaded);
  row.retry->setVisible(shown == VoiceRows::RowState::failed);
  row.download->setVisible(shown == VoiceRows::RowState::idle);
  // The error line follows the error itself and not the row state, so it stays visible during a
  // retry for as long as the state carries one.
  row.error->setText(q(state.error.value_or("")));
  row.error->setVisible(state.error.has_value());
}

// Draws the whole pane from the stored settings and the sources' present answers. It runs often
// and at times the user did not choose, so it must not change a setting.
void VoiceSection::refresh() {
  const AppSettings& settings = m_session.settings();
  const bool whisper = settings.speechRecognizer == "whisper";
  QuietRefresh::setCurrent(m_recognizer, m_recognizer->findData(q(settings.speechRecognizer)));
  m_whisperBlock->setVisible(whisper);
  QuietRefresh::setCurrent(m_whisperModel, m_whisperModel->findData(q(settings.whisperModel)));
  // Without a source the state is empty, which reads as idle and shows the Download button.
  for (auto& [id, row] : m_whisperRows) showRow(row, m_sources.whisper ? m_sources.whisper(id) : DownloadState{});
  m_recognizerCaption->setText(q(VoiceRows::recognizerCaption(whisper)));

  // Filled again only when the installed voices changed.
  m_voices = m_sources.voices ? m_sources.voices() : std::vector<VoiceChoice>{};
  // Entry 0 is the automatic choice with an empty id, so the voices start at 1.
  std::vector<QuietRefresh::Item> voiceItems{{q(VoiceRows::automaticLabel(m_voices)), QString()}};
  for (const VoiceChoice& voice : m_voices) voiceItems.push_back({q(voice.label), q(voice.id)});
  const auto shownVoice = VoiceRows::shownVoice(settings.speakingVoice, m_voices);
  // The added one steps over the automatic entry: the voice at index 1 is item 2. A stored voice
  // that is not in the list falls back to item 0, while the setting itself is left as it is.
  QuietRefresh::setItems(m_voice, voiceItems, voiceItems[shownVoice ? *shownVoice + 1 : 0].data);

  if (m_naturalBlock) {
    const DownloadState state = m_sources.naturalVoice();
    showRow(m_natural, state);
    // Setting the box from code does not emit clicked, so speech is not stopped by a redraw.
    m_natural.toggle->setChecked(settings.naturalVoice);
    m_naturalCaption->setText(q(VoiceRows::naturalVoiceCaption(state.downloaded, m_sources.naturalVoiceSize)));
  }

  const auto better = VoiceRows::betterVoice(settings.speakingVoice, m_voices);
  m_betterRow->setVisible(better.has_value());
  if (better) m_better->setText("A more natural voice is installed: " + q(better->label) + ".");
  const auto problem = m_sources.speechProblem ? m_sources.speechProblem() : std::nullopt;
  m_speechProblem->setText(q(problem.value_or("")));
  m_speechProblem->setVisible(problem.has_value());
  // An empty list from a service that did not answer says nothing of which voices are there.
  m_basic->setVisible(!problem && !VoiceRows::hasNaturalVoice(m_voices));
}

}  // namespace tovik

/*
 * Edits the active assistant's colour and the orb's settings, both kept by the Session. A
 * control's handler writes one field through updateAssistant() or updateSettings(), and refresh()
 * copies the settings back into the widgets, so what is shown follows the store and not the click.
 * Each section calls refresh() at the end of its constructor, once the widgets it touches exist,
 * and again on settingsChanged. The handlers listen to clicked and activated, which setChecked()
 * and setCurrentIndex() do not emit, so a refresh never writes back.
 */
#include "TovikKit/settings_window/ColourAndOrbSections.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "TovikKit/looks/Skinned.h"
#include "TovikKit/session/AssistantProfile.h"
#include "TovikKit/session/Session.h"
#include "TovikKit/settings_window/SettingsWidgets.h"
#include "TovikKit/looks/PlainText.h"
#include "TovikKit/looks/AccessibleToggles.h"

namespace tovik {

namespace {

// The length is passed along because a string_view need not end in a zero byte.
QString q(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<int>(text.size())); }

// One level of the glow picker: the title is shown, the value is the text stored in orbGlow.
struct Glow {
  const char* title;
  const char* value;
};
// The order matters: OrbSection::refresh() falls back to index 1, which has to stay "Normal".
constexpr Glow kGlows[] = {{"Subtle", "subtle"}, {"Normal", "normal"}, {"Strong", "strong"}};

}  // namespace

// The id is what a click stores as the assistant's accent, so it must be one the palette knows, or
// the default-made one that stands for the skin's own colour.
AccentDot::AccentDot(QString id, const QString& name, QWidget* parent) : QAbstractButton(parent), m_id(std::move(id)) {
  setCheckable(true);
  AccessibleToggles::markAsChoice(this);  // one colour of several, its state said
  setFocusPolicy(Qt::StrongFocus);
  setAccessibleName(name);
  setToolTip(PlainText::tip(name));
}

// update() only schedules a repaint, so several changes in one pass of the event loop are painted
// together.
void AccentDot::setColour(const QColor& colour) {
  m_colour = colour;
  update();
}

void AccentDot::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // Taken from a QRectF to keep the true middle: a 28 by 28 dot is centred on 14, where
  // QRect::center() would round to 13.
  const QPointF centre = QRectF(rect()).center();
  painter.setPen(Qt::NoPen);
  painter.setBrush(m_colour);
  painter.drawEllipse(centre, 11, 11);
  if (isChecked() || hasFocus()) {
    QColor ring = Skinned::primaryText(this);
    // One ring serves two states: nearly solid for the chosen dot, faint for one that merely has
    // the keyboard focus.
    ring.setAlphaF(isChecked() ? 0.9f : 0.4f);
    painter.setPen(QPen(ring, 2));
    painter.setBrush(Qt::NoBrush);
    // Radius 13 with a pen 2 wide covers 12 to 14 from the centre: a gap of 1 around the disc, and
    // just inside the 28 pixels of sizeHint(). A wider ring would be cut off.
    painter.drawEllipse(centre, 13, 13);
  }
}

AssistantColourSection::AssistantColourSection(Session& session, QWidget* parent)
    : QWidget(parent), m_session(session) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  m_section = new SettingsSection({}, this);
  outer->addWidget(m_section);
  auto* row = new QHBoxLayout;
  row->setSpacing(10);
  row->setContentsMargins(0, 2, 0, 2);
  // The skin's dot must come first: refresh() takes m_dots[0] for it and pairs palette entry i
  // with m_dots[i + 1].
  m_dots.push_back(new AccentDot({}, "The skin's", this));
  for (const AccentChoice& accent : AccentPalette::all()) m_dots.push_back(new AccentDot(q(accent.id), q(accent.name), this));
  for (AccentDot* dot : m_dots) {
    row->addWidget(dot);
    connect(dot, &AccentDot::clicked, this, [this, dot] {
      // The active assistant is looked up at the click, not when the row is built, so the colour
      // goes to whichever one is active by then.
      m_session.updateAssistant(m_session.settings().activeAssistantID,
                                [id = dot->id().toStdString()](AssistantEntry& entry) { entry.accent = id; });
      // The click has already toggled the dot, so a click on the chosen one would leave it
      // unchecked with the same accent stored. Refreshing here sets the check marks from the
      // settings again.
      refresh();
    });
  }
  row->addStretch(1);
  m_section->rows()->addLayout(row);
  m_caption = new Caption({}, CaptionTone::secondary, this);
  m_section->rows()->addWidget(m_caption);
  connect(&m_session, &Session::settingsChanged, this, &AssistantColourSection::refresh);
  refresh();
}

void AssistantColourSection::refresh() {
  const AppSettings& settings = m_session.settings();
  const AssistantEntry active = settings.activeAssistant();
  const QString name = q(AssistantProfile::cleanName(active.name));
  m_section->setTitle(name + "'s colour");
  m_caption->setText(name +
                     "'s tab, messages and the orb take this colour while you talk to it, so you can tell your "
                     "assistants apart at a glance. The first dot is the skin's own colour.");
  const Skin skin = SkinCatalog::skin(settings.skin, settings.customSkin);
  const bool dark = skin.dark.value_or(Skinned::isDark(this));
  const auto chosen = AccentPalette::choice(active.accent);
  m_dots[0]->setColour(skin.accent ? toQColor(*skin.accent) : Skinned::accent(this));
  // With no palette entry for the stored accent, the skin's own dot is the checked one.
  m_dots[0]->setChecked(!chosen);
  for (size_t i = 0; i < AccentPalette::all().size(); ++i) {
    const AccentChoice& accent = AccentPalette::all()[i];
    // The same accent has two shades, so the dots change with the skin even when the choice does
    // not.
    m_dots[i + 1]->setColour(toQColor(dark ? accent.onDark : accent.onLight));
    m_dots[i + 1]->setChecked(chosen && chosen->id == accent.id);
  }
}

OrbSection::OrbSection(Session& session, std::function<void()> onOrbChange, QWidget* parent)
    : QWidget(parent), m_session(session), m_onOrbChange(std::move(onOrbChange)) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* section = new SettingsSection("Orb", this);
  outer->addWidget(section);
  m_show = new QCheckBox("Show an orb while the panel is hidden", this);
  m_show->setAccessibleName(m_show->text());
  section->rows()->addWidget(m_show);
  section->rows()->addWidget(
      new Caption("Click the orb to open the panel. Drag it anywhere on screen.", CaptionTone::secondary, this));
  auto* form = new QFormLayout;
  m_glow = new QComboBox(this);
  m_glow->setAccessibleName("Glow");
  for (const Glow& glow : kGlows) m_glow->addItem(glow.title, QString(glow.value));
  form->addRow("Glow", m_glow);
  section->rows()->addLayout(form);
  section->rows()->addWidget(new Caption("How strongly the light around the orb pulses.", CaptionTone::secondary, this));
  m_lively = new QCheckBox("Lively orb", this);
  m_lively->setAccessibleName("Lively orb");
  section->rows()->addWidget(m_lively);
  section->rows()->addWidget(new Caption(
      "It pops in when the panel hides, greets you when you point at it, nods off when left alone, and hops with "
      "“done!” when a reply is ready or “need you” when it is waiting for your answer. Off, it only pulses.",
      CaptionTone::secondary, this));

  connect(m_show, &QCheckBox::clicked, this, [this](bool on) {
    m_session.updateSettings([on](AppSettings& settings) { settings.showOrb = on; });
    // Called after the setting is written, and skipped when no callback was given.
    if (m_onOrbChange) m_onOrbChange();
  });
  connect(m_glow, &QComboBox::activated, this, [this](int index) {
    // The item's data is stored, not its title: picking "Strong" writes "strong".
    m_session.updateSettings(
        [value = m_glow->itemData(index).toString().toStdString()](AppSettings& settings) { settings.orbGlow = value; });
  });
  connect(m_lively, &QCheckBox::clicked, this, [this](bool on) {
    m_session.updateSettings([on](AppSettings& settings) { settings.orbLively = on; });
  });
  connect(&m_session, &Session::settingsChanged, this, &OrbSection::refresh);
  refresh();
}

void OrbSection::refresh() {
  const AppSettings& settings = m_session.settings();
  m_show->setChecked(settings.showOrb);
  const int glow = m_glow->findData(q(settings.orbGlow));
  m_glow->setCurrentIndex(glow >= 0 ? glow : 1);  // a stored text of no level shows "Normal"
  // With the orb off, the glow and liveliness controls are greyed out but still show their stored
  // values.
  m_glow->setEnabled(settings.showOrb);
  m_lively->setChecked(settings.orbLively);
  m_lively->setEnabled(settings.showOrb);
}

}  // namespace tovik

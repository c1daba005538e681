/*
 * Lets the user choose a skin from a grid of painted cards and put together one of their own from
 * two colours and three lists. Card clicks, list picks and the colour dialog all write to the
 * Session's settings. refresh() then sets cards, buttons and lists from those settings, at the end
 * of the constructor and on each settingsChanged, and it alone decides which card is checked. The
 * controls of the own skin are built once and merely hidden while another skin is stored.
 */
#include "TovikKit/settings_window/LookSection.h"

#include <QColorDialog>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <initializer_list>

#include "TovikKit/looks/Skinned.h"
#include "TovikKit/session/Session.h"
#include "TovikKit/session/SettingsChanges.h"
#include "TovikKit/settings_window/SettingsWidgets.h"
#include "TovikKit/looks/Announcer.h"
#include "TovikKit/looks/AccessibleToggles.h"

namespace tovik {

namespace {

// Reads the bytes as UTF-8 and takes the length from the view, which need not end in a zero byte.
QString q(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<int>(text.size())); }

// Pixels. sizeHint() and paintEvent() both build on this, so the two text lines below the swatch
// stay within the hinted height.
constexpr int kSwatchHeight = 40;

// A stored colour, or mid grey when the list is no colour.
QColor storedColour(const std::vector<double>& components) {
  // The swatch buttons and pickColour() both come through here, so the dialog opens on the colour
  // its button shows.
  const auto rgb = RGB::checked(components);
  if (!rgb) return QColor::fromRgbF(0.5f, 0.5f, 0.5f);
  return toQColor(*rgb);
}

void paintSwatchButton(QPushButton* button, const QColor& colour) {
  QPixmap chip(28, 16);
  chip.fill(colour);
  button->setIcon(QIcon(chip));
  // name() gives the colour as hex, "#ff0000" for pure red, so it can be read as well as seen.
  button->setText(colour.name());
}

struct Choice {
  const char* title;
  const char* value;
};

// Each item carries the stored text as its data. refresh() finds the item by that data and a pick
// writes it back, so the values must match the stored texts exactly, capitals included.
QComboBox* choicePicker(const QString& name, std::initializer_list<Choice> choices, QWidget* parent) {
  auto* box = new QComboBox(parent);
  box->setAccessibleName(name);
  for (const Choice& choice : choices) box->addItem(choice.title, QString(choice.value));
  return box;
}

}  // namespace

SkinCard::SkinCard(Skin skin, QWidget* parent) : QAbstractButton(parent) {
  setCheckable(true);
  // One skin of several: read as a radio button with its state, which no screen reader says of
  // a push button. Marked before its name, which makes its accessible interface.
  AccessibleToggles::markAsChoice(this);
  setFocusPolicy(Qt::StrongFocus);
  setSkin(std::move(skin));
}

// Replaces the skin and everything derived from it: the text, the accessible name and the picture.
// The constructor uses it once, and refresh() calls it again for the own skin, whose parts can
// change.
void SkinCard::setSkin(Skin skin) {
  m_skin = std::move(skin);
  setText(q(m_skin.name));
  Announcer::keepName(this, q(m_skin.name) + ": " + q(m_skin.note));
  update();
}

QSize SkinCard::sizeHint() const {
  const QFontMetrics caption(Skinned::textFont(TextStyle::caption, font()));
  // The swatch, a gap of 4, two lines of text and 6 to spare: with a caption height of 15 that is
  // 40 + 4 + 30 + 6 = 80.
  return {120, kSwatchHeight + 4 + caption.height() * 2 + 6};
}

void SkinCard::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // The inset of 1.5 leaves room for the outline: the widest pen, 2.5, reaches 1.25 beyond the
  // edge.
  const QRectF swatch(1.5, 1.5, width() - 3.0, kSwatchHeight);
  const bool darkSkin = m_skin.dark.value_or(Skinned::isDark(this));
  const QColor fill = m_skin.background ? toQColor(*m_skin.background) : palette().color(QPalette::Window);
  const QColor dot = m_skin.accent ? toQColor(*m_skin.accent) : Skinned::accent(this);
  painter.setPen(Qt::NoPen);
  painter.setBrush(fill);
  painter.drawRoundedRect(swatch, 8, 8);

  QFont aa = Skinned::font(m_skin.design, font());
  aa.setPixelSize(15);
  aa.setWeight(QFont::DemiBold);
  const QFontMetrics metrics(aa);
  const int textWidth = metrics.horizontalAdvance("Aa");
  // A dot 14 wide, a gap of 6, then the letters. If "Aa" is 20 wide on a card of 120, the row is
  // 40 wide, the swatch's centre is 60, and the dot starts at 40 and the letters at 60.
  const double rowWidth = 14 + 6 + textWidth;
  const double left = swatch.center().x() - rowWidth / 2;
  painter.setBrush(dot);
  painter.drawEllipse(QRectF(left, swatch.center().y() - 7, 14, 14));
  // A skin without a background is shown on the window's colour, so the normal text colour fits.
  // On a background of its own the letters are white or black by the skin's darkness, whatever the
  // current look is.
  QColor ink = !m_skin.background ? Skinned::primaryText(this) : (darkSkin ? QColor(Qt::white) : QColor(Qt::black));
  painter.setPen(ink);
  painter.setFont(aa);
  painter.drawText(QRectF(left + 20, swatch.top(), textWidth + 2, swatch.height()), Qt::AlignVCenter, "Aa");

  QColor outline = Skinned::secondaryText(this);
  outline.setAlphaF(0.3f);
  // The chosen card is outlined in its own skin's accent, not in that of the skin in use.
  QPen pen(isChecked() ? dot : outline, isChecked() ? 2.5 : 1.0);
  painter.setPen(pen);
  // The brush still holds the dot's colour; without clearing it, this outline would be filled and
  // cover the sample.
  painter.setBrush(Qt::NoBrush);
  painter.drawRoundedRect(swatch, 8, 8);
  if (hasFocus()) {
    QPen focus(Skinned::accent(this), 1.0, Qt::DotLine);
    painter.setPen(focus);
    // The half pixel puts the dotted line, 1 wide, wholly inside the widget.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
  }

  QFont name = Skinned::textFont(TextStyle::caption, font());
  name.setBold(true);
  painter.setFont(name);
  painter.setPen(Skinned::primaryText(this));
  const QFontMetrics nameMetrics(name);
  // The bottom of a QRectF is its true edge, 1.5 + 40 = 41.5, so the name's line starts at 45.5.
  QRectF line(2, swatch.bottom() + 4, width() - 4, nameMetrics.height());
  painter.drawText(line, Qt::AlignLeft | Qt::AlignVCenter, q(m_skin.name));
  const QFont note = Skinned::textFont(TextStyle::caption2, font());
  painter.setFont(note);
  painter.setPen(Skinned::secondaryText(this));
  line.translate(0, nameMetrics.height());
  // A long note ends in an ellipsis at the card's width; setSkin() passes the full note on for the
  // accessible name.
  painter.drawText(line, Qt::AlignLeft | Qt::AlignVCenter,
                   QFontMetrics(note).elidedText(q(m_skin.note), Qt::ElideRight, static_cast<int>(line.width())));
}

LookSection::LookSection(Session& session, QWidget* parent) : QWidget(parent), m_session(session) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* section = new SettingsSection("Look", this);
  outer->addWidget(section);
  auto* grid = new QGridLayout;
  grid->setSpacing(8);
  grid->setContentsMargins(0, 2, 0, 2);
  section->rows()->addLayout(grid);
  std::vector<Skin> skins(SkinCatalog::all().begin(), SkinCatalog::all().end());
  // The own skin goes last, after those of the catalogue. Its card is made from the settings of
  // this moment and renewed by refresh().
  skins.push_back(SkinCatalog::own(session.settings().customSkin));
  for (size_t i = 0; i < skins.size(); ++i) {
    auto* card = new SkinCard(skins[i], this);
    // Four cards to a row: index 5 lands in row 1, column 1, both counted from 0.
    grid->addWidget(card, static_cast<int>(i / 4), static_cast<int>(i % 4));
    connect(card, &SkinCard::clicked, this, [this, card] {
      m_session.updateSettings([id = card->skin().id](AppSettings& settings) { settings.skin = id; });
      refresh();  // a card stays checked only when it is the current skin
    });
    m_cards.push_back(card);
  }
  section->rows()->addWidget(new Caption(
      "Changes the colours, light or dark, the shape of the letters and of the messages, and what is drawn behind "
      "the conversation. System follows your desktop. My Own is yours to put together.",
      CaptionTone::secondary, this));

  // One parent for all the own skin's controls, so that refresh() can show or hide them together.
  m_own = new QWidget(this);
  auto* form = new QFormLayout(m_own);
  form->setContentsMargins(0, 0, 0, 0);
  m_accent = new QPushButton(m_own);
  m_accent->setAccessibleName("Highlight colour");
  form->addRow("Highlight colour", m_accent);
  m_background = new QPushButton(m_own);
  m_background->setAccessibleName("Background colour");
  form->addRow("Background colour", m_background);
  m_design = choicePicker(
      "Letters", {{"Standard", "standard"}, {"Rounded", "rounded"}, {"Serif", "serif"}, {"Typewriter", "mono"}}, m_own);
  form->addRow("Letters", m_design);
  m_bubble = choicePicker("Messages", {{"Rounded", "rounded"}, {"Squared", "squared"}, {"Speech", "tailed"}}, m_own);
  form->addRow("Messages", m_bubble);
  m_backdrop = choicePicker("Behind the conversation",
                            {{"Plain", "plain"}, {"Fade", "gradient"}, {"Speckle", "grain"}, {"Lines", "lines"}}, m_own);
  form->addRow("Behind the conversation", m_backdrop);
  form->addRow(new Caption(
      "Pick any colours: text turns black or white to suit the background, and the highlight is nudged until it "
      "stands out.",
      CaptionTone::secondary, m_own));
  section->rows()->addWidget(m_own);

  connect(m_accent, &QPushButton::clicked, this, [this] { pickColour(true); });
  connect(m_background, &QPushButton::clicked, this, [this] { pickColour(false); });
  // The member pointer says which text of the own skin a list writes, so one handler serves all
  // three. The inner lambda copies box and field, because it runs long after this call has
  // returned.
  const auto bindChoice = [this](QComboBox* box, std::string CustomSkinEntry::*field) {
    connect(box, &QComboBox::activated, this, [this, box, field](int index) {
      m_session.updateSettings([field, value = box->itemData(index).toString().toStdString()](AppSettings& settings) {
        settings.customSkin.*field = value;
      });
    });
  };
  bindChoice(m_design, &CustomSkinEntry::design);
  bindChoice(m_bubble, &CustomSkinEntry::bubble);
  bindChoice(m_backdrop, &CustomSkinEntry::backdrop);
  connect(&m_session, &Session::settingsChanged, this, &LookSection::refresh);
  refresh();
}

// Returns while the dialog is still open, since open() does not wait. The choice arrives later
// through colorSelected, which is emitted when the user accepts, so cancelling changes nothing.
void LookSection::pickColour(bool accent) {
  const CustomSkinEntry& custom = m_session.settings().customSkin;
  auto* dialog = new QColorDialog(storedColour(accent ? custom.accent : custom.background), this);
  dialog->setOption(QColorDialog::DontUseNativeDialog);
  dialog->setWindowTitle(accent ? "Highlight colour" : "Background colour");
  // Without this, each dialog would stay in memory as a child of the section after closing.
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  connect(dialog, &QColorDialog::colorSelected, this, [this, accent](const QColor& picked) {
    const QColor rgb = picked.toRgb();
    // An invalid colour is dropped here, before its parts could reach the settings.
    if (!rgb.isValid()) return;
    m_session.updateSettings(SettingsChanges::skinColour(
        accent ? SettingsChanges::SkinColour::accent : SettingsChanges::SkinColour::background, rgb.redF(),
        rgb.greenF(), rgb.blueF()));
  });
  dialog->open();
}

void LookSection::refresh() {
  const AppSettings& settings = m_session.settings();
  const Skin current = SkinCatalog::skin(settings.skin, settings.customSkin);
  for (SkinCard* card : m_cards) {
    // The own skin keeps its id while its colours and shapes change, so its card is rebuilt each
    // time; the other cards keep the skin they were made with.
    if (card->skin().id == "custom") card->setSkin(SkinCatalog::own(settings.customSkin));
    card->setChecked(card->skin().id == current.id);
  }
  m_own->setVisible(settings.skin == "custom");
  paintSwatchButton(m_accent, storedColour(settings.customSkin.accent));
  paintSwatchButton(m_background, storedColour(settings.customSkin.background));
  // A stored text that matches no item gives index -1: the list shows no choice, and the setting
  // stays as it is until the user picks one.
  m_design->setCurrentIndex(m_design->findData(q(settings.customSkin.design)));
  m_bubble->setCurrentIndex(m_bubble->findData(q(settings.customSkin.bubble)));
  m_backdrop->setCurrentIndex(m_backdrop->findData(q(settings.customSkin.backdrop)));
}

}  // namespace tovik

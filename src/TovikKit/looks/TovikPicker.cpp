/*
 * Builds a fixed-width column of clickable rows from the tabs it is given, all in the constructor.
 * Each assistant becomes a card, each terminal a plainer row, and a last row asks for a new
 * assistant. Clicks go out through the callbacks in the options. After that only setKept() changes
 * anything: it finds a card's state label by tab id and rewrites it and the card's accessible name
 * from the same two static functions the constructor used, so both keep one wording.
 */
#include "TovikKit/looks/TovikPicker.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "TovikKit/looks/Announcer.h"
#include "TovikKit/looks/FaceView.h"
#include "TovikKit/looks/Skin.h"
#include "TovikKit/looks/Skinned.h"
#include "TovikKit/looks/PlainText.h"

namespace tovik {

namespace {

QString qs(const std::string& s) {
  return QString::fromStdString(s);
}

QColor withAlpha(QColor c, double alpha) {
  c.setAlphaF(float(alpha));
  return c;
}

// A plain button whose label is a row of child widgets on a painted rounded rectangle.
class PickerRow : public QAbstractButton {
 public:
  struct Look {
    double radius = 14;
    QColor fill;
    QColor border;             // transparent: none
    double borderWidth = 0;
    bool dashed = false;
  };

  PickerRow(int padding, QWidget* parent) : QAbstractButton(parent) {
    m_row = new QHBoxLayout(this);
    m_row->setContentsMargins(padding, padding, padding, padding);
    m_row->setSpacing(12);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  }
  QHBoxLayout* row() const { return m_row; }
  // No repaint is asked for, so the look is to be set before the row is first shown.
  void setLook(Look look) { m_look = std::move(look); }
  QSize sizeHint() const override { return m_row->sizeHint(); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double w = m_look.borderWidth;
    // A pen is drawn centred on its path, so the box is drawn in by half the border: 1.5 wide
    // gives 0.75 on each side, and the outer edge is not cut off by the widget.
    const QRectF box = QRectF(rect()).adjusted(w / 2, w / 2, -w / 2, -w / 2);
    p.setPen(Qt::NoPen);
    // An unset QColor is invalid rather than see-through. The row for a new assistant leaves its
    // fill unset and must show the ground behind it.
    p.setBrush(m_look.fill.isValid() ? m_look.fill : QColor(Qt::transparent));
    p.drawRoundedRect(box, m_look.radius, m_look.radius);
    if (w > 0 && m_look.border.alpha() > 0) {
      QPen pen(m_look.border, w, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
      // Qt counts dashes in pen widths, so the lengths are divided by the width: at 1.2, 5 / 1.2
      // is about 4.17 widths, which is drawn 5 long. The test for w > 0 above keeps this from
      // dividing by zero.
      if (m_look.dashed) pen.setDashPattern({5 / w, 4 / w});
      p.setPen(pen);
      p.setBrush(Qt::NoBrush);
      p.drawRoundedRect(box, m_look.radius, m_look.radius);
    }
    if (hasFocus()) {
      p.setPen(QPen(Skinned::accent(this), 1, Qt::DotLine));
      p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), m_look.radius, m_look.radius);
    }
  }

 private:
  QHBoxLayout* m_row;
  Look m_look;
};

// A sign in a 34-point circle of the primary colour at 0.08.
QLabel* roundSign(const QString& text, const QFont& font, QWidget* parent) {
  auto* sign = PlainText::label(text, parent);
  sign->setFont(font);
  sign->setAlignment(Qt::AlignCenter);
  sign->setFixedSize(34, 34);
  // The colour is named too: a style sheet without one draws the style's own (black) text.
  sign->setStyleSheet(QStringLiteral("background: %1; border-radius: 17px; color: %2;")
                          .arg(withAlpha(Skinned::primaryText(parent), 0.08).name(QColor::HexArgb),
                               Skinned::primaryText(parent).name(QColor::HexArgb)));
  return sign;
}

// `colour` as text over the skin's background: moved toward black or white until it reads,
// as caution orange does not on the light skins. Aimed well past 4.5:1: the caption's thin
// strokes are drawn blended into the card's tint.
QColor readableOn(const QColor& colour, const QWidget* widget) {
  const QColor back = Skinned::background(widget);
  const RGB ink = RGB{colour.redF(), colour.greenF(), colour.blueF()}.readable({back.redF(), back.greenF(), back.blueF()},
                                                                               7.0);
  return toQColor(ink);
}

QLabel* text(const QString& s, const QFont& font, const QColor& colour, QWidget* parent) {
  auto* label = new QLabel(s, parent);
  label->setFont(font);
  // A style sheet colour stays when the window's skin changes the palette later.
  label->setStyleSheet(QStringLiteral("color: %1;").arg(colour.name(QColor::HexArgb)));
  // QLabel would otherwise guess the format, and a tab name holding markup would be rendered
  // instead of shown as typed.
  label->setTextFormat(Qt::PlainText);
  return label;
}

}  // namespace

// Waiting is tested before busy, so a turn that is both asks for the answer. The count matters
// only for an idle tab: none gives an empty line, 0 "Nothing kept yet", 1 the singular, 5 "5
// things kept".
QString TovikPicker::stateLine(const Tab& tab, std::optional<int> kept) {
  if (tab.waiting) return QStringLiteral("Waiting for your answer");
  if (tab.busy) return QStringLiteral("Answering\u2026");
  if (!kept) return {};
  if (kept == 1) return QStringLiteral("1 thing kept");
  if (kept != 0) return QString::number(*kept) + QStringLiteral(" things kept");
  return QStringLiteral("Nothing kept yet");
}

// An id without a card, a terminal's included, is ignored, as a count may come for a tab that is
// not shown here. The tab's flags are those handed in at construction, so a card built as busy
// keeps its "Answering" line whatever count arrives.
void TovikPicker::setKept(const std::string& tabID, int kept) {
  const auto line = m_stateLines.find(tabID);
  const auto tab = std::ranges::find(m_options.tabs, tabID, &Tab::id);
  if (line == m_stateLines.end() || tab == m_options.tabs.end()) return;
  line->second->setText(stateLine(*tab, kept));
  // The card says what it shows: the count once it has come.
  if (QWidget* card = line->second->parentWidget()) Announcer::keepName(card, cardLabel(*tab, kept));
}

// Follows stateLine()'s order, so what is heard matches what is seen. An idle, selected tab called
// Ada with 3 items reads "Ada, 3 things kept, chosen"; with no count yet it reads "Ada, chosen".
QString TovikPicker::cardLabel(const Tab& tab, std::optional<int> kept) {
  QString label = qs(tab.name);
  if (tab.waiting) label += QStringLiteral(", waiting for your answer");
  else if (tab.busy) label += QStringLiteral(", answering");
  else if (const QString count = stateLine(tab, kept); !count.isEmpty()) label += QStringLiteral(", ") + count.toLower();
  if (tab.selected) label += QStringLiteral(", chosen");
  return label;
}

// The scheme is looked up at each call, but the cards keep the colour they were built with.
QColor TovikPicker::colour(const Tab& tab) const {
  const auto choice = AccentPalette::choice(tab.accent);
  if (!choice) return m_options.fallback;
  return toQColor(Skinned::isDark(this) ? choice->onDark : choice->onLight);
}

TovikPicker::TovikPicker(Options options, QWidget* parent) : QWidget(parent), m_options(std::move(options)) {
  setFixedWidth(kWidth);
  setAccessibleName(QStringLiteral("Your Toviks"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(16, 16, 16, 16);
  column->setSpacing(10);
  const QFont base = font();
  QFont title = Skinned::textFont(TextStyle::title3, base);
  title.setBold(true);
  const QFont caption = Skinned::textFont(TextStyle::caption, base);
  const QFont headline = Skinned::textFont(TextStyle::headline, base);
  const QColor secondary = Skinned::secondaryText(this);
  const QColor primary = Skinned::primaryText(this);

  column->addWidget(text(QStringLiteral("Your Toviks"), title, primary, this));
  // Small type loses ink to smoothing: held past the plain text's contrast, as the card lines are.
  auto* note = text(QStringLiteral("Each keeps a memory of its own. What you give one, the others do not see."), caption,
                    readableOn(secondary, this), this);
  note->setWordWrap(true);
  column->addWidget(note);

  for (const Tab& tab : m_options.tabs) {
    if (tab.isTerminal) continue;
    const QColor c = colour(tab);
    // With no callback at all the count is taken as 0 and the card says nothing is kept. A
    // callback that returns none leaves the line empty until setKept() fills it.
    const std::optional<int> kept = m_options.kept ? m_options.kept(tab.id) : std::optional<int>(0);
    auto* card = new PickerRow(10, this);
    // The border keeps its width of 1.5 when see-through, so the filled box has the same size
    // whether or not the card is selected.
    card->setLook({14, withAlpha(c, tab.selected ? 0.18 : 0.08), tab.selected ? c : QColor(Qt::transparent), 1.5, false});
    card->setAccessibleName(cardLabel(tab, kept));
    auto* face = new LiveTovikFace({.mood = tab.busy ? AvatarMood::thinking : AvatarMood::idle, .colour = c,
                                    .background = std::nullopt, .size = 34, .showsBubble = false},
                                   card);
    // Without this the face could take the press, and a click on it would not reach the card.
    face->setAttribute(Qt::WA_TransparentForMouseEvents);
    card->row()->addWidget(face);
    auto* lines = new QVBoxLayout;
    lines->setSpacing(1);
    lines->addWidget(text(qs(tab.name), headline, primary, card));
    // Drawn over the card's tint: held past the plain text's contrast, as the caution word is.
    QLabel* state = text(stateLine(tab, kept), caption, readableOn(tab.waiting ? Skinned::caution(this) : secondary, this),
                         card);
    // The card keeps its height while the count is on its way.
    state->setMinimumHeight(QFontMetrics(caption).height());
    lines->addWidget(state);
    // emplace() keeps the first label for a repeated id, so setKept() relies on the ids being
    // unique.
    m_stateLines.emplace(tab.id, state);
    card->row()->addLayout(lines);
    card->row()->addStretch(1);
    if (tab.selected) card->row()->addWidget(text(QStringLiteral("\u2714"), title, c, card));
    // The tab is captured by copy: the loop's reference ends with the constructor. The callback
    // therefore gets the tab as it was when the card was built.
    connect(card, &QAbstractButton::clicked, this, [this, tab] {
      if (m_options.open) m_options.open(tab);
    });
    m_rows.push_back(card);
    column->addWidget(card);
  }

  const bool anyTerminal = std::ranges::any_of(m_options.tabs, [](const Tab& t) { return t.isTerminal; });
  if (anyTerminal) {
    QFont heading = caption;
    heading.setBold(true);
    column->addSpacing(4);
    column->addWidget(text(QStringLiteral("Terminals"), heading, secondary, this));
    // A second pass puts the terminals below all cards, wherever they stand in the list. m_rows is
    // filled in the same order as the column.
    for (const Tab& tab : m_options.tabs) {
      if (!tab.isTerminal) continue;
      auto* row = new PickerRow(8, this);
      row->setLook({12, withAlpha(primary, tab.selected ? 0.1 : 0.04), QColor(Qt::transparent), 0, false});
      row->setAccessibleName(qs(tab.name) + (tab.selected ? QStringLiteral(", chosen") : QString()));
      row->row()->addWidget(roundSign(QStringLiteral(">_"), Skinned::font(SkinDesign::mono, base), row));
      row->row()->addWidget(text(qs(tab.name), Skinned::textFont(TextStyle::callout, base), primary, row));
      row->row()->addStretch(1);
      // A terminal has no accent of its own, so its tick takes the fallback colour.
      if (tab.selected) row->row()->addWidget(text(QStringLiteral("\u2714"), base, m_options.fallback, row));
      connect(row, &QAbstractButton::clicked, this, [this, tab] {
        if (m_options.open) m_options.open(tab);
      });
      m_rows.push_back(row);
      column->addWidget(row);
    }
  }

  auto* add = new PickerRow(10, this);
  add->setLook({14, QColor(), withAlpha(primary, 0.15), 1.2, true});
  add->setAccessibleName(QStringLiteral("New Tovik"));
  QFont plus = base;
  plus.setWeight(QFont::DemiBold);
  add->row()->addWidget(roundSign(QStringLiteral("+"), plus, add));
  add->row()->addWidget(text(QStringLiteral("New Tovik"), headline, primary, add));
  add->row()->addStretch(1);
  connect(add, &QAbstractButton::clicked, this, [this] {
    if (m_options.newTovik) m_options.newTovik();
  });
  m_rows.push_back(add);
  column->addWidget(add);
}

}  // namespace tovik

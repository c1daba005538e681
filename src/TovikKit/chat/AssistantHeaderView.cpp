/*
 * Builds a row of buttons and two caption lines and keeps it in step with ChatPanelModel. The
 * constructor creates the row once and ends with refresh(), which reads captions, marks, icons and
 * visibility from the model; a resize runs it again, because the captions are cut to their width.
 * Input goes the other way: clicks and menu entries call the model or the optional callbacks in
 * its parts(). The picker popup and the tab menu are built anew from the model's tabs at each
 * opening, and each replaces the one before it.
 */
#include "TovikKit/chat/AssistantHeaderView.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QHBoxLayout>
#include <QPointer>
#include <QTimer>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QWindow>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QVBoxLayout>

#include "TovikKit/chat/Symbols.h"
#include "TovikKit/looks/Announcer.h"
#include "TovikKit/looks/ArrowlessToolButton.h"
#include "TovikKit/looks/FaceView.h"
#include "TovikKit/looks/MenuButtonAccess.h"
#include "TovikKit/looks/TovikPicker.h"
#include "TovikKit/looks/Skinned.h"
#include "TovikKit/looks/TextInks.h"
#include "TovikKit/looks/PlainText.h"

namespace tovik {

namespace {

QString q(const std::string& text) { return QString::fromStdString(text); }

// Changes only WindowText, the role a QLabel draws its text with, in a copy of the label's
// palette, so the other roles stay as they were.
void setInk(QLabel* label, const QColor& colour) {
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, colour);
  label->setPalette(palette);
}

// A menu button without the menu arrow, drawn by the skin's own style like the header's
// other buttons, that a screen reader can open.
class ArrowlessMenuButton final : public ArrowlessToolButton {
 public:
  explicit ArrowlessMenuButton(QWidget* parent) : ArrowlessToolButton(parent) { openMenuByAction(this); }
};

}  // namespace

// ---- HeaderFace ----

namespace {

// Drawn over the face: the waiting or busy dot and the switch badge.
class FaceMarks final : public QWidget {
 public:
  // Lies over the whole button, so it must let the mouse through or the face could not be clicked.
  // It keeps no state: dot, badge and focus are read from the HeaderFace at each paint.
  explicit FaceMarks(HeaderFace* face) : QWidget(face), m_face(face) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The same inset of 3 as the live face has, so in the 46 pixel button this is the square from
    // 3 to 43. The marks are placed from its edges.
    const QRectF face = QRectF(rect()).adjusted(3, 3, -3, -3);
    if (m_face->dot() != ChatPanelModel::FaceDot::none) {
      QColor dot = m_face->dot() == ChatPanelModel::FaceDot::waiting ? QColor(255, 149, 0) : Skinned::accent(this);
      // Waiting is a solid fixed orange; busy is the skin's accent at 70 percent, so the two
      // differ in strength as well as in hue.
      if (m_face->dot() == ChatPanelModel::FaceDot::busy) dot.setAlphaF(0.7);
      p.setPen(Qt::NoPen);
      p.setBrush(dot);
      p.drawEllipse(QRectF(face.right() - 8, face.top(), 8, 8));
    }
    if (m_face->badge()) {
      const QRectF badge(face.right() - 10, face.bottom() - 9, 13, 13);
      QColor back = Skinned::background(this);
      back.setAlphaF(0.9);
      QColor line = Skinned::primaryText(this);
      line.setAlphaF(0.12);
      p.setPen(QPen(line, 0.5));
      p.setBrush(back);
      p.drawEllipse(badge);
      // The inset of 3 on each side leaves the symbol 7 by 7 pixels inside the 13 pixel disc.
      Symbols::draw(p, badge.adjusted(3, 3, -3, -3), "arrow.left.arrow.right", Skinned::secondaryText(this));
    }
    if (m_face->hasFocus()) {
      p.setPen(QPen(Skinned::accent(this), 1.5));
      p.setBrush(Qt::NoBrush);
      // The ring runs from 1.5 to 44.5; with half its pen width of 1.5 outside that, it reaches
      // 45.25 and still fits the 46 pixel button.
      p.drawEllipse(face.adjusted(-1.5, -1.5, 1.5, 1.5));
    }
  }

 private:
  HeaderFace* m_face;
};

}  // namespace

// The face is 40 pixels with a margin of 3 on each side, which makes 46; the margin is where the
// focus ring goes. Change size, geometry and the inset in FaceMarks together.
HeaderFace::HeaderFace(QWidget* parent) : QAbstractButton(parent) {
  setFixedSize(46, 46);
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::PointingHandCursor);
  LiveTovikFace::Options options;
  options.size = 40;
  options.showsBubble = true;
  m_face = new LiveTovikFace(options, this);
  m_face->setAttribute(Qt::WA_TransparentForMouseEvents);
  m_face->setGeometry(3, 3, 40, 40);
  m_marks = new FaceMarks(this);
  m_marks->setGeometry(rect());
  m_marks->raise();
}

void HeaderFace::setMood(AvatarMood mood) { m_face->setMood(mood); }

// Only the accent is used; the background argument has no effect here.
void HeaderFace::setColours(const QColor& accent, std::optional<QColor>) { m_face->setColour(accent); }

// Called from every refresh(), so unchanged marks return early without a repaint. The update goes
// to the overlay, which does the drawing.
void HeaderFace::setMarks(ChatPanelModel::FaceDot dot, bool badge) {
  if (m_dot == dot && m_badge == badge) return;
  m_dot = dot;
  m_badge = badge;
  m_marks->update();
}

// QAbstractButton leaves paintEvent pure virtual, so an override has to exist; the two child
// widgets do the drawing.
void HeaderFace::paintEvent(QPaintEvent*) {}

// ---- AssistantHeaderView ----

AssistantHeaderView::AssistantHeaderView(ChatPanelModel& model, QWidget* parent) : QWidget(parent), m_model(model) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(12, 4, 12, 4);
  row->setSpacing(12);

  m_face = new HeaderFace(this);
  m_face->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(m_face, &QAbstractButton::clicked, this, [this] { openPicker(); });
  connect(m_face, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { tabsMenu()->popup(m_face->mapToGlobal(at)); });
  row->addWidget(m_face);
  // Adds 2 to the row's spacing of 12, which gives 14 between face and caption.
  row->addSpacing(14 - 12);

  auto* caption = new QVBoxLayout;
  caption->setSpacing(1);
  m_model1 = PlainText::label({}, this);
  m_detail = PlainText::label({}, this);
  for (QLabel* line : {m_model1, m_detail}) {
    line->setFont(Skinned::textFont(TextStyle::caption, font()));
    // With Ignored, the length of the text has no say in the layout. Otherwise setting a cut text
    // in refresh() could change the width it was just cut to.
    line->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    caption->addWidget(line);
  }
  row->addLayout(caption, 1);

  m_changes = new QToolButton(this);
  m_changes->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  m_changes->setAutoRaise(true);
  m_changes->setToolTip("See what your assistant changed in your projects.");
  connect(m_changes, &QToolButton::clicked, this, [this] {
    if (m_model.parts().reviewChange) m_model.parts().reviewChange();
  });
  row->addWidget(m_changes);

  m_add = new ArrowlessMenuButton(this);
  m_add->setAutoRaise(true);
  m_add->setPopupMode(QToolButton::InstantPopup);
  m_add->setToolTip("Add a Tovik or open a terminal");
  m_add->setAccessibleName("Add");
  auto* add = new QMenu(m_add);
  add->addAction("New Terminal", this, [this] { m_model.newTerminal(); });
  add->addSeparator();
  add->addAction("New Assistant\u2026", this, [this] { m_model.newAssistant(); });
  // A menu is a window of its own: it takes the panel's skin as it opens.
  connect(add, &QMenu::aboutToShow, this, [this, add] { Skinned::apply(add, Skinned::of(this)); });
  m_add->setMenu(add);
  row->addWidget(m_add);

  m_memory = new QToolButton(this);
  m_memory->setAutoRaise(true);
  m_memory->setAccessibleName("Memory");
  // The memory opens after launch: its button keeps its place while hidden, so that Add and
  // the menu do not slide under a pointer on their way to them.
  m_memory->setIcon(Symbols::icon("brain", Skinned::primaryText(this)));
  QSizePolicy keepsPlace = m_memory->sizePolicy();
  keepsPlace.setRetainSizeWhenHidden(true);
  m_memory->setSizePolicy(keepsPlace);
  connect(m_memory, &QToolButton::clicked, this, [this] {
    if (m_model.parts().openMemory) m_model.parts().openMemory();
  });
  row->addWidget(m_memory);

  // The tray's entries, for desktops without a tray.
  m_program = new ArrowlessMenuButton(this);
  m_program->setAutoRaise(true);
  m_program->setPopupMode(QToolButton::InstantPopup);
  m_program->setAccessibleName("Menu");
  m_program->setToolTip("Settings, memory, your assistants and Quit");
  auto* program = new QMenu(m_program);
  program->setAccessibleName("Tovik");
  connect(program, &QMenu::aboutToShow, this, [this, program] {
    // The callback gets the menu each time it is about to show, and the skin is applied
    // afterwards, when the entries it adds are in place.
    if (m_model.parts().programMenu) m_model.parts().programMenu(program);
    Skinned::apply(program, Skinned::of(this));
  });
  m_program->setMenu(program);
  row->addWidget(m_program);
  // Must stay last: refresh() uses the labels and buttons made above without checking them for
  // null.
  refresh();
}

// A move needs a native window and a platform that can start one; if either is lacking, the press
// gets the default handling.
void AssistantHeaderView::mousePressEvent(QMouseEvent* event) {
  // The panel is frameless: its header is where it is taken to move it.
  if (event->button() == Qt::LeftButton && window()->windowHandle() && window()->windowHandle()->startSystemMove()) {
    event->accept();
    return;
  }
  QWidget::mousePressEvent(event);
}

// An open picker goes first: its destroyed handler reaches this view, which must still be whole.
AssistantHeaderView::~AssistantHeaderView() { delete m_picker; }

QWidget* AssistantHeaderView::openPicker() {
  // Allows one picker at a time. Deleting the old popup runs its destroyed handler at once, which
  // sets m_picker to null before the new one is stored.
  delete m_picker;
  // A popup below the face; a click outside closes it.
  auto* popup = new QFrame(this, Qt::Popup);
  popup->setAttribute(Qt::WA_DeleteOnClose);
  popup->setFrameShape(QFrame::StyledPanel);
  m_picker = popup;
  connect(popup, &QObject::destroyed, this, [this, popup] {
    // Clears the pointer only while it still names this popup, so that a late end of an older one
    // cannot wipe out its successor.
    if (m_picker == popup) m_picker = nullptr;
  });
  TovikPicker::Options options;
  for (const auto& tab : m_model.tabs()) {
    options.tabs.push_back({tab.id, tab.name, tab.isTerminal, tab.selected, tab.busy, tab.waiting, tab.accent});
  }
  options.kept = [this](const std::string& id) { return m_model.keptCount(id); };
  options.fallback = Skinned::accent(this);
  options.open = [this, popup](const TovikPicker::Tab& chosen) {
    // With WA_DeleteOnClose, close() only schedules the deletion, so the popup and this callback
    // outlive the lines that follow.
    popup->close();
    // The chosen tab is a copy from when the picker opened. It is looked up again by id, and if it
    // has gone since then, nothing opens.
    for (const auto& tab : m_model.tabs()) {
      if (tab.id == chosen.id) m_model.openTab(tab);
    }
  };
  options.newTovik = [this, popup] {
    popup->close();
    m_model.newAssistant();
  };
  // The popup is a window of its own: it takes the panel's skin before the picker reads its
  // colours from it.
  Skinned::apply(popup, Skinned::of(this));
  auto* layout = new QVBoxLayout(popup);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* picker = new TovikPicker(std::move(options), popup);
  layout->addWidget(picker);
  // The cards say the counts last known; the fresh ones come from off the main thread.
  m_model.countKept([picker = QPointer<TovikPicker>(picker)](const std::string& tabID, int kept) {
    // The count may arrive after the popup has closed; the QPointer is null by then and the count
    // is dropped.
    if (picker) picker->setKept(tabID, kept);
  });
  popup->adjustSize();
  popup->move(m_face->mapToGlobal(QPoint(0, m_face->height())));
  popup->show();
  return popup;
}

// The menu belongs to this view and the returned pointer holds until the next call, which deletes
// it. Each entry carries its own copy of its tab, so it does not depend on the local list.
QMenu* AssistantHeaderView::tabsMenu() {
  delete m_menu;
  m_menu = new QMenu(this);
  const auto tabs = m_model.tabs();
  std::optional<AssistantTabs::Tab> selected;
  for (const auto& tab : tabs) {
    QAction* action = m_menu->addAction(q(AssistantTabs::label(tab)), this, [this, tab] { m_model.openTab(tab); });
    if (tab.selected) {
      action->setIcon(Symbols::icon("checkmark", Skinned::primaryText(this)));
      selected = tab;
    }
  }
  // Without a selected tab there is nothing to close, and the menu ends after the tabs.
  if (selected) {
    m_menu->addSeparator();
    QAction* close = m_menu->addAction(selected->isTerminal ? "Close Terminal" : "Close Chat", this,
                                       [this] { m_model.closeSelected(); });
    // A busy tab cannot be closed, nor can one without closable, which AssistantTabs::tabs()
    // withholds from an assistant's first chat.
    close->setEnabled(!selected->busy && selected->closable);
  }
  Skinned::apply(m_menu, Skinned::of(this));
  return m_menu;
}

void AssistantHeaderView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  refresh();
}

// Can be called at any time after construction and as often as needed: it sets everything from the
// model's present state and adds nothing up.
void AssistantHeaderView::refresh() {
  const QColor accent = Skinned::accent(this);
  // Caption-size lines: held to the caption contrast, as their thin strokes lose some of it.
  const QColor muted = Skinned::readableText(Skinned::secondaryText(this), this, kCaptionContrast);
  m_face->setMood(m_model.mood());
  m_face->setColours(accent, std::nullopt);
  m_face->setMarks(m_model.faceDot(), m_model.showsSwitchBadge());
  m_face->setToolTip(PlainText::tip(q(m_model.faceTooltip())));
  Announcer::keepName(m_face, q(m_model.faceAccessibleName()));

  const QString first = q(m_model.captionFirstLine());
  // Cut in the middle, so both ends of the line stay readable. The floor of 60 keeps a very narrow
  // label from shrinking the text to almost nothing: at a width of 20 it is still cut for 60.
  m_model1->setText(m_model1->fontMetrics().elidedText(first, Qt::ElideMiddle, std::max(60, m_model1->width())));
  // Gets the whole line, not the shortened one the label shows.
  Announcer::keepName(m_model1, first);
  setInk(m_model1, muted);
  const QString detail = q(m_model.captionDetail());
  m_detail->setText(m_detail->fontMetrics().elidedText(detail, Qt::ElideRight, std::max(60, m_detail->width())));
  Announcer::keepName(m_detail, detail);
  // While there is activity the line takes the accent, adjusted to the same contrast as the muted
  // colour.
  setInk(m_detail, m_model.activity() ? Skinned::readableText(accent, this, kCaptionContrast) : muted);
  const QString tip = q(m_model.captionTooltip());
  m_model1->setToolTip(PlainText::tip(tip));
  m_detail->setToolTip(PlainText::tip(tip));

  const auto changes = m_model.changesText();
  m_changes->setVisible(changes.has_value());
  if (changes) {
    m_changes->setText(q(*changes));
    Announcer::keepName(m_changes, q(*changes));
    m_changes->setIcon(Symbols::icon("doc.text.magnifyingglass", muted));
  }
  m_add->setIcon(Symbols::icon("plus", Skinned::primaryText(this)));

  // Both callbacks are optional and are tested before trayMissing is called. The button shows only
  // if there is a menu to fill and the tray is reported missing.
  const bool programMenu = m_model.parts().programMenu && m_model.parts().trayMissing && m_model.parts().trayMissing();
  m_program->setVisible(programMenu);
  if (programMenu) m_program->setIcon(Symbols::icon("ellipsis", Skinned::primaryText(this)));

  const auto memory = m_model.memoryButton();
  // Without a value the button is hidden but its place in the row stays, and its last icon and
  // tooltip are left alone.
  m_memory->setVisible(memory.has_value());
  if (memory) {
    m_memory->setIcon(Symbols::icon(memory->locked ? "lock" : "brain", Skinned::primaryText(this)));
    m_memory->setToolTip(PlainText::tip(q(memory->tooltip)));
  }
}

}  // namespace tovik

/*
 * Shows a confirmation dialog and, once a word is typed and the owner confirms, starts the
 * erasing. Input and answers go into m_state, and refresh sets the buttons, progress, step and
 * problem from it; the tick boxes only store their choice, which erase reads later. The owner
 * check and run answer through callbacks that may come after the sheet is gone, so each holds a
 * QPointer and tests it first. Colours go their own way: recolour sets them at the end of building
 * and at a skin change.
 */
#include "TovikKit/shell/ResetSheet.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "TovikKit/looks/Announcer.h"
#include "TovikKit/looks/Skinned.h"
#include "TovikKit/looks/PlainText.h"

namespace tovik {

namespace {

QLabel* text(const QString& words, TextStyle style, QWidget* parent) {
  auto* label = PlainText::label(words, parent);
  label->setWordWrap(true);
  label->setFont(Skinned::textFont(style, label->font()));
  return label;
}

// `colour` moved as little as needed to read at 4.5:1 on `widget`'s background.
QColor readable(const QColor& colour, const QWidget* widget) {
  const QColor ground = widget->palette().color(QPalette::Window);
  return toQColor(RGB{colour.redF(), colour.greenF(), colour.blueF()}.readable(
      RGB{ground.redF(), ground.greenF(), ground.blueF()}, 4.5));
}

void colour(QLabel* label, const QColor& ink) {
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, ink);
  label->setPalette(palette);
}

}  // namespace

QLabel* ResetSheet::secondary(const QString& words) {
  QLabel* label = text(words, TextStyle::caption, this);
  // Kept so that recolour reaches it; the quiet colour is not set here. The sheet is the label's
  // parent, so the pointer holds as long as the sheet does.
  m_quieter.push_back(label);
  return label;
}

void ResetSheet::recolour() {
  // The skin comes after the sheet is built, and may change while it is open.
  const QColor quiet = readable(Skinned::secondaryText(this), this);
  for (QLabel* label : m_quieter) colour(label, quiet);
  colour(m_problem, readable(Skinned::caution(this), this));
  // A style sheet keeps the colours of the palette it was first given: it is made again.
  QColor tint = Skinned::caution(this);
  tint.setAlphaF(0.15);
  // HexArgb keeps the opacity in the text: 0.15 is 38 of 255, so the tint begins with #26. The
  // short #RRGGBB form would lose it and paint the background solid.
  m_warning->setStyleSheet(QStringLiteral("QLabel { color: %1; background: %2; border-radius: 8px; padding: 10px; }")
                               .arg(Skinned::primaryText(this).name(QColor::HexArgb), tint.name(QColor::HexArgb)));
}

bool ResetSheet::event(QEvent* event) {
  if (event->type() == Skinned::changeEventType()) recolour();
  return QDialog::event(event);
}

ResetSheet::ResetSheet(Parts parts, QWidget* parent) : Sheet(parent), m_parts(std::move(parts)) {
  setWindowTitle("Reset Tovik?");
  setAccessibleName("Reset Tovik?");
  setModal(true);
  setFixedWidth(470);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(18, 18, 18, 18);
  column->setSpacing(12);

  auto* titleRow = new QHBoxLayout;
  auto* icon = new QLabel(this);
  icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(20, 20));
  titleRow->addWidget(icon);
  titleRow->addWidget(text("Reset Tovik?", TextStyle::headline, this), 1);
  column->addLayout(titleRow);

  column->addWidget(text("This erases, from this computer:", TextStyle::callout, this));
  auto* list = new QVBoxLayout;
  list->setSpacing(5);
  for (const char* row :
       {"Your memory: every note, file, journal entry and conversation kept for every assistant, and the daily "
        "copies of it.",
        "Your memory key. Without it, no other copy of this memory can be opened.",
        "All chats and the files attached to them.", "Your assistants, settings, projects and connections.",
        "Every key the app holds: AI services, connected services, and your sign-in."}) {
    list->addWidget(text(QStringLiteral("•  ") + QString::fromUtf8(row), TextStyle::callout, this));
  }
  column->addLayout(list);
  column->addWidget(secondary("Downloaded voices stay. Nothing on your calendar, in your reminders or in your "
                              "projects is touched."));

  auto* warning = text("This cannot be undone. If there is anything in your memory you may want again, copy your "
                       "memory key first and keep a copy of the memory folder.",
                       TextStyle::callout, this);
  QFont bold = warning->font();
  bold.setBold(true);
  warning->setFont(bold);
  m_warning = warning;
  column->addWidget(warning);

  if (m_parts.memoryOpen) {
    m_copy = new QPushButton("Copy my memory key first", this);
    // In a dialog, Enter in a text field presses an auto-default button, and push buttons are that
    // by default. All three here turn it off, so that Enter after typing RESET does not press one.
    m_copy->setAutoDefault(false);
    connect(m_copy, &QPushButton::clicked, this, &ResetSheet::copyKey);
    auto* row = new QHBoxLayout;
    row->addWidget(m_copy);
    row->addStretch(1);
    column->addLayout(row);
  }
  // With no folder elsewhere there is no box, alsoMemory stays false and run is not asked to
  // delete one.
  if (m_parts.elsewhere) {
    m_memory = new QCheckBox("Also delete the memory folder", this);
    connect(m_memory, &QCheckBox::toggled, this, [this](bool on) { m_state.alsoMemory = on; });
    column->addWidget(m_memory);
    column->addWidget(secondary(QString::fromStdString(*m_parts.elsewhere) +
                                "\nLeft where it is unless ticked. In a folder that syncs, deleting it deletes "
                                "it on your other devices too."));
  }
  if (m_parts.signedIn) {
    m_account = new QCheckBox("Also delete my account", this);
    connect(m_account, &QCheckBox::toggled, this, [this](bool on) { m_state.alsoAccount = on; });
    column->addWidget(m_account);
    column->addWidget(secondary("Otherwise this computer is signed out and the account stays."));
  }

  auto* typing = new QHBoxLayout;
  typing->addWidget(text("Type RESET to go on:", TextStyle::callout, this));
  m_typed = new QLineEdit(this);
  m_typed->setAccessibleName("Type RESET to go on:");
  m_typed->setFixedWidth(110);
  connect(m_typed, &QLineEdit::textChanged, this, [this](const QString& typed) { setTyped(typed.toStdString()); });
  typing->addWidget(m_typed);
  typing->addStretch(1);
  column->addLayout(typing);

  m_problem = text({}, TextStyle::callout, this);
  // The sentence comes at run time; left to guess the format, a QLabel would render one that looks
  // like HTML.
  m_problem->setTextFormat(Qt::PlainText);
  m_problem->hide();
  column->addWidget(m_problem);

  auto* buttons = new QHBoxLayout;
  auto* cancel = new QPushButton("Cancel", this);
  cancel->setAutoDefault(false);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  buttons->addWidget(cancel);
  buttons->addStretch(1);
  m_progress = new QProgressBar(this);
  // Equal ends make the bar a busy sign, as the steps report words and no share of the work.
  m_progress->setRange(0, 0);
  m_progress->setFixedWidth(60);
  m_progress->setTextVisible(false);
  buttons->addWidget(m_progress);
  // On a line of its own: a step such as the keyring's is longer than the room beside the buttons.
  m_step = secondary({});
  // Added ahead of the button row, which joins the column last, so the step shows above the
  // buttons.
  column->addWidget(m_step);
  m_erase = new QPushButton("Erase everything and restart", this);
  m_erase->setAutoDefault(false);
  connect(m_erase, &QPushButton::clicked, this, &ResetSheet::erase);
  buttons->addWidget(m_erase);
  column->addLayout(buttons);
  // Both come last: they use the labels, the bar and the erase button without a null check. Only
  // m_copy may be missing, and refresh tests for it.
  recolour();
  refresh();
}

void ResetSheet::setTyped(const std::string& typed) {
  // Stored without trimming, so "RESET " leaves the button off. The field itself is not written
  // here.
  m_state.typed = typed;
  refresh();
}

void ResetSheet::copyKey() {
  if (!m_parts.confirmOwner || !m_parts.copyKey) return;
  QPointer<ResetSheet> self(this);
  m_parts.confirmOwner(keyReason, [self](OwnerAnswer answer) {
    if (!self) return;
    // A sentence means the check could not be made, and is shown. A plain refusal has none and
    // leaves the sheet as it was.
    if (const auto sentence = answer.sentence()) {
      self->m_state.problem = sentence;
      return self->refresh();
    }
    if (!answer.confirmed) return;
    if (!self->m_parts.copyKey()) return;
    self->m_state.copied = true;
    self->refresh();
  });
}

void ResetSheet::erase() {
  if (!m_state.canErase() || !m_parts.confirmOwner || !m_parts.run) return;
  // Set before the owner is asked, so canErase refuses a second call while the check is open; a
  // refusal or a failure sets it back.
  m_state.working = true;
  refresh();
  QPointer<ResetSheet> self(this);
  m_parts.confirmOwner(eraseReason, [self](OwnerAnswer answer) {
    if (!self) return;
    if (!answer.confirmed) {
      // A refusal says nothing; a check that could not be made says why.
      self->m_state.problem = answer.sentence();
      self->m_state.working = false;
      return self->refresh();
    }
    self->m_state.problem.reset();
    self->refresh();
    auto progress = [self](std::string step) {
      if (!self) return;
      self->m_state.step = std::move(step);
      self->refresh();
    };
    auto done = [self](std::optional<std::string> problem) {
      if (!self) return;
      self->m_state.problem = std::move(problem);
      // If the typed word still stands, this turns the erase button on again at the refresh below,
      // and the user can retry.
      self->m_state.working = false;
      self->m_state.step.clear();
      self->refresh();
    };
    // The choices are read here, after the owner's answer, so a box ticked during the check still
    // counts.
    self->m_parts.run(self->m_state.alsoAccount, self->m_state.alsoMemory, progress, done);
  });
}

void ResetSheet::refresh() {
  m_erase->setEnabled(m_state.canErase());
  m_progress->setVisible(m_state.working);
  const QString step = QString::fromStdString(m_state.working ? m_state.step : std::string());
  const QString problem = QString::fromStdString(m_state.problem.value_or(""));
  // Said as they come: neither takes the keyboard, and both change while the user waits.
  if (step != m_step->text() && !step.isEmpty()) Announcer::say(this, step);
  // Compared with what the label still shows, so this stands before the texts are set. Typing a
  // letter under an old problem runs refresh too, and does not say the problem again.
  if (problem != m_problem->text() && !problem.isEmpty()) Announcer::say(this, problem);
  m_step->setText(step);
  m_step->setVisible(!step.isEmpty());
  if (m_copy) m_copy->setText(m_state.copied ? "Memory key copied for 90 seconds" : "Copy my memory key first");
  m_problem->setText(QString::fromStdString(m_state.problem.value_or("")));
  m_problem->setVisible(m_state.problem.has_value());
  // Wrapped text needs its height for the sheet's fixed width, which a plain size hint misses.
  layout()->activate();
  // A hidden step or problem takes no room, so the sheet grows when one appears and shrinks when
  // it goes. The layout is activated first so that it counts what was just shown or hidden.
  setFixedHeight(layout()->totalHeightForWidth(width()));
}

}  // namespace tovik

#include "TovikKit/memory_views/KeySheets.h"

#include <QCheckBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "AssistantCore/Text.h"
#include "Intake/RecoveryCodeWords.h"
#include "MemoryDoor/KeyWords.h"
#include "TovikKit/memory_views/MemoryLook.h"

namespace tovik {

namespace {

QString q(std::string_view text) { return viewText(text); }
QFont monospaced(const QFont& base) { return monospacedFont(base); }

QHBoxLayout* titled(const QString& title, const char* symbol, QWidget* parent) {
  auto* row = new QHBoxLayout();
  row->setSpacing(6);
  row->addWidget(new SymbolView(symbol, Tone::primary, 16, parent));
  auto* label = new ToneLabel(title, TextStyle::headline, Tone::primary, parent);
  label->setWordWrap(false);
  row->addWidget(label);
  row->addStretch(1);
  return row;
}

// The code on a faint panel; not selectable: it is copied only to the clipboard that clears itself.
QLabel* codeBox(const QString& code, QWidget* parent, QVBoxLayout* into) {
  auto* panel = new RoundedPanel(Tone::primary, 0.07, 8, parent);
  auto* inside = new QHBoxLayout(panel);
  inside->setContentsMargins(10, 10, 10, 10);
  auto* label = new QLabel(code, panel);
  label->setFont(monospaced(Skinned::textFont(TextStyle::body, label->font())));
  label->setTextInteractionFlags(Qt::NoTextInteraction);
  label->setWordWrap(true);
  label->setAccessibleName("Recovery code");
  inside->addWidget(label, 1);
  into->addWidget(panel);
  return label;
}

void warning(QWidget* parent, QVBoxLayout* into) {
  auto* panel = new RoundedPanel(Tone::caution, 0.15, 8, parent);
  auto* inside = new QVBoxLayout(panel);
  inside->setContentsMargins(10, 10, 10, 10);
  auto* words = new ToneLabel(q(RecoveryCodeWords::warning), TextStyle::callout, Tone::primary, panel);
  words->setBold(true);
  inside->addWidget(words);
  into->addWidget(panel);
}

QPushButton* named(const QString& title, QWidget* parent) {
  auto* button = new QPushButton(title, parent);
  button->setAccessibleName(title);
  button->setAutoDefault(false);
  return button;
}

}  // namespace

// ---- FirstKeySheet ----

FirstKeySheet::FirstKeySheet(Inputs inputs, QWidget* parent) : QDialog(parent), m_inputs(std::move(inputs)) {
  setWindowTitle(q(KeyWords::title));
  setAccessibleName(q(KeyWords::title));
  setWindowModality(Qt::WindowModal);
  setFixedWidth(480);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(18, 18, 18, 18);
  column->setSpacing(12);
  column->addLayout(titled(q(KeyWords::title), "key.fill", this));
  column->addWidget(new ToneLabel(QString::fromStdString(m_inputs.words), TextStyle::callout, Tone::primary, this));
  codeBox(QString::fromStdString(m_inputs.code), this, column);
  column->addWidget(new ToneLabel(q(KeyWords::keep), TextStyle::callout, Tone::primary, this));
  warning(this, column);
  column->addWidget(new ToneLabel(q(KeyWords::checkPrompt), TextStyle::callout, Tone::primary, this));
  m_typed = new QLineEdit(this);
  m_typed->setPlaceholderText("Last four characters");
  m_typed->setAccessibleName("Last four characters");
  m_typed->setFont(monospaced(m_typed->font()));
  m_typed->setFixedWidth(180);
  column->addWidget(m_typed);

  auto* row = new QHBoxLayout();
  m_copy = named("Copy code", this);
  row->addWidget(m_copy);
  if (m_inputs.letTovikKeep) {
    auto* let = plainButton(q(KeyWords::letTovikKeep), TextStyle::body, this);
    let->setAutoDefault(false);
    connect(let, &QPushButton::clicked, this, [this] {
      m_answered = true;
      m_inputs.letTovikKeep();
    });
    row->addWidget(let);
  }
  row->addStretch(1);
  auto* notNow = named("Not now", this);
  m_done = named("Done", this);
  m_done->setDefault(true);
  m_done->setEnabled(false);
  row->addWidget(notNow);
  row->addWidget(m_done);
  column->addLayout(row);

  connect(m_typed, &QLineEdit::textChanged, this, [this](const QString& typed) {
    m_done->setEnabled(KeyWords::matchesLastFour(typed.toStdString(), m_inputs.code));
  });
  connect(m_typed, &QLineEdit::returnPressed, this, [this] {
    if (m_done->isEnabled()) m_done->click();
  });
  connect(m_copy, &QPushButton::clicked, this, [this] {
    if (m_inputs.copyBriefly) m_inputs.copyBriefly(m_inputs.code);
    m_copy->setText("Copied for 90 seconds");
    m_copy->setAccessibleName(m_copy->text());
  });
  connect(notNow, &QPushButton::clicked, this, [this] {
    m_answered = true;
    if (m_inputs.cancel) m_inputs.cancel();
  });
  connect(m_done, &QPushButton::clicked, this, [this] {
    if (!KeyWords::matchesLastFour(m_typed->text().toStdString(), m_inputs.code)) return;
    m_answered = true;
    if (m_inputs.saved) m_inputs.saved();
  });
}

void FirstKeySheet::done(int result) {
  // Closed some other way (Escape, the window's button): the presenter hears "Not now".
  const bool wasAnswered = m_answered;
  m_answered = true;
  m_typed->clear();
  QDialog::done(result);
  if (!wasAnswered && m_inputs.cancel) m_inputs.cancel();
}

// ---- TovikKeepsKeySheet ----

TovikKeepsKeySheet::TovikKeepsKeySheet(std::function<void()> confirm, std::function<void()> cancel, QWidget* parent)
    : QDialog(parent), m_confirm(std::move(confirm)), m_cancel(std::move(cancel)) {
  setWindowTitle(q(KeyWords::consentTitle));
  setAccessibleName(q(KeyWords::consentTitle));
  setWindowModality(Qt::WindowModal);
  setFixedWidth(460);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(18, 18, 18, 18);
  column->setSpacing(12);
  column->addWidget(new ToneLabel(q(KeyWords::consentTitle), TextStyle::headline, Tone::primary, this));
  column->addWidget(new ToneLabel(q(KeyWords::consentIntro), TextStyle::callout, Tone::primary, this));
  for (std::string_view point : KeyWords::consentPoints) {
    auto* line = new QHBoxLayout();
    line->setSpacing(8);
    line->addWidget(new SymbolView("exclamationmark.circle", Tone::caution, 14, this), 0, Qt::AlignTop);
    line->addWidget(new ToneLabel(q(point), TextStyle::callout, Tone::primary, this), 1);
    column->addLayout(line);
  }
  column->addWidget(new ToneLabel(q(KeyWords::consentInReturn), TextStyle::callout, Tone::primary, this));
  auto* row = new QHBoxLayout();
  row->addStretch(1);
  auto* let = named(q(KeyWords::letTovikKeepConfirm), this);
  auto* mine = named(q(KeyWords::keepItMyself), this);
  mine->setDefault(true);
  row->addWidget(let);
  row->addWidget(mine);
  column->addLayout(row);
  connect(let, &QPushButton::clicked, this, [this] {
    m_confirmed = true;
    accept();
  });
  connect(mine, &QPushButton::clicked, this, [this] { reject(); });
}

void TovikKeepsKeySheet::done(int result) {
  QDialog::done(result);
  // Any way out but "Let Tovik keep it" is declining.
  if (m_confirmed) {
    if (m_confirm) m_confirm();
  } else if (m_cancel) {
    m_cancel();
  }
  m_confirm = nullptr;
  m_cancel = nullptr;
}

// ---- RecoveryCodeSheet ----

RecoveryCodeSheet::RecoveryCodeSheet(RecoveryCodeState::Inputs inputs, QWidget* parent)
    : QDialog(parent), m_state(std::move(inputs)) {
  setWindowTitle(q(RecoveryCodeWords::title));
  setAccessibleName(q(RecoveryCodeWords::title));
  setWindowModality(Qt::WindowModal);
  setFixedWidth(460);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(18, 18, 18, 18);
  column->setSpacing(12);
  column->addLayout(titled(q(RecoveryCodeWords::title), "key.fill", this));
  if (m_state.inputs().justMoved) {
    auto* moved = new ToneLabel(q(RecoveryCodeWords::afterMoving), TextStyle::callout, Tone::primary, this);
    moved->setBold(true);
    column->addWidget(moved);
  }
  column->addWidget(new ToneLabel(q(RecoveryCodeWords::promise), TextStyle::callout, Tone::primary, this));

  auto* panel = new RoundedPanel(Tone::primary, 0.07, 8, this);
  auto* inside = new QHBoxLayout(panel);
  inside->setContentsMargins(10, 10, 10, 10);
  inside->setSpacing(10);
  m_code = new QLabel(panel);
  m_code->setFont(monospaced(Skinned::textFont(TextStyle::body, m_code->font())));
  m_code->setTextInteractionFlags(Qt::NoTextInteraction);
  m_code->setWordWrap(true);
  m_code->setAccessibleName("Recovery code");
  inside->addWidget(m_code, 1);
  m_show = named("Show", panel);
  inside->addWidget(m_show);
  column->addWidget(panel);
  m_coveredCaption = new ToneLabel(RecoveryCodeState::coveredCaption, TextStyle::caption, Tone::secondary, this);
  column->addWidget(m_coveredCaption);
  column->addWidget(new ToneLabel(q(RecoveryCodeWords::when), TextStyle::callout, Tone::primary, this));
  column->addWidget(new ToneLabel(q(RecoveryCodeWords::keep), TextStyle::callout, Tone::primary, this));
  warning(this, column);
  column->addWidget(new ToneLabel(q(RecoveryCodeWords::notABackup), TextStyle::caption, Tone::secondary, this));

  // "Check a key you saved earlier", closed at first.
  auto* disclosure = new QToolButton(this);
  disclosure->setText("Check a key you saved earlier");
  disclosure->setAccessibleName("Check a key you saved earlier");
  disclosure->setCheckable(true);
  disclosure->setArrowType(Qt::RightArrow);
  disclosure->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  disclosure->setAutoRaise(true);
  disclosure->setFont(Skinned::textFont(TextStyle::callout, disclosure->font()));
  column->addWidget(disclosure);
  auto* checking = new QWidget(this);
  auto* checkColumn = new QVBoxLayout(checking);
  checkColumn->setContentsMargins(0, 4, 0, 0);
  checkColumn->setSpacing(6);
  auto* checkRow = new QHBoxLayout();
  m_typed = new QLineEdit(checking);
  m_typed->setPlaceholderText("Type or paste the key you saved");
  m_typed->setAccessibleName("Type or paste the key you saved");
  m_typed->setFont(monospaced(Skinned::textFont(TextStyle::caption, m_typed->font())));
  m_check = named("Check", checking);
  checkRow->addWidget(m_typed, 1);
  checkRow->addWidget(m_check);
  checkColumn->addLayout(checkRow);
  auto* result = new QHBoxLayout();
  m_checkedSymbol = new SymbolView("checkmark.circle.fill", Tone::positive, 12, checking);
  m_checked = new ToneLabel("", TextStyle::caption, Tone::positive, checking);
  m_checked->setAccessibleName("Check result");
  result->addWidget(m_checkedSymbol);
  result->addWidget(m_checked, 1);
  checkColumn->addLayout(result);
  checking->setVisible(false);
  column->addWidget(checking);
  connect(disclosure, &QToolButton::toggled, this, [disclosure, checking](bool open) {
    disclosure->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
    checking->setVisible(open);
  });

  m_saved = new QCheckBox(q(RecoveryCodeWords::confirm), this);
  m_saved->setAccessibleName(q(RecoveryCodeWords::confirm));
  column->addWidget(m_saved);
  auto* row = new QHBoxLayout();
  m_copy = named("Copy key", this);
  m_done = named("Done", this);
  m_done->setDefault(true);
  row->addWidget(m_copy);
  row->addStretch(1);
  row->addWidget(m_done);
  column->addLayout(row);

  m_cover.setSingleShot(true);
  connect(&m_cover, &QTimer::timeout, this, [this] {
    m_state.cover();
    redraw();
  });
  connect(m_show, &QPushButton::clicked, this, [this] {
    m_state.toggleShown();
    restartCovering();
    redraw();
  });
  connect(m_typed, &QLineEdit::textChanged, this, [this](const QString& typed) {
    m_state.setTyped(typed.toStdString());
    redraw();
  });
  connect(m_check, &QPushButton::clicked, this, [this] {
    m_state.check();
    redraw();
  });
  connect(m_saved, &QCheckBox::toggled, this, [this](bool on) {
    m_state.setSaved(on);
    redraw();
  });
  connect(m_copy, &QPushButton::clicked, this, [this] {
    m_state.copy();
    redraw();
  });
  connect(m_done, &QPushButton::clicked, this, [this] {
    if (m_state.canFinish()) accept();
  });
  restartCovering();
  redraw();
}

void RecoveryCodeSheet::restartCovering() {
  m_cover.stop();
  if (m_state.shown()) m_cover.start(m_state.inputs().coveredAfter);
}

void RecoveryCodeSheet::redraw() {
  m_code->setText(QString::fromStdString(m_state.codeText()));
  m_show->setText(QString::fromStdString(m_state.showTitle()));
  m_show->setAccessibleName(m_show->text());
  m_coveredCaption->setVisible(m_state.shown());
  m_check->setEnabled(m_state.canCheck());
  const std::optional<bool> checked = m_state.checked();
  m_checked->setVisible(checked.has_value());
  m_checkedSymbol->setVisible(checked.has_value());
  if (checked) {
    m_checked->setText(*checked ? RecoveryCodeState::opens : RecoveryCodeState::doesNotOpen);
    m_checked->setTone(*checked ? Tone::positive : Tone::caution);
    m_checkedSymbol->setSymbol(*checked ? "checkmark.circle.fill" : "xmark.octagon.fill",
                               *checked ? Tone::positive : Tone::caution);
  }
  m_copy->setText(QString::fromStdString(m_state.copyTitle()));
  m_copy->setAccessibleName(m_copy->text());
  m_done->setEnabled(m_state.canFinish());
}

void RecoveryCodeSheet::reject() {
  // No way out but "Done": Escape does nothing until the key is confirmed saved.
  if (m_state.canFinish()) accept();
}

void RecoveryCodeSheet::done(int result) {
  m_cover.stop();
  m_typed->clear();
  const bool finishing = m_state.canFinish();
  QDialog::done(result);
  if (finishing) {
    m_state.finish();
  } else {
    m_state.closed();
  }
}

}  // namespace tovik

/*
 * Draws the recovery flow by rebuilding its whole page from YourMemoryState whenever that state or
 * the session's memory changes. Changes lead to scheduleRedraw(), which folds a burst of them into
 * one redraw() on the next turn of the event loop; that swaps the page, fits the height and opens
 * a dialog if the state asks for one. User actions travel the other way: a click calls the state,
 * and the state's onChange brings the next redraw. Text edits are written to the state without a
 * rebuild, so the field keeps its focus and cursor while the user types.
 */
#include "TovikKit/memory_views/YourMemoryView.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "MemoryDoor/KeyWords.h"
#include "TovikKit/memory_views/BriefClipboard.h"
#include "TovikKit/memory_views/KeySheets.h"
#include "TovikKit/memory_views/MemoryLook.h"
#include "TovikKit/session/Session.h"

namespace tovik {

namespace {

QString q(std::string_view text) { return viewText(text); }
QFont monospaced(const QFont& base) { return monospacedFont(base); }

// A wide choice button: symbol, heading and detail on a rounded fill.
class Choice : public QPushButton {
 public:
  // The button has no text of its own; its content is a layout of child widgets. The heading is
  // therefore set as the accessible name, or a screen reader would find a button without a name.
  Choice(const char* symbol, const QString& heading, const QString& detail, bool prominent, QWidget* parent)
      : QPushButton(parent), m_prominent(prominent) {
    setAccessibleName(heading);
    setFlat(true);
    setCursor(Qt::PointingHandCursor);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(12);
    row->addWidget(new SymbolView(symbol, prominent ? Tone::onAccent : Tone::accent, 22, this), 0, Qt::AlignTop);
    auto* column = new QVBoxLayout();
    column->setSpacing(2);
    auto* title = new ToneLabel(heading, TextStyle::headline, prominent ? Tone::onAccent : Tone::primary, this);
    auto* words = new ToneLabel(detail, TextStyle::callout, prominent ? Tone::onAccent : Tone::secondary, this);
    for (QLabel* label : {static_cast<QLabel*>(title), static_cast<QLabel*>(words)}) {
      // Lets clicks on the words fall through to the button beneath, so the labels do not take
      // mouse events meant for it.
      label->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    column->addWidget(title);
    column->addWidget(words);
    row->addLayout(column, 1);
    setMinimumHeight(row->sizeHint().height());
  }
  // QPushButton would compute its size from its own text and icon, which are empty here, so the
  // size comes from the layout.
  QSize sizeHint() const override { return layout()->sizeHint(); }

 protected:
  // Replaces the button's own painting entirely, so the focus ring has to be drawn here too. A
  // choice that is not prominent gets the text colour at 7 percent opacity.
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = m_prominent ? Skinned::accent(this) : Skinned::primaryText(this);
    if (!m_prominent) fill.setAlphaF(0.07);
    painter.setPen(hasFocus() ? QPen(Skinned::accent(this), 2) : Qt::NoPen);
    painter.setBrush(fill);
    // The focus pen is 2 wide and centred on the outline, so half of it lies outside. Pulling the
    // rectangle in by 1 on each side keeps the ring from being cut off at the widget's edge.
    painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 10, 10);
  }

 private:
  bool m_prominent;
};

// Shown while the owner, the keyring or the service is asked; the window stays answerable.
QProgressBar* busyBar(QWidget* parent) {
  auto* busy = new QProgressBar(parent);
  // A range from 0 to 0 makes Qt show a moving busy indicator instead of a share.
  busy->setRange(0, 0);
  busy->setMaximumWidth(60);
  busy->setAccessibleName("Working");
  return busy;
}

}  // namespace

// The order matters: the state is made first, then its callback and the layout, and redraw() comes
// last because it reads the state and adds to the layout.
YourMemoryView::YourMemoryView(Session& session, AccountMemory& account, BriefClipboard& clipboard,
                               std::function<void(bool)> done, YourMemoryState::OffMain offMain, QWidget* parent)
    : QWidget(parent) {
  setAccessibleName("Your memory");
  setFixedWidth(520);
  YourMemoryState::Hooks hooks;
  // Holds the clipboard by reference, which is why the clipboard must outlive this view.
  hooks.copyBriefly = [&clipboard](const std::string& text) { clipboard.copy(text); };
  hooks.offMain = std::move(offMain);
  m_state = std::make_unique<YourMemoryState>(session, account, std::move(done), hooks);
  m_state->onChange = [this] { scheduleRedraw(); };
  m_layout = new QVBoxLayout(this);
  m_layout->setContentsMargins(0, 0, 0, 0);
  connect(&session, &Session::memoryRevisionChanged, this, [this] { scheduleRedraw(); });
  redraw();
}

// Cuts the callback before members are torn down, so a late change in the state cannot reach a
// half-destroyed widget.
YourMemoryView::~YourMemoryView() { m_state->onChange = nullptr; }

// Forgets the typed text first and redraws afterwards, so the new page is filled from the emptied
// state and the old field goes away with its text.
void YourMemoryView::hideEvent(QHideEvent* event) {
  m_state->forgetTyped();
  QWidget::hideEvent(event);
  scheduleRedraw();
}

// Ten changes in one turn of the event loop give one redraw: the first sets the flag and starts
// the timer, the other nine return. The timer is bound to this widget, so nothing runs if the
// widget is destroyed first.
void YourMemoryView::scheduleRedraw() {
  if (m_redrawQueued) return;
  m_redrawQueued = true;
  QTimer::singleShot(0, this, [this] { redraw(); });
}

void YourMemoryView::redraw() {
  // Cleared before the page is built, so a change that arrives during the build queues another
  // redraw instead of being lost.
  m_redrawQueued = false;
  if (m_content) {
    // deleteLater() leaves the old page alive until control returns to the event loop. Hiding it
    // now takes it out of sight and out of the layout's height, so the two pages do not add up.
    m_content->hide();
    m_content->deleteLater();
  }
  m_content = page();
  m_layout->addWidget(m_content);
  fitHeight();
  // Once more after the page's own layout has run, when its wrapped lines know their fonts.
  QTimer::singleShot(0, this, [this] { fitHeight(); });

  YourMemoryState& s = *m_state;
  // The state's flag stays on until the user answers, and redraws can happen meanwhile. The
  // m_dialog test keeps them from opening a second dialog over the first.
  if (s.confirmingFresh() && !m_dialog) {
    m_dialog = askFirst(this, q(KeyWords::startFresh), q(KeyWords::startFreshWarning), q(KeyWords::startFreshConfirm),
                        QMessageBox::DestructiveRole, [this] { m_state->confirmFresh(); },
                        [this] { m_state->dismissFresh(); });
  }
  if (s.consenting() && !m_dialog) {
    auto* sheet = new TovikKeepsKeySheet([this] { m_state->consentAgreed(); }, [this] { m_state->consentDeclined(); },
                                         this);
    // Closing deletes the sheet, and the QPointer in m_dialog then turns null by itself, which
    // lets a later request open a new one.
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    m_dialog = sheet;
    // open() returns at once and the answer comes through the two callbacks, so polling and
    // redraws go on behind the sheet.
    sheet->open();
  }
}

void YourMemoryView::fitHeight() {
  // As tall as the wrapped lines need at the fixed width; a window's minimum ignores that.
  m_layout->activate();
  // A height of zero or less means the layout has no usable answer, and the height set before is
  // kept.
  const int height = m_layout->totalHeightForWidth(width());
  if (height > 0) setFixedHeight(height);
}

// Builds a fresh page from the state as it stands now. The widgets are children of the page, so
// deleting the page later removes them and their connections together. The problem line and "Not
// now" are added after the switch because they do not belong to a single page.
QWidget* YourMemoryView::page() {
  YourMemoryState& s = *m_state;
  auto* page = new QWidget(this);
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(24, 24, 24, 24);
  column->setSpacing(14);
  // This helper and the next two capture local variables by reference, so they may be used only
  // while page() runs. Handlers that live longer capture this or widget pointers by value.
  const auto title = [&](const QString& text, const char* symbol) {
    auto* row = new QHBoxLayout();
    row->addWidget(new SymbolView(symbol, Tone::primary, 22, page));
    auto* label = new ToneLabel(text, TextStyle::title3, Tone::primary, page);
    label->setBold(true);
    label->setAccessibleName(text);
    row->addWidget(label, 1);
    column->addLayout(row);
  };
  const auto words = [&](const QString& text, Tone tone = Tone::primary) {
    column->addWidget(new ToneLabel(text, TextStyle::callout, tone, page));
  };
  const auto button = [&](const QString& text, std::function<void()> act) {
    auto* b = new QPushButton(text, page);
    b->setAccessibleName(text);
    // The action waits for the next turn of the event loop, so it runs after the button has
    // finished handling its click. An action may end the flow, and the owner may then destroy this
    // view with the button in it.
    connect(b, &QPushButton::clicked, this, [this, act = std::move(act)] { QTimer::singleShot(0, this, act); });
    return b;
  };

  switch (s.page()) {
    case YourMemoryState::Page::choose: {
      title(q(KeyWords::welcomeBack), "key.fill");
      words(q(KeyWords::holdsMemory));
      auto* recover = new Choice("arrow.down.circle", q(KeyWords::recover), q(KeyWords::recoverDetail), true, page);
      connect(recover, &QPushButton::clicked, this, [this] { QTimer::singleShot(0, this, [this] { m_state->recover(); }); });
      auto* fresh = new Choice("sparkles", q(KeyWords::startFresh), q(KeyWords::startFreshDetail), false, page);
      connect(fresh, &QPushButton::clicked, this, [this] { QTimer::singleShot(0, this, [this] { m_state->startFresh(); }); });
      column->addWidget(recover);
      column->addWidget(fresh);
      break;
    }
    case YourMemoryState::Page::code: {
      title(q(KeyWords::recover), "key.fill");
      words(q(KeyWords::typeCode));
      auto* field = new QLineEdit(page);
      field->setPlaceholderText("Recovery code");
      field->setAccessibleName("Recovery code");
      field->setFont(monospaced(field->font()));
      // Puts back what was typed, since a rebuild makes a new, empty field. It is set before
      // textChanged is connected, so the refill is not reported as an edit.
      field->setText(QString::fromStdString(s.typed()));
      column->addWidget(field);
      auto* row = new QHBoxLayout();
      row->addStretch(1);
      auto* open = button("Open my memory", [this] { m_state->open(m_state->typed()); });
      open->setDefault(true);
      open->setEnabled(s.canOpen());
      row->addWidget(open);
      column->addLayout(row);
      // The handler keeps a pointer to the button, which is sound because field and button belong
      // to the same page. It updates the button directly, as setTyped() does not announce a change
      // and no redraw would do it.
      connect(field, &QLineEdit::textChanged, this, [this, open](const QString& text) {
        m_state->setTyped(text.toStdString());
        open->setEnabled(m_state->canOpen());
      });
      // Return submits also a blank field; the account refuses what does not parse.
      connect(field, &QLineEdit::returnPressed, this,
              [this] { QTimer::singleShot(0, this, [this] { m_state->open(m_state->typed()); }); });
      // Focus is asked for on the next turn of the event loop, after the page has been added to
      // the window. The timer is bound to the field, so it lapses if another redraw has already
      // removed that field.
      QTimer::singleShot(0, field, [field] { field->setFocus(); });
      break;
    }
    case YourMemoryState::Page::bringing: {
      using Phase = YourMemoryState::Phase;
      // Read once, so the words, the bar and its accessible name describe the same phase.
      const Phase phase = s.phase();
      title(q(KeyWords::bringingBack), "arrow.down.circle");
      // Says what is under way: a join adds this computer's notes, then the sync brings the
      // account's here and sends this computer's there.
      words(q(phase == Phase::joining   ? KeyWords::joiningDetail
              : phase == Phase::sending ? KeyWords::sendingDetail
                                        : KeyWords::bringingDetail),
            Tone::secondary);
      // Picks the share that fits the phase. It may be empty, and then the busy row below is shown
      // in place of a percentage.
      const std::optional<double> share = phase == Phase::sending ? s.sent() : s.fetched();
      if (phase != Phase::joining && share) {
        auto* bar = new QProgressBar(page);
        bar->setRange(0, 1000);
        // The bar counts in thousandths and drops the rest: a share of 0.4567 gives 456 of 1000.
        bar->setValue(static_cast<int>(*share * 1000));
        bar->setTextVisible(false);
        bar->setAccessibleName(phase == Phase::sending ? "Sent so far" : "Brought so far");
        column->addWidget(bar);
        auto* percent = new ToneLabel(QString::fromStdString(KeyWords::percent(*share)), TextStyle::title3,
                                      Tone::primary, page);
        percent->setBold(true);
        percent->setMonospaced(true);
        column->addWidget(percent);
      } else {
        auto* row = new QHBoxLayout();
        row->setSpacing(10);
        auto* busy = new QProgressBar(page);
        busy->setRange(0, 0);
        busy->setMaximumWidth(60);
        row->addWidget(busy);
        // The memory is closed while a join works: no count of it then.
        if (phase != Phase::joining) {
          row->addWidget(new ToneLabel(QString::fromStdString(KeyWords::arrived(s.arrived())), TextStyle::body,
                                       Tone::secondary, page),
                         1);
        } else {
          row->addStretch(1);
        }
        column->addLayout(row);
      }
      break;
    }
    case YourMemoryState::Page::newMemory: {
      title(q(KeyWords::newMemoryTitle), "key.fill");
      // The code is absent until reveal() delivers it. If the account answers without one, this
      // first form simply comes back with its button enabled again.
      if (!s.code()) {
        words(q(KeyWords::beforeSync));
        auto* row = new QHBoxLayout();
        row->setSpacing(10);
        auto* show = button("Show my recovery code\u2026", [this] { m_state->reveal(); });
        makeProminent(show);
        // Matches the guard in reveal(), which ignores a call while a request is running.
        show->setEnabled(!s.working());
        row->addWidget(show);
        if (s.working()) row->addWidget(busyBar(page));
        row->addStretch(1);
        column->addLayout(row);
        break;
      }
      words(q(KeyWords::promise));
      auto* panel = new RoundedPanel(Tone::primary, 0.07, 8, page);
      auto* inside = new QHBoxLayout(panel);
      inside->setContentsMargins(10, 10, 10, 10);
      auto* code = new QLabel(QString::fromStdString(*s.code()), panel);
      code->setFont(monospaced(Skinned::textFont(TextStyle::body, code->font())));
      code->setWordWrap(true);
      // Copied only through "Copy code", whose clipboard clears itself.
      code->setTextInteractionFlags(Qt::NoTextInteraction);
      // Read as what it says: the name is the code itself.
      code->setAccessibleDescription("Recovery code");
      inside->addWidget(code, 1);
      column->addWidget(panel);
      words(q(KeyWords::keep));
      words(q(KeyWords::checkPrompt));
      auto* lastFour = new QLineEdit(page);
      lastFour->setPlaceholderText("Last four characters");
      lastFour->setAccessibleName("Last four characters");
      lastFour->setFont(monospaced(lastFour->font()));
      lastFour->setFixedWidth(180);
      // Restores the typed characters after a rebuild, for example when the consent sheet was
      // opened and declined in between.
      lastFour->setText(QString::fromStdString(s.lastFour()));
      column->addWidget(lastFour);
      auto* row = new QHBoxLayout();
      row->addWidget(button("Copy code", [this] { m_state->copyCode(); }));
      auto* let = plainButton(q(KeyWords::letTovikKeep), TextStyle::body, page);
      connect(let, &QPushButton::clicked, this, [this] { QTimer::singleShot(0, this, [this] { m_state->letTovikKeep(); }); });
      row->addWidget(let);
      row->addStretch(1);
      if (s.working()) row->addWidget(busyBar(page));
      auto* doneButton = button("Done", [this] { m_state->saved(); });
      doneButton->setDefault(true);
      // The same two conditions that saved() tests before it acts. They are repeated in the edit
      // handler below, because typing does not rebuild the page.
      doneButton->setEnabled(s.canFinish() && !s.working());
      row->addWidget(doneButton);
      column->addLayout(row);
      connect(lastFour, &QLineEdit::textChanged, this, [this, doneButton](const QString& text) {
        m_state->setLastFour(text.toStdString());
        doneButton->setEnabled(m_state->canFinish() && !m_state->working());
      });
      break;
    }
  }

  // Shown on whichever page is current: a refused code lands on the code page, while a stopped
  // bring-back leaves its sentence on the bringing page.
  if (s.problem()) {
    auto* line = new QHBoxLayout();
    line->addWidget(new SymbolView("exclamationmark.triangle", Tone::caution, 14, page), 0, Qt::AlignTop);
    auto* sentence = new ToneLabel(QString::fromStdString(*s.problem()), TextStyle::callout, Tone::caution, page);
    // Read as what it says: the name is the sentence itself.
    sentence->setAccessibleDescription("Problem");
    line->addWidget(sentence, 1);
    column->addLayout(line);
  }
  // On the bringing page this appears only together with a problem, so a bring-back that has
  // stopped still leaves the user a way out.
  if (s.offersNotNow()) {
    auto* row = new QHBoxLayout();
    row->addStretch(1);
    auto* notNow = plainButton(q(KeyWords::notNow), TextStyle::body, page);
    connect(notNow, &QPushButton::clicked, this, [this] { QTimer::singleShot(0, this, [this] { m_state->notNow(); }); });
    row->addWidget(notNow);
    column->addLayout(row);
  }
  return page;
}

}  // namespace tovik

/*
 * Builds the memory settings pane out of plain widgets from what MemorySectionsState reports, and
 * puts up the sheet or alert that state asks for. Signals of the session, callbacks of the
 * account's cloud and the state's own onChange all lead to scheduleRedraw(), which queues one
 * redraw(); that throws away the old content, builds the sections for the current layout and ends
 * in present(). Controls and sheets hold no flow data themselves: they call back into the state,
 * whose change brings the next redraw. Clicks are put off by one turn of the event loop, as a
 * redraw replaces the widget that was clicked.
 */
#include "TovikKit/memory_views/MemorySections.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "Intake/RecoveryCodeWords.h"
#include "MemoryDoor/KeyWords.h"
#include "TovikKit/memory_views/BriefClipboard.h"
#include "TovikKit/memory_views/KeySheets.h"
#include "TovikKit/memory_views/MemoryLook.h"
#include "TovikKit/session/Session.h"

namespace tovik {

namespace {

QString q(std::string_view text) { return viewText(text); }

// present() compares these with m_sheetKind, an int that starts at 0, so kNone has to stay first.
enum SheetKind { kNone, kFirst, kForget, kShown, kConsent, kConsentFirst, kForgetAlert };

QWidget* warningLine(const QString& text, QWidget* parent) {
  auto* line = new QWidget(parent);
  auto* row = new QHBoxLayout(line);
  row->setContentsMargins(0, 0, 0, 0);
  row->addWidget(new SymbolView("exclamationmark.triangle", Tone::caution, 14, line), 0, Qt::AlignTop);
  auto* words = new ToneLabel(text, TextStyle::body, Tone::caution, line);
  // Read as what it says: the name is the sentence itself.
  words->setAccessibleDescription("Problem");
  row->addWidget(words, 1);
  return line;
}

// Asks where to keep the memory; a new folder may be made here.
std::optional<std::filesystem::path> keepingFolderPanel(QWidget* parent) {
  // The panel hangs on the pane itself and not on the rebuilt content, so a redraw while it is
  // open does not delete it.
  QFileDialog dialog(parent);
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setOption(QFileDialog::ShowDirsOnly, true);
  dialog.setLabelText(QFileDialog::Accept, "Keep Here");
  dialog.setWindowTitle("Keep your memory in a folder");
  // exec() runs its own event loop, so queued redraws can happen before it returns. A cancelled
  // panel and an empty selection both give nullopt.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return std::filesystem::path(dialog.selectedFiles().front().toStdString());
}

}  // namespace

MemorySections::MemorySections(Session& session, AccountMemory& account, BriefClipboard& clipboard,
                               std::function<void()> openYourMemory, QWidget* parent)
    : QWidget(parent), m_session(session), m_account(account), m_clipboard(clipboard) {
  setAccessibleName("Memory settings");
  // The state has to exist before anything below, since redraw() reads it without a null check.
  m_state = std::make_unique<MemorySectionsState>(session, account, std::move(openYourMemory));
  // The state makes no widgets of its own; it gets the folder panel through this hook when it
  // starts a move.
  m_state->folderPanel = [this] { return keepingFolderPanel(this); };
  m_state->onChange = [this] { scheduleRedraw(); };
  m_layout = new QVBoxLayout(this);
  m_layout->setContentsMargins(0, 0, 0, 0);
  connect(&session, &Session::memoryRevisionChanged, this, [this] { scheduleRedraw(); });
  connect(&session, &Session::settingsChanged, this, [this] { scheduleRedraw(); });
  connect(&session, &Session::accountMemoryChanged, this, [this] { scheduleRedraw(); });
  connect(&session, &Session::accountSet, this, [this] { scheduleRedraw(); });
  // Follow the sync front as it comes and goes, and its state as it moves.
  QPointer<MemorySections> self(this);
  // These callbacks are stored in the account and its cloud, which outlive this widget. They
  // therefore hold a QPointer, which turns null when the widget goes, and not a bare this.
  const auto followCloud = [self] {
    if (!self) return;
    if (const auto& cloud = self->m_account.memoryCloud()) {
      // The capture copies the earlier handler before the assignment replaces it, so whoever
      // listened before is still called, and called first.
      cloud->onChange = [self, before = cloud->onChange] {
        if (before) before();
        if (self) self->scheduleRedraw();
      };
    }
    self->scheduleRedraw();
  };
  // The earlier handler runs first here too; then followCloud hooks into the cloud the account has
  // at that moment, if there is one.
  m_account.onCloudChange = [followCloud, before = m_account.onCloudChange] {
    if (before) before();
    followCloud();
  };
  // Takes up a cloud that already exists, as onCloudChange may not run for it. The redraw() after
  // it fills the pane at once, without waiting for the queued one.
  followCloud();
  redraw();
}

// m_state is destroyed only after this body, so its callback is cut here to keep a late change
// from queuing a redraw on a half-destroyed widget.
MemorySections::~MemorySections() { m_state->onChange = nullptr; }

// Joins a burst of changes into one redraw: if settingsChanged and accountSet arrive in the same
// turn of the event loop, the first queues the timer and the second returns at the flag. With this
// as its context, the timer is dropped if the widget is destroyed first.
void MemorySections::scheduleRedraw() {
  if (m_redrawQueued) return;
  m_redrawQueued = true;
  QTimer::singleShot(0, this, [this] { redraw(); });
}

// Appends a titled panel, with an optional footer below it, to m_content, and points *rows at the
// panel's layout for the caller to fill. The returned widget serves as first parent for the rows;
// adding them to the layout moves them under the panel. m_content must already have its layout.
QWidget* MemorySections::section(const QString& title, const QString& footer, QVBoxLayout** rows) {
  auto* outer = new QWidget(m_content);
  auto* column = new QVBoxLayout(outer);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);
  auto* heading = new ToneLabel(title, TextStyle::headline, Tone::primary, outer);
  heading->setAccessibleName(title);
  column->addWidget(heading);
  // The skin's radius is capped at 8: a skin with 12 gives 8, one with 4 keeps 4.
  auto* panel = new RoundedPanel(Tone::primary, 0.05, std::min(Skinned::of(this).radius, 8.0), outer);
  *rows = new QVBoxLayout(panel);
  (*rows)->setContentsMargins(12, 12, 12, 12);
  (*rows)->setSpacing(10);
  column->addWidget(panel);
  if (!footer.isEmpty()) column->addWidget(new ToneLabel(footer, TextStyle::caption, Tone::secondary, outer));
  m_content->layout()->addWidget(outer);
  return outer;
}

void MemorySections::redraw() {
  // Lowered before building, so that a change arriving during the build queues a new redraw and is
  // not lost.
  m_redrawQueued = false;
  if (m_content) {
    // Hidden at once so old and new content never show together, but deleted later, since an event
    // of one of its children may still be on the stack.
    m_content->hide();
    m_content->deleteLater();
  }
  m_content = new QWidget(this);
  auto* column = new QVBoxLayout(m_content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(18);
  m_layout->addWidget(m_content);
  MemorySectionsState& s = *m_state;
  // Points at the section being filled. problemLine and showCode below capture it by reference, so
  // they add to whichever section() was called last and must not run before the first one.
  QVBoxLayout* rows = nullptr;

  const auto button = [this](const QString& title, QWidget* parent, std::function<void()> act) {
    auto* b = new QPushButton(title, parent);
    b->setAccessibleName(title);
    // The action runs after the click has been fully handled. It may open a dialog with its own
    // event loop, in which a redraw can delete this button. The action is copied into the timer,
    // so it does not depend on the button staying alive.
    connect(b, &QPushButton::clicked, this, [this, act = std::move(act)] { QTimer::singleShot(0, this, act); });
    return b;
  };
  // Shows the problem left by the last key flow; the folder's and the account's problems have
  // lines of their own.
  const auto problemLine = [&](QWidget* parent) {
    if (s.problem()) rows->addWidget(warningLine(QString::fromStdString(*s.problem()), parent));
  };
  // "Show recovery code…", waiting while a key flow reads the keyring or asks the service.
  const auto showCode = [&](QWidget* parent) {
    auto* line = new QHBoxLayout();
    line->setSpacing(8);
    QPushButton* show = button("Show recovery code\u2026", parent, [this] { m_state->showRecoveryCode(); });
    // The state also ignores a second request while working; disabling the button makes that
    // visible.
    show->setEnabled(!s.working());
    line->addWidget(show);
    if (s.working()) {
      auto* busy = new QProgressBar(parent);
      // A range from 0 to 0 makes QProgressBar show an endless busy bar, as there is no measure of
      // how far the flow is.
      busy->setRange(0, 0);
      busy->setMaximumWidth(60);
      busy->setAccessibleName("Working");
      line->addWidget(busy);
    }
    line->addStretch(1);
    rows->addLayout(line);
  };

  switch (s.layout()) {
    case MemorySectionsState::Layout::notOpen: {
      QWidget* memory = section("Memory", "", &rows);
      // Joining is tested before bringing back, so while the memory is joining no button is
      // offered, even if canBringBack() is true as well.
      if (s.joining()) {
        rows->addWidget(new ToneLabel(q(KeyWords::joiningDetail), TextStyle::body, Tone::primary, memory));
      } else if (s.canBringBack()) {
        rows->addWidget(new ToneLabel("Your memory is not on this computer any more. It is still in your Tovik account.",
                                      TextStyle::body, Tone::primary, memory));
        auto* back = button("Bring it back from my Tovik account", memory, [this] { m_state->bringBack(); });
        makeProminent(back);
        rows->addWidget(back, 0, Qt::AlignLeft);
        rows->addWidget(new ToneLabel("The Memory window has the other ways back: a copy on this computer, or another "
                                      "folder.",
                                      TextStyle::caption, Tone::secondary, memory));
      } else {
        rows->addWidget(new ToneLabel("The memory is not open. Open the Memory window to see why and put it right.",
                                      TextStyle::body, Tone::secondary, memory));
      }
      break;
    }
    case MemorySectionsState::Layout::nothing: {
      // Without an account the code is still what opens this memory on another computer
      // (the folder below may be one it sees).
      QWidget* key = section("Key", "", &rows);
      showCode(key);
      break;
    }
    case MemorySectionsState::Layout::waiting: {
      QWidget* sync = section("Sync", "", &rows);
      rows->addWidget(new ToneLabel(q(KeyWords::waitsInSettings), TextStyle::body, Tone::primary, sync));
      rows->addWidget(button(q(KeyWords::recoverOrStartNew), sync, [this] { m_state->recoverOrStartNew(); }), 0,
                      Qt::AlignLeft);
      // This layout has no Key section, so a key flow's problem is shown under Sync.
      problemLine(sync);
      break;
    }
    case MemorySectionsState::Layout::syncAndKey: {
      QWidget* sync = section("Sync",
                              "Your memory is kept in your Tovik account, locked. Sign in on your phone or another "
                              "computer and open it there with your recovery code, or with only a sign-in if you let "
                              "Tovik keep your key.",
                              &rows);
      auto* toggle = new QCheckBox("Sync my memory through my Tovik account", sync);
      toggle->setAccessibleName("Sync my memory through my Tovik account");
      toggle->setChecked(s.syncOn());
      // Turning it on may first ask for the key: once at a time.
      toggle->setEnabled(!s.working());
      // clicked comes from the user only, while setChecked() does not emit it, so building the
      // pane never changes the setting. If the state holds the change back for a key choice, the
      // redraw that follows sets the box from syncOn() again.
      connect(toggle, &QCheckBox::clicked, this, [this](bool on) {
        QTimer::singleShot(0, this, [this, on] { m_state->setSyncOn(on); });
      });
      rows->addWidget(toggle);
      if (const auto problem = s.accountProblem()) rows->addWidget(warningLine(QString::fromStdString(*problem), sync));
      // Without a cloud there is no status, and the whole line with its button is left out.
      if (const auto status = s.syncStatus()) {
        auto* line = new QHBoxLayout();
        line->setSpacing(6);
        if (status->busy) {
          auto* busy = new QProgressBar(sync);
          busy->setRange(0, 0);
          busy->setMaximumWidth(60);
          busy->setAccessibleName("Syncing");
          line->addWidget(busy);
        }
        auto* words = new ToneLabel(QString::fromStdString(status->words), TextStyle::body, Tone::secondary, sync);
        // Read as what it says: the name is the words themselves.
        words->setAccessibleDescription("Sync status");
        line->addWidget(words, 1);
        auto* act = button(QString::fromStdString(status->buttonTitle), sync, [this] { m_state->syncAction(); });
        act->setEnabled(status->buttonEnabled);
        line->addWidget(act);
        rows->addLayout(line);
      }

      // From here rows belongs to Key, so all Sync rows must have been added above.
      QWidget* key = section("Key", QString::fromStdString(s.keyFooter()), &rows);
      auto* keeps = new QCheckBox(q(KeyWords::settingTitle), key);
      keeps->setAccessibleName(q(KeyWords::settingTitle));
      // tovikKeeps() can be empty when the answer is not known; compared with true, that shows as
      // unticked.
      keeps->setChecked(s.tovikKeeps() == true);
      keeps->setEnabled(s.keyToggleEnabled());
      // Capturing the box itself is sound because the handler runs only on its own click. The
      // wanted value travels in on, as the box is set back before the timer fires.
      connect(keeps, &QCheckBox::clicked, this, [this, keeps](bool on) {
        // The toggle follows the session; the flow decides.
        keeps->setChecked(m_state->tovikKeeps() == true);
        QTimer::singleShot(0, this, [this, on] { m_state->setTovikKeeps(on); });
      });
      rows->addWidget(keeps);
      if (s.showsMayHaveBeenCopied()) {
        rows->addWidget(new ToneLabel(q(KeyWords::mayHaveBeenCopied), TextStyle::caption, Tone::secondary, key));
      }
      showCode(key);
      problemLine(key);
      break;
    }
  }
  // Only these two layouts offer the move: in notOpen there is no open memory, and in waiting the
  // key question comes first.
  if (s.layout() == MemorySectionsState::Layout::nothing || s.layout() == MemorySectionsState::Layout::syncAndKey) {
    QWidget* place = section("Folder",
                             "To keep your memory in a folder that another computer of yours also sees, choose an "
                             "empty folder there: the memory is copied into it and used from there. The folder it is "
                             "in now stays as it is.",
                             &rows);
    auto* path = new ToneLabel(QString::fromStdString(s.folder()), TextStyle::body, Tone::secondary, place);
    // QLabel guesses the format by default and could read a path with angle brackets as rich text.
    path->setTextFormat(Qt::PlainText);
    path->setAccessibleName("Memory folder");
    // The accessible name is a fixed label here, so the path itself has to be given as the
    // description.
    path->setAccessibleDescription(QString::fromStdString(s.folder()));
    rows->addWidget(path);
    QPushButton* move = button(s.moving() ? QStringLiteral("Copying\u2026") : QStringLiteral("Keep It in Another Folder\u2026"),
                               place, [this] { m_state->keepElsewhere(); });
    // The copy runs off the main thread; one at a time.
    move->setEnabled(!s.moving());
    rows->addWidget(move, 0, Qt::AlignLeft);
    if (const auto& problem = s.folderProblem()) rows->addWidget(warningLine(QString::fromStdString(*problem), place));
  }
  column->addStretch(1);
  // Comes last, so sheets are brought in line with the same state the content was just built from.
  present();
}

// Brings the one open sheet in line with the state's flags. If several are raised, the first in
// this order wins and the others wait for a later redraw.
void MemorySections::present() {
  MemorySectionsState& s = *m_state;
  const int wanted = s.firstCode()        ? kFirst
                     : s.forgetCode()     ? kForget
                     : s.shownCode()      ? kShown
                     : s.consenting()     ? kConsent
                     : s.consentingFirst() ? kConsentFirst
                     : s.forgetting()     ? kForgetAlert
                                          : kNone;
  // Leaves a sheet alone while its flag stays up, so redraws do not reset what was typed in it. If
  // the flag is up but the dialog is gone, m_sheet is null and a new one is made.
  if (wanted == m_sheetKind && (m_sheet || wanted == kNone)) return;
  // One step can lead straight to another: after firstLetTovikKeep() the wanted kind goes from
  // kFirst to kConsentFirst, so the first sheet is taken down here and the consent sheet opened
  // below.
  if (m_sheet) {
    QDialog* old = m_sheet;
    m_sheet = nullptr;
    old->hide();
    old->deleteLater();
  }
  m_sheetKind = wanted;
  const auto copy = [clipboard = &m_clipboard](const std::string& text) { clipboard->copy(text); };
  QDialog* sheet = nullptr;
  switch (wanted) {
    case kNone: return;
    case kFirst:
      sheet = new FirstKeySheet({*s.firstCode(), std::string(KeyWords::promise), [this] { m_state->firstSaved(); },
                                 [this] { m_state->firstLetTovikKeep(); }, [this] { m_state->firstCancelled(); }, copy},
                                this);
      break;
    case kForget:
      // The null callback is the place of the "let Tovik keep it" choice, which makes no sense
      // while its key is being forgotten.
      sheet = new FirstKeySheet({*s.forgetCode(), std::string(KeyWords::promiseForgetting),
                                 [this] { m_state->forgetSaved(); }, nullptr, [this] { m_state->forgetCancelled(); },
                                 copy},
                                this);
      break;
    case kShown: {
      RecoveryCodeState::Inputs inputs;
      inputs.code = *s.shownCode();
      inputs.justMoved = s.shownAfterMove();
      // Passes the typed code on to the state, which answers through the callback, possibly later,
      // and not at all once the state is gone.
      inputs.check = [this](const std::string& typed, std::function<void(bool)> answer) {
        m_state->opensMemory(typed, std::move(answer));
      };
      // Turns seconds into whole milliseconds. The product is taken before the cast, so 1.5 would
      // give 1500 and not 1000.
      inputs.coveredAfter = std::chrono::milliseconds(static_cast<int64_t>(RecoveryCodeWords::coveredAfter * 1000));
      inputs.startsUncovered = true;
      inputs.close = [this] { m_state->shownClosed(); };
      inputs.copyBriefly = copy;
      sheet = new RecoveryCodeSheet(std::move(inputs), this);
      break;
    }
    case kConsent:
      sheet = new TovikKeepsKeySheet([this] { m_state->consentConfirmed(); }, [this] { m_state->consentCancelled(); },
                                     this);
      break;
    case kConsentFirst:
      sheet = new TovikKeepsKeySheet([this] { m_state->consentFirstConfirmed(); },
                                     [this] { m_state->consentFirstCancelled(); }, this);
      break;
    case kForgetAlert: {
      // askFirst opens it and deletes it when it closes.
      m_sheet = askFirst(this, q(KeyWords::forgetTitle), q(KeyWords::forgetAsk), "Show my recovery code",
                         QMessageBox::AcceptRole, [this] { m_state->forgetShowCode(); },
                         [this] { m_state->forgetDismissed(); });
      return;
    }
  }
  // Stored before opening, so sheet() already returns it when it appears. open() does not block as
  // exec() would; the choice comes back through the callbacks above.
  m_sheet = sheet;
  sheet->open();
}

}  // namespace tovik

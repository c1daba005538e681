/*
 * Draws one card for each easy back end and keeps the cards in step with a QuickAIPicker, which
 * holds the choice and the state. Control goes one way: a click, a typed key, a copied key or a
 * server's answer is handed to the picker, and refresh() then writes the picker's state into the
 * widgets. A 200 ms timer catches changes made to the picker from elsewhere. look() asks whether
 * the chosen back end is ready. download() works on its own thread and sends its results back to
 * the main thread through an object owned by the Session.
 */
#include "TovikKit/setup/QuickAIPickerView.h"

#include <chrono>
#include <mutex>
#include <utility>

#include <QAccessible>
#include <QAccessibleWidget>
#include <QClipboard>
#include <QPainter>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QTimer>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include "AssistantCore/Text.h"
#include "TovikKit/sections/KeyClipboardWatch.h"
#include "TovikKit/setup/OllamaPull.h"
#include "TovikKit/setup/SetupParts.h"
#include "TovikKit/looks/AccessibleToggles.h"
#include "TovikKit/looks/Announcer.h"
#include "TovikKit/looks/PlainText.h"
#include "TovikKit/looks/Typing.h"

namespace tovik {

using namespace SetupParts;

namespace {

// Takes the length from the view, because a string_view need not end in a null character.
QString q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

struct Words {
  const char* title;
  const char* badge;
  // A std::string, unlike its neighbours, because the local card's text is put together at run
  // time with the model's size.
  std::string summary;
};

Words wordsFor(QuickAI ai) {
  switch (ai) {
    case QuickAI::gemini:
      return {"Gemini", "FREE KEY",
              "A free key from Google, made in a minute. On the free plan Google may use what you send to improve its "
              "products, so it suits things that are not private."};
    case QuickAI::claude:
      return {"Claude", "PAY AS YOU GO",
              "A key from Anthropic. You pay Anthropic for what you use, and what you send is not used to train its "
              "models."};
    case QuickAI::local:
      return {"On this computer", "FREE \u00B7 PRIVATE",
              "Runs on this computer with the free Ollama app. Nothing you ask leaves the computer. Needs " +
                  std::string(QuickAIPicker::localModelSize) + " of space; slower on older computers."};
  }
  return {};
}

QProgressBar* spinner(QWidget* parent) {
  auto* busy = new QProgressBar(parent);
  // An empty range makes QProgressBar show a moving busy pattern instead of an amount.
  busy->setRange(0, 0);
  busy->setFixedSize(40, 8);
  busy->setTextVisible(false);
  busy->setAccessibleName("Working");
  return busy;
}

QWidget* waitingRow(QWidget* parent, const QString& words) {
  auto* row = new QWidget(parent);
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(6);
  line->addWidget(spinner(row));
  line->addWidget(label(words, TextStyle::caption, row, true), 1);
  return row;
}

// The round mark of a choice, filled when its card is chosen.
class ChoiceMark final : public QWidget {
 public:
  // The card is both the parent and the source of the checked state. The mark keeps no copy of it,
  // so it has to be repainted when the card's state changes; refresh() does that.
  explicit ChoiceMark(QAbstractButton* card) : QWidget(card), m_card(card) { setFixedSize(22, 22); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool chosen = m_card->isChecked();
    const QColor ink = chosen ? Skinned::accent(this) : Skinned::secondaryText(this);
    // The ring covers 3 to 19 of the 22-pixel square both ways, which leaves room for the 1.5-wide
    // pen.
    const QRectF ring = QRectF(0, 0, 16, 16).translated(3, 3);
    p.setPen(QPen(ink, 1.5));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(ring);
    if (chosen) {
      p.setPen(Qt::NoPen);
      p.setBrush(ink);
      // Moving each side in by 4 turns the 16-pixel ring into a dot 8 pixels wide with the same
      // centre.
      p.drawEllipse(ring.adjusted(4, 4, -4, -4));
    }
  }

 private:
  QAbstractButton* m_card;
};

// The three cards are one group of choices to a screen reader.
QAccessibleInterface* pickerAccessible(const QString& className, QObject* object) {
  // Qt offers each installed factory the class name of an object and then those of its base
  // classes. The null answer for other names lets it go on to the next factory.
  if (className == QLatin1String("tovik::QuickAIPickerView") && object && object->isWidgetType()) {
    return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Grouping);
  }
  return nullptr;
}

void colour(QLabel* label, const QColor& colour) {
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, colour);
  label->setPalette(palette);
}

}  // namespace

// The widgets of one card. Qt's parents own them; the struct only points at them. The key fields
// are set for Gemini and Claude and the download fields for the local card, so the rest stay null,
// and refresh() tells the two kinds apart by keySteps.
struct QuickAIPickerView::Card {
  QuickAI ai;
  QWidget* plate = nullptr;
  SetupCard* header = nullptr;
  QWidget* mark = nullptr;
  QWidget* details = nullptr;
  QLabel* ready = nullptr;
  QWidget* keySteps = nullptr;
  QWidget* watchingRow = nullptr;
  QLineEdit* key = nullptr;
  QPushButton* use = nullptr;
  QWidget* downloading = nullptr;
  QProgressBar* amount = nullptr;
  // Takes the place of `amount` while a download has not yet told how far it is.
  QProgressBar* open = nullptr;
  QWidget* notRunning = nullptr;
  QWidget* trouble = nullptr;
  QLabel* troubleWords = nullptr;
  QPushButton* tryAgain = nullptr;
  QPushButton* pull = nullptr;
  QWidget* looking = nullptr;
  QLabel* problem = nullptr;
};

// Builds every widget once, for every state; later changes only show, hide and fill them.
// `onReady` goes to the picker, which does the calling.
QuickAIPickerView::QuickAIPickerView(Session& session, QWidget* parent, std::function<void(bool)> onReady)
    : QWidget(parent), m_session(session), m_picker(std::make_unique<QuickAIPicker>(session, std::move(onReady))) {
  openPage = [](const std::string& url) { QDesktopServices::openUrl(QUrl(QString::fromStdString(url))); };
  // A static local is initialised once, so the factory is installed a single time however many
  // views are made.
  static const bool grouped = (QAccessible::installFactory(pickerAccessible), true);
  (void)grouped;
  setAccessibleName("AI: the easy way");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);

  for (QuickAI ai : QuickAIs::allCases()) {
    // Kept behind a pointer so that `c` stays valid when the card is moved into m_cards at the end
    // of the loop.
    auto card = std::make_unique<Card>();
    Card& c = *card;
    c.ai = ai;
    const Words words = wordsFor(ai);
    // The plate with its header button; the details sit inside the plate, under the header.
    c.header = new SetupCard(q(words.title), this, 0.7, 0.35, false);
    // refresh() sets the checked state of each card from the picker. Qt refuses to uncheck the
    // checked button of an auto-exclusive group directly, so the group behaviour is left out.
    c.header->setAutoExclusive(false);
    // Read as one of the three choices, chosen or not; the drawn mark only shows it.
    AccessibleToggles::markAsChoice(c.header);
    c.header->setToolTip(PlainText::tip(q(words.summary)));
    c.header->content()->setContentsMargins(12, 12, 12, 12);
    c.header->content()->setSpacing(10);
    auto* top = new QHBoxLayout;
    top->setSpacing(12);
    c.mark = new ChoiceMark(c.header);
    top->addWidget(c.mark, 0, Qt::AlignTop);
    auto* words_ = new QVBoxLayout;
    words_->setSpacing(3);
    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(6);
    titleRow->addWidget(label(words.title, TextStyle::headline, c.header, false, false));
    QLabel* badge = label(words.badge, TextStyle::caption2, c.header, false, false);
    QFont bold = badge->font();
    bold.setBold(true);
    badge->setFont(bold);
    badge->setContentsMargins(6, 2, 6, 2);
    // A label does not fill its background by default; with this it paints the Window colour set
    // below.
    badge->setAutoFillBackground(true);
    QPalette badgePalette = badge->palette();
    QColor plate = Skinned::secondaryText(this);
    plate.setAlphaF(0.18);
    badgePalette.setColor(QPalette::Window, plate);
    badge->setPalette(badgePalette);
    badge->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    titleRow->addWidget(badge, 0, Qt::AlignVCenter);
    titleRow->addStretch(1);
    words_->addLayout(titleRow);
    words_->addWidget(label(q(words.summary), TextStyle::callout, c.header, true));
    top->addLayout(words_, 1);
    c.header->content()->addLayout(top);
    // Must run before the details join the header. findChildren() goes through all levels, so a
    // later call would also adopt the key field and the buttons.
    for (QWidget* child : c.header->findChildren<QWidget*>()) c.header->adopt(child);
    // A click toggles a checkable button before this runs, so refresh() puts the mark back in line
    // with the picker. No look starts here: within 200 ms m_tick sees that chosen() differs from
    // m_looked and calls look().
    connect(c.header, &QAbstractButton::clicked, this, [this, ai] {
      m_picker->select(ai);
      refresh();
    });

    // The details, indented under the header, outside the header's click area.
    c.details = new QWidget(this);
    auto* details = new QVBoxLayout(c.details);
    details->setContentsMargins(46, 0, 12, 4);
    details->setSpacing(8);
    c.ready = label({}, TextStyle::body, c.details);
    details->addWidget(c.ready);
    if (ai != QuickAI::local) {
      c.keySteps = new QWidget(c.details);
      auto* steps = new QVBoxLayout(c.keySteps);
      steps->setContentsMargins(0, 0, 0, 0);
      steps->setSpacing(8);
      auto* get = new QPushButton(ai == QuickAI::gemini ? "Get My Free Key" : "Get My Key", c.keySteps);
      // In a dialog, Qt would otherwise let Return in a field press this button and open the page.
      get->setAutoDefault(false);
      get->setAccessibleName(get->text());
      steps->addWidget(get, 0, Qt::AlignLeft);
      connect(get, &QPushButton::clicked, this, [this, ai] {
        // Without a valid page nothing is opened, but the wait for a key below begins all the
        // same.
        if (const auto page = QuickAIs::keyPage(ai); page && QUrl(QString::fromStdString(*page)).isValid()) {
          if (openPage) openPage(*page);
        }
        // The picker has to be watching before the clipboard is read: the clipboard's filter turns
        // every text down while state().watching is empty, and refresh() then stops the clipboard
        // watch.
        m_picker->watch(ai);
        watchClipboard();
        refresh();
      });
      c.watchingRow = waitingRow(c.keySteps, ai == QuickAI::gemini
                                                  ? "On that page, press Create API key, then copy it. Tovik picks it up from here."
                                                  : "On that page, press Create Key, then copy it. Tovik picks it up from here.");
      steps->addWidget(c.watchingRow);
      auto* keyRow = new QHBoxLayout;
      c.key = SetupParts::submittingField(c.keySteps);
      c.key->setEchoMode(QLineEdit::Password);
      c.key->setPlaceholderText("Or paste the key here");
      c.key->setAccessibleName("API key");
      keyRow->addWidget(c.key, 1);
      c.use = new QPushButton("Use", c.keySteps);
      c.use->setAutoDefault(false);
      c.use->setAccessibleName("Use");
      keyRow->addWidget(c.use);
      steps->addLayout(keyRow);
      steps->addWidget(label("The key is kept in your keyring.", TextStyle::caption, c.keySteps, true));
      details->addWidget(c.keySteps);
      // Shared by Return and the Use button. It captures the field itself, since `c` is a local
      // name of this loop.
      auto accept = [this, field = c.key] {
        // The draft is brought up to the field's text first, so that refresh() finds the two equal
        // and leaves the field alone.
        m_picker->setKeyDraft(field->text().toStdString());
        // The answer may come after the view is gone, so it goes through a QPointer. The refresh()
        // after this call shows the state in the meantime.
        m_picker->accept(field->text().toStdString(), [self = QPointer<QuickAIPickerView>(this)] {
          if (self) self->refresh();
        });
        refresh();
      };
      Typing::onTyped(c.key, this, [this](const QString& typed) {
        m_picker->setKeyDraft(typed.toStdString());
        refresh();
      });
      // Return in the key field uses the key rather than leaving the step.
      connect(c.key, &QLineEdit::returnPressed, this, accept);
      connect(c.use, &QPushButton::clicked, this, accept);
    } else {
      // The local card's blocks stand for one stage each: downloading, not running, in trouble,
      // offering the model, or still looking. refresh() shows exactly one of them until the card
      // is ready.
      c.downloading = new QWidget(c.details);
      auto* rows = new QVBoxLayout(c.downloading);
      rows->setContentsMargins(0, 0, 0, 0);
      rows->setSpacing(4);
      c.amount = new QProgressBar(c.downloading);
      // Thousandths, so that the bar moves in steps finer than one percent.
      c.amount->setRange(0, 1000);
      c.amount->setTextVisible(false);
      c.amount->setAccessibleName("Download progress");
      c.open = spinner(c.downloading);
      rows->addWidget(c.amount);
      rows->addWidget(c.open);
      rows->addWidget(label(q("Downloading " + std::string(QuickAIPicker::localModel) + " into Ollama (" +
                             std::string(QuickAIPicker::localModelSize) + "). Tovik can be set up meanwhile."),
                           TextStyle::caption, c.downloading, true));
      details->addWidget(c.downloading);
      c.notRunning = new QWidget(c.details);
      auto* install = new QVBoxLayout(c.notRunning);
      install->setContentsMargins(0, 0, 0, 0);
      install->setSpacing(8);
      auto* get = new QPushButton("Download Ollama", c.notRunning);
      get->setAutoDefault(false);
      get->setAccessibleName("Download Ollama");
      connect(get, &QPushButton::clicked, this, [this] {
        if (openPage) openPage("https://ollama.com/download");
      });
      install->addWidget(get, 0, Qt::AlignLeft);
      install->addWidget(waitingRow(c.notRunning, "Install it and open it once. Tovik notices by itself."));
      details->addWidget(c.notRunning);
      // Something takes connections but Ollama does not answer: installed, so no download.
      c.trouble = new QWidget(c.details);
      auto* trouble = new QVBoxLayout(c.trouble);
      trouble->setContentsMargins(0, 0, 0, 0);
      trouble->setSpacing(8);
      c.troubleWords = label({}, TextStyle::caption, c.trouble, true);
      trouble->addWidget(c.troubleWords);
      c.tryAgain = new QPushButton("Try Again", c.trouble);
      c.tryAgain->setAutoDefault(false);
      c.tryAgain->setAccessibleName("Try Again");
      trouble->addWidget(c.tryAgain, 0, Qt::AlignLeft);
      connect(c.tryAgain, &QPushButton::clicked, this, [this, button = c.tryAgain, header = c.header] {
        // The button goes with the trouble; the keyboard stays on the card.
        if (button->hasFocus()) header->setFocus();
        m_picker->lookAgain();
        // Each look remembers the round it began in. One begun in round 3 finds 4 here when it
        // answers and returns without touching the view. Stopping m_again as well leaves a single
        // chain of looks, the one started below.
        ++m_round;
        m_again.stop();
        look();
      });
      details->addWidget(c.trouble);
      c.pull = new QPushButton(q("Download " + std::string(QuickAIPicker::localModel) + " (" +
                                 std::string(QuickAIPicker::localModelSize) + ")"),
                               c.details);
      c.pull->setAutoDefault(false);
      c.pull->setAccessibleName(c.pull->text());
      connect(c.pull, &QPushButton::clicked, this, [this] { download(); });
      details->addWidget(c.pull, 0, Qt::AlignLeft);
      c.looking = waitingRow(c.details, QString::fromUtf8("Looking for Ollama on this computer\u2026"));
      details->addWidget(c.looking);
    }
    c.problem = label({}, TextStyle::caption, c.details);
    details->addWidget(c.problem);
    // Adding the details to the header's layout makes them children of the header instead of the
    // view.
    c.header->content()->addWidget(c.details);
    // Inside the header the details must take the mouse themselves, or clicks on their fields and
    // buttons would go to the card.
    c.details->setAttribute(Qt::WA_TransparentForMouseEvents, false);
    column->addWidget(c.header);
    m_cards.push_back(std::move(card));
  }

  column->addStretch(1);
  // picker() lets other code change the state without telling the view, so the view compares it
  // five times a second with what it last looked at and last drew. While both are equal nothing is
  // redrawn.
  m_tick.setInterval(200);
  connect(&m_tick, &QTimer::timeout, this, [this] {
    if (m_picker->chosen() != m_looked) look();
    if (m_picker->state() != m_shown) refresh();
  });
  // Started by an answer and not by a question, so the two seconds count from the end of a look
  // and a slow server is not asked faster than it answers.
  m_again.setSingleShot(true);
  m_again.setInterval(2000);
  connect(&m_again, &QTimer::timeout, this, [this] {
    // Tested again because the choice or the readiness may have changed during the pause.
    if (m_picker->chosen() == QuickAI::local && !m_picker->state().ready) look();
  });
  // The ready line names the model and the trouble line uses the server's address, and both come
  // from the settings.
  connect(&m_session, &Session::settingsChanged, this, [this] { refresh(); });
}

// A running download is not stopped here: its thread belongs to a child of the Session.
QuickAIPickerView::~QuickAIPickerView() {
  *m_alive = false;
}

// The picker's appear() runs at the first showing only; the timer and the look start again at each
// one, because hideEvent() stops the timers.
void QuickAIPickerView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!m_firstShown) {
    m_firstShown = true;
    m_picker->appear();
  }
  m_tick.start();
  look();
}

void QuickAIPickerView::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  m_tick.stop();
  m_again.stop();
  // Closed, not minimised: no field waits for a key any more.
  if (!event->spontaneous() && m_picker->state().watching) {
    m_picker->stopWatching();
    // Also ends the reading of the clipboard, since refresh() stops the watch once the picker is
    // no longer watching.
    refresh();
  }
}

void QuickAIPickerView::look() {
  // Noted before asking, so that m_tick does not start a second look for the same choice.
  m_looked = m_picker->chosen();
  const std::weak_ptr<bool> alive = m_alive;
  QPointer<QuickAIPickerView> self(this);
  m_picker->look([self, alive, ai = m_looked, round = m_round](bool ready) {
    // A look begun before "Try Again" leaves the asking to the one begun by it.
    if (alive.expired() || !self || round != self->m_round) return;
    self->refresh();
    // Visibility is part of the test because a late answer could otherwise restart the timer that
    // hideEvent() has just stopped.
    if (!ready && ai == QuickAI::local && self->m_picker->chosen() == QuickAI::local && self->isVisible()) {
      self->m_again.start();
    }
  });
  refresh();
}

// Makes the watch at the first need and starts the same one again afterwards. Its callbacks decide
// whether a text counts, hand a key to the picker, and end the wait.
void QuickAIPickerView::watchClipboard() {
  // Read only while the card waits for a key, and for a limited time.
  if (!m_clipboardWatch) {
    m_clipboardWatch = new KeyClipboardWatch(
        QGuiApplication::clipboard(),
        [this](const std::string& text) { return m_picker->state().watching && QuickAIs::kindOfKey(text).has_value(); },
        [this](const std::string& key) {
          m_picker->accept(key, [self = QPointer<QuickAIPickerView>(this)] {
            if (self) self->refresh();
          });
          refresh();
        },
        [this] {
          m_picker->stopWatching();
          refresh();
        },
        this);
    m_clipboardWatch->onProblem = [this](const std::optional<std::string>& words) {
      if (words) {
        m_picker->watchFailed(*words);
      } else if (m_picker->state().problem == ClipboardOffers::kNoAnswer) {
        m_picker->watchFailed({});
      }
      refresh();
    };
  }
  m_clipboardWatch->start();
}

namespace {

// Owns a download's thread; a child of the Session, so the download may outlive the view
// that started it but never the Session. Deleting it stops the download and waits for it.
class DownloadHolder final : public QObject {
 public:
  explicit DownloadHolder(QObject* parent) : QObject(parent) {}
  std::jthread thread;
};

}  // namespace

void QuickAIPickerView::download() {
  // `downloading` is an optional inside an optional. The outer one is empty when there is no
  // download, the inner one when the amount is not known yet. This test asks about the outer one,
  // so a second click does nothing even before the first progress arrives.
  if (m_picker->state().downloading) return;
  m_picker->downloadStarted();
  refresh();
  // Copied on the main thread, so that the worker never reads the settings and a later change does
  // not affect this download.
  const std::string base = m_session.settings().ollamaBaseURL;
  auto* holder = new DownloadHolder(&m_session);
  QPointer<QuickAIPickerView> self(this);
  QPointer<DownloadHolder> owner(holder);
  // Used only in work posted to the holder. The holder is a child of the Session, and Qt drops the
  // work still queued for an object when it is deleted.
  Session* session = &m_session;
  holder->thread = std::jthread([owner, self, session, base](std::stop_token stop) {
    // Queued, so the work runs on the holder's thread, the main one. The holder is still there
    // while the worker runs: its `thread` member is destroyed, and so joined, before its QObject
    // part.
    auto post = [&owner](std::function<void()> work) {
      QMetaObject::invokeMethod(owner.data(), std::move(work), Qt::QueuedConnection);
    };
    // A server may send progress far faster than it can be drawn: only the latest is kept, and
    // it is drawn about ten times a second, with at most one drawing on its way.
    struct Latest {
      std::mutex mutex;
      std::optional<double> fraction;  // guarded by mutex
      bool onItsWay = false;            // guarded by mutex
      std::chrono::steady_clock::time_point drawn;  // main thread only
    };
    // Shared, because draws still waiting on the main thread may outlast the worker's function.
    auto latest = std::make_shared<Latest>();
    const auto draw = [self, latest] {
      std::optional<double> fraction;
      {
        std::lock_guard lock(latest->mutex);
        // The value is taken and the flag cleared under one lock. A value that arrives later finds
        // the flag down and orders a new draw, so the last one is not lost.
        fraction = latest->fraction;
        latest->onItsWay = false;
      }
      latest->drawn = std::chrono::steady_clock::now();
      if (!self) return;
      self->m_picker->downloadProgress(fraction);
      self->refresh();
    };
    const auto ended = OllamaPull::run(
        QuickAIPicker::localModel, base,
        [&](std::optional<double> fraction) {
          {
            std::lock_guard lock(latest->mutex);
            latest->fraction = fraction;
            // When a draw is already ordered, storing the value is enough. Five reports from 0.10
            // to 0.14 before that draw lead to one drawing, at 0.14.
            if (std::exchange(latest->onItsWay, true)) return;
          }
          post([owner, latest, draw] {
            using namespace std::chrono;
            const auto since = duration_cast<milliseconds>(steady_clock::now() - latest->drawn);
            // A draw 30 ms after the last one waits 70 ms; after 250 ms the difference is negative
            // and it runs without delay.
            QTimer::singleShot(std::max(milliseconds(0), milliseconds(100) - since), owner.data(), draw);
          });
        },
        stop);
    // The stop comes from the holder's destruction, so nobody is left to hear how the download
    // ended.
    if (stop.stop_requested()) return;
    std::optional<std::string> failure;
    if (!ended) failure = ended.error().description();
    post([owner, self, session, failure] {
      if (self) {
        self->m_picker->downloadEnded(failure, [self](bool) {
          if (self) self->refresh();
        });
        self->refresh();
      } else if (!failure) {
        // The view is gone: the check still chooses the recommended model.
        QuickAIPicker(*session).check(QuickAI::local);
      }
      // Deleting the holder joins the thread, which has nothing left to do after this post, and
      // also cancels a delayed draw that has not run yet.
      if (owner) owner->deleteLater();
    });
  });
}

void QuickAIPickerView::refresh() {
  // One place ends the clipboard reading, whatever ended the wait: an accepted key, a timeout or
  // the view's closing.
  if (m_clipboardWatch && !m_picker->state().watching) m_clipboardWatch->stop();
  // This copy is what m_tick compares with, so it has to be taken whenever the widgets are
  // written.
  m_shown = m_picker->state();
  const QuickAIPicker::State& state = m_shown;
  const auto chosen = m_picker->chosen();
  for (const auto& card : m_cards) {
    Card& c = *card;
    const bool isChosen = chosen == c.ai;
    c.header->setChecked(isChosen);
    c.mark->update();
    c.details->setVisible(isChosen);
    // Cards that are not chosen keep old texts; they are filled when they are next chosen, before
    // anyone sees them.
    if (!isChosen) continue;
    std::string model = m_session.settings().model;
    // Drops the 7 characters of the prefix, so "models/abc" reads "abc"; a bare "models/" stays as
    // it is.
    if (model.starts_with("models/") && model.size() > 7) model = model.substr(7);
    c.ready->setText(q("\u2714 Ready. " + model + " answers from now on."));
    c.ready->setVisible(state.ready);
    if (c.keySteps) {
      c.keySteps->setVisible(!state.ready);
      c.watchingRow->setVisible(state.watching == c.ai);
      // Written only when it differs, because setting the text while someone types would disturb
      // the field.
      if (c.key->text().toStdString() != state.keyDraft) Typing::show(c.key, q(state.keyDraft));
      // A draft of nothing but spaces and tabs leaves the button off.
      c.use->setEnabled(!text::trimSpacesAndTabs(state.keyDraft).empty());
    } else {
      const bool steps = !state.ready;
      const bool downloading = steps && state.downloading.has_value();
      c.downloading->setVisible(downloading);
      if (downloading) {
        const auto fraction = *state.downloading;
        c.amount->setVisible(fraction.has_value());
        c.open->setVisible(!fraction.has_value());
        // Cut to whole thousandths: 0.4567 gives 456, and a fraction above 1 gives 1000.
        if (fraction) c.amount->setValue(static_cast<int>(std::clamp(*fraction, 0.0, 1.0) * 1000));
      }
      // `ollamaRunning` may be true, false or not known. False leads to the install step, not
      // known with a trouble to the trouble text, and true without models to the download offer.
      // What is left shows the looking row.
      const bool notRunning = steps && !downloading && state.ollamaRunning == false;
      c.notRunning->setVisible(notRunning);
      const bool troubled = steps && !downloading && !state.ollamaRunning &&
                            state.ollamaTrouble != QuickAIPicker::LocalTrouble::none;
      const QString trouble =
          troubled ? q(QuickAIPicker::troubleWords(state.ollamaTrouble, m_session.settings().ollamaBaseURL)) : QString();
      c.troubleWords->setText(trouble);
      c.trouble->setVisible(troubled);
      // Said when it comes, and again when a new try ends in it.
      if (troubled && trouble != m_troubleSaid) Announcer::say(c.troubleWords, trouble);
      // Becomes empty whenever no trouble is shown, which is why the same words count as new when
      // they return.
      m_troubleSaid = trouble;
      const bool offer = steps && !downloading && state.ollamaRunning == true && !state.ollamaHasModels;
      c.pull->setVisible(offer);
      c.looking->setVisible(steps && !downloading && !notRunning && !troubled && !offer);
    }
    colour(c.problem, Skinned::caution(this));
    colour(c.ready, Skinned::positive(this));
    c.problem->setText(q(state.problem));
    c.problem->setVisible(!state.problem.empty());
  }
}

}  // namespace tovik

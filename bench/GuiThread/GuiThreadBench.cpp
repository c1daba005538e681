// The GUI thread's longest stall (the largest gap between ticks of a 1 ms timer on it) while
// the user does what grows with their data or waits on the disk: sending with a private page
// attached (its check not finished), opening a chat whose attachments must be written out
// again, sending in and opening a chat with a 4 MB history, typing a server address in the
// settings, showing and searching the memory window over 100,000 notes, planning reminders
// after a memory change and opening the assistant picker over them, sending while a long chat
// loads, bringing an earlier version back in a large memory, and a send's read of the memory
// while the window counts it. Each is reported beside the aim of 50 ms.
// Runs on the off-screen platform unless a display is chosen. TOVIK_BENCH_SHORT uses a smaller
// page, fewer attachments, a 400 KB history and 2,000 notes.

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QFont>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QTemporaryDir>
#include <QTimer>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <thread>

#include "MemoryDoor/ChatPlace.h"
#include "AssistantCore/UUID.h"
#include "MemoryKit/Memories.h"
#include "MemoryKit/MemoryIndex.h"
#include "MemoryKit/MemoryKey.h"
#include "MemoryKit/MemoryVault.h"
#include "BenchSession.h"
#include "QtBenchmarkMain.h"
#include "ShortRun.h"
#include "TovikKit/chat/AssistantHeaderView.h"
#include "TovikKit/chat/ChatPanelView.h"
#include "TovikKit/chat/TranscriptView.h"
#include "TovikKit/memory/MemoryOpening.h"
#include "TovikKit/memory/PrivateAccess.h"
#include "TovikKit/memory/Reminders.h"
#include "TovikKit/memory_views/BriefClipboard.h"
#include "TovikKit/memory_views/MemorySheets.h"
#include "TovikKit/memory_views/MemoryView.h"
#include "TovikKit/memory_views/MemoryWindowState.h"
#include "TovikKit/planner/ReminderKeeper.h"
#include "TovikKit/planner/ScheduledReminders.h"
#include "TovikKit/session/IntakeParts.h"

namespace {

using namespace tovik;

constexpr double kAimMs = 50;

// The largest gap between ticks of a 1 ms timer on the calling thread, from start to stop.
class StallMeter {
 public:
  StallMeter() {
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(1);
    QObject::connect(&m_timer, &QTimer::timeout, [this] { tick(); });
  }
  void start() {
    m_longest = 0;
    m_clock.start();
    m_last = 0;
    m_timer.start();
  }
  double stopMs() {
    tick();
    m_timer.stop();
    return static_cast<double>(m_longest) / 1e6;
  }

 private:
  void tick() {
    const qint64 now = m_clock.nsecsElapsed();
    m_longest = std::max(m_longest, now - m_last);
    m_last = now;
  }
  QTimer m_timer;
  QElapsedTimer m_clock;
  qint64 m_last = 0;
  qint64 m_longest = 0;
};

using tovik::bench::spinFor;
using tovik::bench::spinUntil;

// Keeps the turn from starting: the benchmarks measure up to the request.
class NoTurns final : public TurnStarter {
 public:
  void startTurn(Session&, ChatRun&) override { ++started; }
  int started = 0;
};

// A session as the program makes it: chats sealed in the open memory's vault, the real chat
// files, private check and memory intake, in a temporary data home.
struct Desk {
  QTemporaryDir home;
  std::filesystem::path folder = home.path().toStdString();
  std::shared_ptr<ChatPlace> place = ChatPlace::make("bench");
  std::shared_ptr<ConversationStore> conversations;
  std::shared_ptr<Memories> memories;
  std::shared_ptr<NoTurns> turns = std::make_shared<NoTurns>();
  std::unique_ptr<Session> session;

  explicit Desk(const std::vector<Message>& history = {}) {
    auto vault = MemoryVault::open(folder / "Memory", MemoryKey());
    place->setVault(*vault);
    memories = std::move(*Memories::open(*vault, folder / "index.sqlite"));
    conversations = std::make_shared<ConversationStore>(place->shelf(), folder / "Conversations");
    if (!history.empty()) (void)conversations->saveHistory(history, AppSettings::firstAssistantID);
    SessionParts parts = tovik::bench::sessionParts(folder, conversations);
    parts.loadChatsOff = [](std::function<void()> work) { std::thread(std::move(work)).detach(); };
    parts.privateCheck = IntakeParts::privateCheck();
    parts.memory.fileFrom = IntakeParts::memoryFile;
    session = std::make_unique<Session>(std::move(parts));
    session->setMemories(memories);
    session->setTurnStarter(turns);
  }
};

// A scanned page: a passport's machine-readable zone in large type, as PNG bytes.
std::string passportPage() {
  const bool small = tovik::bench::shortRun();
  QImage page(small ? 1240 : 2480, small ? 1754 : 3508, QImage::Format_RGB32);
  page.fill(Qt::white);
  QPainter painter(&page);
  QFont font("DejaVu Sans Mono");
  font.setPixelSize(page.width() / 32);
  painter.setFont(font);
  painter.setPen(Qt::black);
  const int step = font.pixelSize() * 2;
  int y = page.height() / 8;
  for (const char* line : {"PASSPORT", "Surname ERIKSSON", "Given names ANNA MARIA",
                           "P<UTOERIKSSON<<ANNA<MARIA<<<<<<<<<<<<<<<<<<<",
                           "L898902C36UTO7408122F1204159ZE184226B<<<<<10"}) {
    painter.drawText(page.width() / 16, y, QString::fromLatin1(line));
    y += step;
  }
  painter.end();
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  page.save(&buffer, "PNG");
  return bytes.toStdString();
}

// A photo-like picture of width × height as PNG bytes.
std::string picture(int width, int height, int seed) {
  QImage image(width, height, QImage::Format_RGB32);
  for (int y = 0; y < height; ++y) {
    auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < width; ++x) row[x] = qRgb((x * 7 + seed) & 255, (y * 3 + seed) & 255, ((x ^ y) + seed) & 255);
  }
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes.toStdString();
}

void report(benchmark::State& state, double stallMs) {
  state.counters["stall_ms"] = stallMs;
  state.counters["aim_ms"] = kAimMs;
}

// Return with a scanned passport attached whose check has not finished, up to the message in
// the history (the check, the withholding and the sealed memory write done).
void sendWithPrivatePage(benchmark::State& state) {
  const std::string page = passportPage();
  for (auto _ : state) {
    Desk desk;
    Session& session = *desk.session;
    const std::string chat = session.settings().activeSessionID;
    // Stored as the panel's reader does it, off the measured thread.
    auto made = session.chatFileStore()->add(page, "scan.png", chat);
    if (!made || !session.attach(std::move(made), chat)) {
      state.SkipWithError("the page could not be attached");
      return;
    }
    StallMeter meter;
    QElapsedTimer clock;
    meter.start();
    clock.start();
    session.send("here it is", false);
    const bool sent = spinUntil([&] { return !session.front().history.empty(); });
    report(state, meter.stopMs());
    state.counters["sent_ms"] = static_cast<double>(clock.elapsed());
    if (!sent) state.SkipWithError("the message was never sent");
  }
}

// In a shown panel with another chat in front, opens `chat` and reports the longest stall
// up to its transcript shown and first painted.
void openInShownPanel(benchmark::State& state, Session& session, const std::string& chat) {
  ChatPanelView view(session, SkinCatalog::skin("midnight", {}));
  view.resize(420, 640);
  view.show();
  // The chat in front settles.
  spinFor(300);

  StallMeter meter;
  meter.start();
  session.openSession(chat);
  const bool shown = spinUntil([&] {
    return session.settings().activeSessionID == chat && !session.front().loading() && view.transcript() &&
           view.transcript()->arrived();
  });
  // A few more turns of the loop, for the first paint.
  spinFor(300);
  report(state, meter.stopMs());
  if (!shown) state.SkipWithError("the chat never showed");
}

// Opening, in the shown panel, a chat whose attached pictures must be written out again from
// their sealed copies, up to its transcript shown.
void openChatWithAttachments(benchmark::State& state) {
  const int files = tovik::bench::shortRun() ? 4 : 16;
  const int side = tovik::bench::shortRun() ? 800 : 3000;
  std::vector<std::string> pictures;
  for (int i = 0; i < std::min(files, 4); ++i) pictures.push_back(picture(side, side * 3 / 4, i * 40));
  for (auto _ : state) {
    Desk desk;
    Session& session = *desk.session;
    const std::string first = session.settings().activeSessionID;
    const auto other = session.newSession(AppSettings::firstAssistantID);
    if (!other) {
      state.SkipWithError("no second chat");
      return;
    }
    std::vector<Message> history;
    std::vector<Attachment> written;
    for (int i = 0; i < files; ++i) {
      auto made = session.chatFileStore()->add(pictures[i % pictures.size()], "photo" + std::to_string(i) + ".png",
                                               *other);
      if (!made) {
        state.SkipWithError("a picture could not be stored");
        return;
      }
      written.push_back(*made);
      history.push_back(Message{Message::Role::user, {ContentBlock::attachment(*made), ContentBlock::text("look")}});
      history.push_back(Message{Message::Role::assistant, {ContentBlock::text("A picture of colours.")}});
    }
    (void)desk.conversations->saveHistory(history, *other);
    session.openSession(first);
    spinUntil([&] { return session.settings().activeSessionID == first; });
    session.chats().erase(*other);
    // Gone from the disk as after a restart: the sealed copies are what is left.
    for (const Attachment& attachment : written) {
      std::error_code ignored;
      std::filesystem::remove(attachment.path, ignored);
      std::filesystem::remove(attachment.extractedTextPath(), ignored);
    }
    openInShownPanel(state, session, *other);
  }
}

// A history of 4 MB (400 KB in a short run) of plain turns.
std::vector<Message> longHistory() {
  const size_t bytes = tovik::bench::shortRun() ? 400'000 : 4'000'000;
  const std::string words(2'000, 'w');
  std::vector<Message> history;
  for (size_t total = 0; total < bytes; total += words.size()) {
    history.push_back(Message{history.size() % 2 ? Message::Role::assistant : Message::Role::user,
                              {ContentBlock::text(words)}});
  }
  return history;
}

double megabytes(const std::vector<Message>& history) {
  size_t bytes = 0;
  for (const Message& message : history) {
    for (const ContentBlock& block : message.content) {
      if (const std::string* text = block.textValue()) bytes += text->size();
    }
  }
  return static_cast<double>(bytes) / 1e6;
}

// A second chat holding `history`, saved and closed again, so opening it reads it anew.
std::optional<std::string> closedChatHolding(Desk& desk, const std::vector<Message>& history) {
  Session& session = *desk.session;
  const std::string first = session.settings().activeSessionID;
  const auto other = session.newSession(AppSettings::firstAssistantID);
  if (!other) return std::nullopt;
  (void)desk.conversations->saveHistory(history, *other);
  session.openSession(first);
  spinUntil([&] { return session.settings().activeSessionID == first && !session.front().loading(); });
  session.chats().erase(*other);
  return *other;
}

// Return in a chat whose history is 4 MB: the history is saved as the message goes.
void sendInALongChat(benchmark::State& state) {
  const std::vector<Message> history = longHistory();
  for (auto _ : state) {
    Desk desk(history);
    Session& session = *desk.session;
    if (!spinUntil([&] { return !session.front().loading(); })) {
      state.SkipWithError("the chat never loaded");
      return;
    }
    StallMeter meter;
    meter.start();
    session.send("one more", false);
    spinFor(200);
    report(state, meter.stopMs());
    state.counters["history_mb"] = megabytes(history);
  }
}

// Opening, in the shown panel, a chat whose history is 4 MB, up to its transcript shown.
void openALongChat(benchmark::State& state) {
  const std::vector<Message> history = longHistory();
  for (auto _ : state) {
    Desk desk;
    Session& session = *desk.session;
    const auto other = closedChatHolding(desk, history);
    if (!other) {
      state.SkipWithError("no second chat");
      return;
    }
    state.counters["history_mb"] = megabytes(history);
    openInShownPanel(state, session, *other);
  }
}

// Typing a server address in the settings a key every 40 ms, each handed on as the field
// does, then the pause after it: the preferences' write and the key look-up of the address.
void typeServerAddress(benchmark::State& state) {
  const std::string address = "http://192.168.1.20:11434/v1";
  for (auto _ : state) {
    Desk desk;
    Session& session = *desk.session;
    // The start's own writes and look-ups are over.
    spinUntil([&] { return !session.front().loading(); });
    session.settleSaves();
    spinFor(1000);
    StallMeter meter;
    meter.start();
    std::string typed;
    for (const char c : address) {
      typed += c;
      session.updateSettings([typed](AppSettings& settings) { settings.openAIBaseURL = typed; });
      spinFor(40);
    }
    spinFor(1500);
    report(state, meter.stopMs());
    state.counters["keys"] = static_cast<double>(address.size());
  }
}

// Puts `count` notes of the first assistant straight into the memory's index through a second
// connection, as the memory does it: each real add seals and syncs a vault file, which would
// make a fill of 100,000 take many minutes, and what is measured reads the index.
void fillMemory(const Desk& desk, int count, int remindEvery = 0) {
  auto index = MemoryIndex::open(desk.folder / "index.sqlite");
  if (!index) std::abort();
  const std::vector<std::string> words = {"garden", "tomato", "ticket", "invoice", "dentist", "train",
                                          "passport", "recipe", "meeting", "birthday", "holiday", "car"};
  for (int i = 0; i < count; ++i) {
    const MemoryDate date(std::chrono::seconds(1'700'000'000 + i));
    const std::string text = "Note " + std::to_string(i) + " about the " + words[i % words.size()] + " and the " +
                             words[(i / 7) % words.size()] + ", kept for later.";
    MemoryItem item(newUUID(), AppSettings::firstAssistantID, text, date, std::nullopt, MemoryItem::Source::typed);
    // Some with a reminder ahead, a minute apart from a day on.
    if (remindEvery > 0 && i % remindEvery == 0) {
      item.remindAt = std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now() +
                                                                              std::chrono::hours(24) +
                                                                              std::chrono::minutes(i));
    }
    if (!(*index)->put(item, date)) std::abort();
  }
}

int memoryNotes() { return tovik::bench::shortRun() ? 2'000 : 100'000; }

// The memory window over a memory of 100,000 notes: shown, up to its rows drawn, then its
// search typed a key every 40 ms ("tomato garden"), each key reloading the list and its rows
// as the search field does.
void memoryWindowWithManyNotes(benchmark::State& state) {
  for (auto _ : state) {
    Desk desk;
    fillMemory(desk, memoryNotes());
    Session& session = *desk.session;
    MemoryOpening opening(session);
    // As the program has it: the memory's slow work runs on a thread of its own.
    opening.offMain = [](std::function<void()> job) { std::thread(std::move(job)).detach(); };
    PrivateAccess access([](const std::string&, std::function<void(bool)> done) { done(false); });
    BriefClipboard clipboard;
    // The window as the program shows it: the rows are drawn when the list lands.
    MemoryView view(MemoryView::Parts{session, opening, access, clipboard, {}, {}, {}, {}});
    MemoryWindowState& window = view.state();
    view.resize(560, 720);

    StallMeter shown;
    shown.start();
    QElapsedTimer listed;
    listed.start();
    view.show();
    spinFor(200);
    if (!spinUntil([&] { return !window.loading(); })) state.SkipWithError("the list never came");
    state.counters["shown_list_ms"] = static_cast<double>(listed.elapsed());
    // The rows drawn and painted.
    spinFor(300);
    state.counters["shown_stall_ms"] = shown.stopMs();

    StallMeter typing;
    typing.start();
    std::string typed;
    for (const char c : std::string("tomato garden")) {
      typed += c;
      window.setQuery(typed);
      spinFor(40);
    }
    QElapsedTimer found;
    found.start();
    if (!spinUntil([&] { return !window.loading(); })) state.SkipWithError("the search never came");
    // From the last key to its hits.
    state.counters["search_after_last_key_ms"] = static_cast<double>(found.elapsed());
    spinFor(300);
    report(state, typing.stopMs());
    state.counters["notes"] = memoryNotes();
  }
}

// After a memory change over 100,000 notes (one in ten with a reminder ahead), the planner's
// reading of the reminders ahead, as the shell does it, up to the reminders kept; the first
// planning of a user also looks through what was kept for dates.
void reminderPlanningAfterAMemoryChange(benchmark::State& state) {
  for (auto _ : state) {
    Desk desk;
    fillMemory(desk, memoryNotes(), 10);
    Session& session = *desk.session;
    auto center = std::make_shared<ScheduledReminders>(
        ScheduledReminders::Options{desk.folder / "reminders-shown.json", {}, {}});
    ReminderKeeper keeper(ReminderKeeper::Options{center});
    int kept = 0;
    RemindersAhead ahead(
        session, [](std::function<void(std::stop_token)> work) { std::thread([work] { work({}); }).detach(); },
        static_cast<int64_t>(ReminderKeeper::Options{}.limit), [&](std::vector<MemoryItem> items) {
          keeper.keep(items);
          ++kept;
        });
    QObject::connect(&session, &Session::memoryRevisionChanged, [&] { ahead.read(); });

    StallMeter first;
    first.start();
    ahead.read(true);
    if (!spinUntil([&] { return kept > 0 && !ahead.reading(); })) state.SkipWithError("nothing was planned");
    spinFor(100);
    state.counters["first_planning_stall_ms"] = first.stopMs();

    StallMeter changed;
    const int before = kept;
    changed.start();
    session.raiseMemoryRevision();
    if (!spinUntil([&] { return kept > before && !ahead.reading(); })) state.SkipWithError("the change was never planned");
    spinFor(100);
    report(state, changed.stopMs());
    state.counters["planned"] = static_cast<double>(keeper.applied().size());
    state.counters["notes"] = memoryNotes();
  }
}

// The assistant picker of the shown panel opened over a memory of 100,000 notes, up to its
// card saying how many the assistant keeps.
void assistantPickerShown(benchmark::State& state) {
  for (auto _ : state) {
    Desk desk;
    fillMemory(desk, memoryNotes());
    Session& session = *desk.session;
    ChatPanelView view(session, SkinCatalog::skin("midnight", {}));
    view.resize(420, 640);
    view.show();
    spinUntil([&] { return !session.front().loading(); });
    spinFor(300);

    const QString counted = QString::number(std::min(memoryNotes(), 100'000)) + " things kept";
    StallMeter meter;
    meter.start();
    QWidget* popup = view.header()->openPicker();
    const bool says = spinUntil([&] {
      for (QLabel* label : popup->findChildren<QLabel*>()) {
        if (label->text() == counted) return true;
      }
      return false;
    });
    spinFor(100);
    report(state, meter.stopMs());
    popup->close();
    state.counters["notes"] = memoryNotes();
    if (!says) state.SkipWithError("the card never said the count");
  }
}

// Return in a chat whose 4 MB history is still being read: the message goes after it when it
// lands, and the whole is saved then. Up to the history landed and its save queued.
void sendWhileALongChatLoads(benchmark::State& state) {
  const std::vector<Message> history = longHistory();
  for (auto _ : state) {
    Desk desk;
    Session& session = *desk.session;
    const auto other = closedChatHolding(desk, history);
    if (!other) {
      state.SkipWithError("no second chat");
      return;
    }
    session.settleSaves();

    StallMeter meter;
    meter.start();
    session.openSession(*other);
    const bool said = session.front().loading() && session.send("sent while it loads", false);
    const bool landed = spinUntil([&] { return !session.front().loading(); });
    spinFor(200);
    report(state, meter.stopMs());
    state.counters["history_mb"] = megabytes(history);
    if (!said) state.SkipWithError("the history landed before the message was sent");
    if (!landed) state.SkipWithError("the history never landed");
  }
}

// The memory window over 100,000 notes and the history sheet of one of them: "Bring Back",
// then again as soon as it shows, while the window reads its list and counts the memory
// again, up to both written, read again and drawn.
void bringBackInALargeMemory(benchmark::State& state) {
  for (auto _ : state) {
    Desk desk;
    fillMemory(desk, memoryNotes());
    Session& session = *desk.session;
    const auto now = std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
    auto kept = desk.memories->add("The green teapot is in the top cupboard", AppSettings::firstAssistantID,
                                   MemoryItem::Source::typed, {}, false, std::nullopt, false, std::nullopt, now);
    if (!kept) {
      state.SkipWithError("nothing was kept");
      return;
    }
    kept->text = "The green teapot is on the shelf now";
    if (!desk.memories->update(*kept, now + std::chrono::seconds(1))) {
      state.SkipWithError("the edit was not kept");
      return;
    }
    session.raiseMemoryRevision();
    MemoryOpening opening(session);
    opening.offMain = [](std::function<void()> job) { std::thread(std::move(job)).detach(); };
    PrivateAccess access([](const std::string&, std::function<void(bool)> done) { done(false); });
    BriefClipboard clipboard;
    MemoryView view(MemoryView::Parts{session, opening, access, clipboard, {}, {}, {}, {}});
    MemoryWindowState& window = view.state();
    view.resize(560, 720);
    view.show();
    spinUntil([&] { return !window.loading() && !window.items().empty(); });
    window.showHistory(*desk.memories->item(kept->id, AppSettings::firstAssistantID));
    if (!spinUntil([&] { return view.history() != nullptr; })) {
      state.SkipWithError("the history never showed");
      return;
    }
    HistorySheet* sheet = view.history();
    spinFor(300);

    StallMeter meter;
    meter.start();
    sheet->state().bringBack(sheet->state().rows().front().version);
    sheet->redraw();
    bool landed = spinUntil([&] { return !sheet->state().working() && sheet->state().rows().size() == 2; });
    // The words just replaced, back at once, while the window reads its list and counts again.
    sheet->state().bringBack(sheet->state().rows().back().version);
    sheet->redraw();
    landed = landed && spinUntil([&] { return !sheet->state().working() && sheet->state().rows().size() == 3; });
    landed = landed && spinUntil([&] { return !window.writing() && !window.loading(); });
    spinFor(200);
    report(state, meter.stopMs());
    state.counters["notes"] = memoryNotes();
    if (!landed) state.SkipWithError("the change never landed");
  }
}

// While the memory window counts a memory of 100,000 notes on its worker, a send reads the
// pinned notes on the GUI thread, as a turn's start does: it waits for the memory's lock.
void sendWhileTheMemoryIsCounted(benchmark::State& state) {
  for (auto _ : state) {
    Desk desk;
    fillMemory(desk, memoryNotes());
    std::shared_ptr<Memories> memories = desk.memories;
    // The same read with nothing else under way, for comparison.
    QElapsedTimer alone;
    alone.start();
    (void)memories->pinned(AppSettings::firstAssistantID);
    state.counters["pinned_alone_ms"] = static_cast<double>(alone.elapsed());
    std::atomic<bool> counted = false;
    std::thread counting([memories, &counted] {
      (void)memories->usage(AppSettings::firstAssistantID);
      counted = true;
    });
    StallMeter meter;
    meter.start();
    spinFor(20);
    QElapsedTimer waited;
    waited.start();
    (void)memories->pinned(AppSettings::firstAssistantID);
    state.counters["pinned_read_ms"] = static_cast<double>(waited.elapsed());
    spinUntil([&] { return counted.load(); });
    report(state, meter.stopMs());
    counting.join();
    state.counters["notes"] = memoryNotes();
  }
}

}  // namespace

BENCHMARK(sendWithPrivatePage)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(openChatWithAttachments)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(sendInALongChat)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(openALongChat)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(typeServerAddress)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(memoryWindowWithManyNotes)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(reminderPlanningAfterAMemoryChange)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(assistantPickerShown)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(sendWhileALongChatLoads)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(bringBackInALargeMemory)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(sendWhileTheMemoryIsCounted)->Unit(benchmark::kMillisecond)->Iterations(1);

TOVIK_QT_BENCHMARK_MAIN();

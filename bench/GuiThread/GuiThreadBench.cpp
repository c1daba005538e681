// The GUI thread's longest stall (the largest gap between ticks of a 1 ms timer on it) while
// the user does what grows with their data or waits on the disk: sending with a private page
// attached (its check not finished), opening a chat whose attachments must be written out
// again, and sending in a chat with a 4 MB history. Each is reported beside the aim of 50 ms.
// Runs on the off-screen platform unless a display is chosen. TOVIK_BENCH_SHORT uses a smaller
// page, fewer attachments and a 400 KB history.

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QTimer>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include "MemoryDoor/ChatPlace.h"
#include "MemoryKit/Memories.h"
#include "MemoryKit/MemoryKey.h"
#include "MemoryKit/MemoryVault.h"
#include "QtBenchmarkMain.h"
#include "ShortRun.h"
#include "Storage/InMemorySecretStore.h"
#include "Storage/Preferences.h"
#include "TovikKit/chat/ChatPanelView.h"
#include "TovikKit/chat/TranscriptView.h"
#include "TovikKit/session/BrainFactory.h"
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

template <typename Predicate>
bool spinUntil(Predicate done) {
  QElapsedTimer limit;
  limit.start();
  while (!done()) {
    if (limit.elapsed() > 120'000) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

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
    auto preferences = std::make_shared<Preferences>(folder / "Preferences.json");
    auto store = std::make_shared<SettingsStore>(preferences, "settings");
    AppSettings settings;
    settings.backend = "openai";
    settings.model = "m";
    store->save(settings);
    SessionParts parts;
    parts.settingsStore = store;
    parts.secrets = std::make_shared<InMemorySecretStore>();
    parts.conversations = conversations;
    auto factory = std::make_shared<BrainFactory>(parts.secrets, BrainFactory::Options{});
    parts.makeBrain = [factory](const AppSettings& s) { return factory->make(s); };
    parts.chatFiles = std::make_shared<IntakeChatFiles>(*conversations);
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
    ChatPanelView view(session, SkinCatalog::skin("midnight", {}));
    view.resize(420, 640);
    view.show();
    // The empty chat in front settles.
    QElapsedTimer settled;
    settled.start();
    spinUntil([&] { return settled.elapsed() > 300; });

    StallMeter meter;
    meter.start();
    session.openSession(*other);
    const bool shown = spinUntil([&] {
      return session.settings().activeSessionID == *other && view.transcript() && view.transcript()->arrived();
    });
    // A few more turns of the loop, for the pictures' first paint.
    QElapsedTimer settle;
    settle.start();
    spinUntil([&] { return settle.elapsed() > 300; });
    report(state, meter.stopMs());
    if (!shown) state.SkipWithError("the chat never showed");
  }
}

// Return in a chat whose history is 4 MB: the history is saved as the message goes.
void sendInALongChat(benchmark::State& state) {
  const size_t bytes = tovik::bench::shortRun() ? 400'000 : 4'000'000;
  const std::string words(2'000, 'w');
  std::vector<Message> history;
  for (size_t total = 0; total < bytes; total += words.size()) {
    history.push_back(Message{history.size() % 2 ? Message::Role::assistant : Message::Role::user,
                              {ContentBlock::text(words)}});
  }
  for (auto _ : state) {
    Desk desk(history);
    Session& session = *desk.session;
    session.front();
    StallMeter meter;
    meter.start();
    session.send("one more", false);
    QElapsedTimer settle;
    settle.start();
    spinUntil([&] { return settle.elapsed() > 200; });
    report(state, meter.stopMs());
    state.counters["history_mb"] = static_cast<double>(bytes) / 1e6;
  }
}

}  // namespace

BENCHMARK(sendWithPrivatePage)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(openChatWithAttachments)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(sendInALongChat)->Unit(benchmark::kMillisecond)->Iterations(1);

TOVIK_QT_BENCHMARK_MAIN();

#include "TovikKit/looks/CaptureModel.h"

#include <sys/stat.h>

#include <condition_variable>
#include <mutex>
#include <set>
#include <stop_token>
#include <thread>
#include <string>

#include <QBuffer>
#include <QMimeData>
#include <QTimer>

#include "Intake/ChatFileProblem.h"
#include "Intake/MemoryIntake.h"
#include "Pictures.h"
#include "SessionFixture.h"
#include "TovikKit/looks/CaptureFiles.h"
#include "support/PictureBombs.h"

namespace tovik {
namespace {

using Kind = CaptureModel::State::Kind;
using testing::pngBytes;

const std::string kPDF = "%PDF-1.4\n1 0 obj << >> endobj\ntrailer << >>\n%%EOF\n";

class Capture : public testing::SessionTest {
 protected:
  CaptureModel& model() {
    if (!m_model) {
      start();
      m_model = std::make_unique<CaptureModel>(*session);
      m_model->open(false);
    }
    return *m_model;
  }
  // Until the linger of the keep that just ended has run out: a timer started after the
  // model's own, ending half a linger after it, has fired.
  void pastLinger(const CaptureModel& m) {
    bool past = false;
    QTimer::singleShot(m.linger * 3 / 2, [&] { past = true; });
    ASSERT_TRUE(spinUntil([&] { return past; }));
  }
  std::unique_ptr<CaptureModel> m_model;
};

TEST_F(Capture, FileCountAndSizeLimits) {
  CaptureModel& m = model();
  for (int i = 0; i < 8; ++i) m.add("x", "f" + std::to_string(i) + ".txt");
  m.add("x", "ninth.txt");
  EXPECT_EQ(m.files().size(), 8u);
  EXPECT_EQ(m.state(), CaptureModel::State::problem("8 files at most can be kept at once."));
  m.remove(m.files()[3].id);
  m.add("x", "again.txt");
  EXPECT_EQ(m.files().size(), 8u);
  EXPECT_EQ(m.state().kind, Kind::writing);

  m.setFiles({});
  m.add(std::string(20'000'000, 'a'), "exact.txt");
  EXPECT_EQ(m.files().size(), 1u);
  m.add(std::string(20'000'001, 'a'), "huge.bin");
  EXPECT_EQ(m.files().size(), 1u);
  EXPECT_EQ(m.state().message, "\"huge.bin\" is too big. Files up to 20 MB can be added.");
}

TEST_F(Capture, PicturesNeedWordsAndFilesOnlyWhenAsked) {
  CaptureModel& m = model();
  EXPECT_EQ(m.placeholder(), "Keep something\u2026");
  m.add(pngBytes(), "shot.png");
  ASSERT_FALSE(m.files()[0].preview.isNull());
  EXPECT_LE(std::max(m.files()[0].preview.width(), m.files()[0].preview.height()), 240);
  EXPECT_TRUE(m.needsWords());
  EXPECT_EQ(m.placeholder(), "What is this a picture of?");
  m.keep();
  EXPECT_EQ(m.state().message, "Say what this picture is, then Return. It is how you will find it later.");
  EXPECT_EQ(m.files().size(), 1u);

  m.setFiles({});
  m.add(kPDF, "paper.pdf");
  EXPECT_TRUE(m.files()[0].preview.isNull());
  EXPECT_FALSE(m.needsWords());
  m.setAsking(true);
  EXPECT_TRUE(m.needsWords());
  EXPECT_EQ(m.placeholder(), "What is this file?");
  m.setText("the paper");
  EXPECT_FALSE(m.needsWords());
}

TEST_F(Capture, KeepsIntoARealMemoryAndClosesAfterTheLinger) {
  CaptureModel& m = model();
  std::shared_ptr<Memories> memories = openMemory();
  const std::string assistant = session->settings().activeAssistant().id;
  int done = 0;
  m.onDone = [&] { ++done; };
  m.linger = std::chrono::milliseconds(60);

  m.setText("  \n ");
  m.keep();
  EXPECT_EQ(m.state().kind, Kind::writing) << "blank words and no files: nothing happens";

  m.setText("Dentist on Friday, bring the card");
  m.add("Appointment card\n", "card.txt");
  m.keep();
  ASSERT_TRUE(spinUntil([&] { return !m.keeping(); }));
  ASSERT_EQ(m.state().kind, Kind::kept) << m.state().message;
  EXPECT_EQ(m.state().message, "Kept for " + session->settings().activeAssistant().name + ".");
  EXPECT_TRUE(m.text().empty());
  EXPECT_TRUE(m.files().empty());
  const auto items = memories->list(assistant, std::nullopt, 10, false);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].text, "Dentist on Friday, bring the card");
  ASSERT_EQ(items[0].files.size(), 1u);
  EXPECT_EQ(items[0].files[0].name, "card.txt");
  EXPECT_EQ(items[0].source, MemoryItem::Source::typed);
  ASSERT_TRUE(spinUntil([&] { return done == 1; }));
  pastLinger(m);
  EXPECT_EQ(done, 1) << "done more than once";

  // Files with no words came from a drop or a paste.
  m.setText(" \n");
  m.add("Receipt 42\n", "receipt.txt");
  m.keep();
  ASSERT_TRUE(spinUntil([&] { return !m.keeping(); }));
  ASSERT_EQ(m.state().kind, Kind::kept) << m.state().message;
  const auto filesOnly = memories->list(assistant, std::nullopt, 10, false);
  const auto receipt = std::ranges::find_if(filesOnly, [](const MemoryItem& item) { return item.text.empty(); });
  ASSERT_NE(receipt, filesOnly.end());
  EXPECT_EQ(receipt->source, MemoryItem::Source::pasted);
  ASSERT_TRUE(spinUntil([&] { return done == 2; }));

  // A file added within the linger keeps the panel open.
  m.setText("second");
  m.keep();
  ASSERT_TRUE(spinUntil([&] { return !m.keeping(); }));
  ASSERT_EQ(m.state().kind, Kind::kept);
  m.add("x", "late.txt");
  pastLinger(m);
  EXPECT_EQ(done, 2);
  EXPECT_EQ(m.state().kind, Kind::writing);
}

TEST_F(Capture, ProblemsKeepTheTextAndFiles) {
  CaptureModel& m = model();
  m.setText("a note");
  m.add("x", "a.txt");
  m.keep();
  EXPECT_EQ(m.state(), CaptureModel::State::problem("Your memory is not open. Open the Memory window to see why."));
  EXPECT_EQ(m.text(), "a note");
  EXPECT_EQ(m.files().size(), 1u);
  m.open(false);
  EXPECT_EQ(m.state().kind, Kind::problem) << "a problem stays when the panel opens again";

  m.setCapture([](auto&&...) { return std::expected<std::string, CaptureProblem>("Kept for Tovik."); });
  m.keep();
  ASSERT_TRUE(spinUntil([&] { return m.state().kind == Kind::kept; }));
  m.open(false);
  EXPECT_EQ(m.state().kind, Kind::writing) << "a kept message goes when the panel opens again";
}

// A store that holds until it is let go, or stopped, or a deadline passes; shared with its
// thread, which may outlive the test's model.
struct HeldStore {
  std::mutex mutex;
  std::condition_variable changed;
  bool let = false;
  bool offMain = false;
  bool sawStop = false;
  int calls = 0;
  bool ended = false;

  std::expected<std::string, CaptureProblem> keep(std::thread::id mainThread, std::stop_token stop) {
    // Registered before the lock: with the stop already asked it runs here at once.
    std::stop_callback wake(stop, [this] {
      std::lock_guard woken(mutex);
      changed.notify_all();
    });
    std::unique_lock lock(mutex);
    ++calls;
    offMain = std::this_thread::get_id() != mainThread;
    changed.wait_for(lock, std::chrono::seconds(3), [&] { return let || stop.stop_requested(); });
    sawStop = stop.stop_requested();
    ended = true;
    changed.notify_all();
    if (!let) return std::unexpected(CaptureProblem{"held"});
    return "Kept for Tovik.";
  }
  void letGo() {
    std::lock_guard lock(mutex);
    let = true;
    changed.notify_all();
  }
  bool waitEnded() {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(5), [&] { return ended; });
  }
};

TEST_F(Capture, KeepingRunsOffTheMainThreadWithItsOutcomeBackHereAndEndsWithTheModel) {
  CaptureModel& m = model();
  const auto store = std::make_shared<HeldStore>();
  const auto mainThread = std::this_thread::get_id();
  m.setCapture([store, mainThread](const std::string&, const std::vector<CaptureFile>&, const std::string&,
                                   std::stop_token stop) { return store->keep(mainThread, stop); });
  m.setText("a note");
  m.add("x", "a.txt");
  m.keep();
  EXPECT_TRUE(m.keeping());
  m.keep();  // a second press while the first runs starts nothing
  // Only a turning event loop lets the store go: a keeping on the main thread never sees it.
  QTimer::singleShot(0, [store] { store->letGo(); });
  ASSERT_TRUE(spinUntil([&] { return !m.keeping(); }));
  EXPECT_EQ(m.state(), CaptureModel::State::kept("Kept for Tovik.")) << m.state().message;
  EXPECT_TRUE(store->offMain);
  EXPECT_EQ(store->calls, 1);
  EXPECT_TRUE(m.text().empty());
  EXPECT_TRUE(m.files().empty());

  // Words typed while a keeping runs stay when it ends.
  const auto later = std::make_shared<HeldStore>();
  m.setCapture([later, mainThread](const std::string&, const std::vector<CaptureFile>&, const std::string&,
                                   std::stop_token stop) { return later->keep(mainThread, stop); });
  m.setText("first");
  m.keep();
  m.setText("first and more");
  m.add("y", "late.txt");
  later->letGo();
  ASSERT_TRUE(spinUntil([&] { return !m.keeping(); }));
  EXPECT_EQ(m.state().kind, Kind::kept);
  EXPECT_EQ(m.text(), "first and more");
  EXPECT_EQ(m.files().size(), 1u);

  // The model going (the program quitting) asks the keeping to stop; nothing waits for it.
  const auto stopped = std::make_shared<HeldStore>();
  m.setCapture([stopped, mainThread](const std::string&, const std::vector<CaptureFile>&, const std::string&,
                                     std::stop_token stop) { return stopped->keep(mainThread, stop); });
  m.keep();
  m_model.reset();
  ASSERT_TRUE(stopped->waitEnded());
  EXPECT_TRUE(stopped->sawStop);
  QCoreApplication::processEvents();
}

TEST_F(Capture, KeepingIntoARealMemoryChecksForPrivateWordsAndDueDates) {
  CaptureModel& m = model();
  std::shared_ptr<Memories> memories = openMemory();
  const std::string assistant = session->settings().activeAssistant().id;
  const int revision = session->memoryRevision();
  m.setText("Card 4111 1111 1111 1111 expires 12 March 2031");
  m.keep();
  ASSERT_TRUE(spinUntil([&] { return !m.keeping(); }));
  ASSERT_EQ(m.state().kind, Kind::kept) << m.state().message;
  EXPECT_EQ(m.state().message, "Kept privately as \"Bank card\". Not shown to the AI.");
  EXPECT_GT(session->memoryRevision(), revision);
  const auto items = memories->list(assistant, std::nullopt, 10, false);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_TRUE(items[0].isPrivate);
  EXPECT_TRUE(items[0].remindAt.has_value());

}

TEST_F(Capture, FilesAreCheckedBeforeTheyAreRead) {
  std::filesystem::create_directories(folder);
  const auto small = writeFile("small.txt", "hello");
  EXPECT_EQ(CaptureFiles::read(small, 100), "hello");
  EXPECT_EQ(CaptureFiles::read(small, 4).error(), "\"small.txt\" is too big. Files up to 20 MB can be added.");
  EXPECT_FALSE(CaptureFiles::read(folder, 100));
  EXPECT_FALSE(CaptureFiles::read(folder / "missing.txt", 100));
  // A pipe with no writer would block a reader for ever: it is refused unread.
  const auto fifo = folder / "pipe";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const auto refused = CaptureFiles::read(fifo, 100);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("\"pipe\""), std::string::npos);

  // A read past its deadline gives up with the file's sentence.
  EXPECT_EQ(CaptureFiles::read(small, 100, std::chrono::steady_clock::now() - std::chrono::seconds(1)).error(),
            ChatFileProblem::unreadable("small.txt").message);

  // Read off the main thread and handed to the model in the order given; a failure names it.
  CaptureModel& m = model();
  CaptureFiles::readInto(m, {small, fifo});
  EXPECT_TRUE(m.files().empty()) << "read on the main thread";
  ASSERT_TRUE(spinUntil([&] { return m.files().size() == 1 && m.state().kind == Kind::problem; }))
      << m.files().size() << " " << m.state().message;
  EXPECT_EQ(m.files()[0].data, "hello");
  EXPECT_NE(m.state().message.find("\"pipe\""), std::string::npos) << m.state().message;
}

TEST_F(Capture, DroppedFilesAreCountedBeforeAnyIsRead) {
  std::vector<std::filesystem::path> dropped;
  for (int i = 0; i < 12; ++i) dropped.push_back(writeFile("f" + std::to_string(i) + ".txt", std::to_string(i)));
  CaptureModel& m = model();
  CaptureFiles::readInto(m, dropped);
  // Refused at once, before a file was read: nothing waits for twelve reads.
  EXPECT_EQ(m.state(), CaptureModel::State::problem("8 files at most can be kept at once."));
  ASSERT_TRUE(spinUntil([&] { return m.files().size() == 8; }));
  for (int i = 0; i < 8; ++i) EXPECT_EQ(m.files()[size_t(i)].data, std::to_string(i));

  // Room is counted with the files still on their way.
  m.setFiles({});
  m.setState(CaptureModel::State::writing());
  CaptureFiles::readInto(m, {dropped.begin(), dropped.begin() + 6});
  CaptureFiles::readInto(m, {dropped.begin() + 6, dropped.end()});
  EXPECT_EQ(m.state().kind, Kind::problem);
  ASSERT_TRUE(spinUntil([&] { return m.files().size() == 8; }));
  EXPECT_EQ(m.room(), 0) << "more on their way";
  // Each drop keeps its own order; two drops in flight may interleave.
  std::set<std::string> kept;
  for (const auto& file : m.files()) kept.insert(file.data);
  EXPECT_EQ(kept, (std::set<std::string>{"0", "1", "2", "3", "4", "5", "6", "7"}));
}

TEST_F(Capture, PicturesAreSizedFirstAndDecodedOffTheMainThread) {
  CaptureModel& m = model();
  CaptureFiles::pictureInto(m, std::string(20'000'001, 'p'), "Pasted image");
  EXPECT_EQ(m.state().message, "\"Pasted image\" is too big. Files up to 20 MB can be added.");

  CaptureFiles::pictureInto(m, pngBytes(), "Pasted image");
  EXPECT_TRUE(m.files().empty()) << "decoded on the main thread";
  ASSERT_TRUE(spinUntil([&] { return m.files().size() == 1; }));
  EXPECT_FALSE(m.files()[0].preview.isNull());
  EXPECT_EQ(m.state().kind, Kind::writing);

  // A picture given as an image is encoded as PNG, off the main thread too.
  QMimeData image;
  QImage picture(500, 200, QImage::Format_RGB32);
  picture.fill(Qt::red);
  image.setImageData(picture);
  ASSERT_TRUE(CaptureFiles::takePicture(m, image));
  EXPECT_EQ(m.files().size(), 1u) << "encoded on the main thread";
  ASSERT_TRUE(spinUntil([&] { return m.files().size() == 2; }));
  EXPECT_TRUE(m.files()[1].data.starts_with("\x89PNG"));
  EXPECT_EQ(m.files()[1].preview.width(), 240);

  QMimeData words;
  words.setText("no picture");
  EXPECT_FALSE(CaptureFiles::takePicture(m, words));
}

// Another program's picture, offered only as a JPEG (Qt would also make an image of it).
class ForeignPicture final : public QMimeData {
 public:
  explicit ForeignPicture(std::string jpeg) : m_jpeg(std::move(jpeg)) {}
  QStringList formats() const override { return {"image/jpeg", "application/x-qt-image"}; }
  bool hasFormat(const QString& type) const override { return formats().contains(type); }
  mutable std::vector<QString> asked;

 protected:
  QVariant retrieveData(const QString& type, QMetaType) const override {
    asked.push_back(type);
    if (type == "image/jpeg") return QByteArray(m_jpeg.data(), qsizetype(m_jpeg.size()));
    return {};
  }

 private:
  std::string m_jpeg;
};

// Its bytes are taken as they are and previewed by the picture helper; the image, which Qt
// would decode whole on the main thread, is never asked for.
TEST_F(Capture, AnotherProgramsPictureIsTakenAsItsBytes) {
  CaptureModel& m = model();
  QImage picture(500, 200, QImage::Format_RGB32);
  picture.fill(Qt::red);
  QByteArray jpeg;
  QBuffer buffer(&jpeg);
  buffer.open(QIODevice::WriteOnly);
  ASSERT_TRUE(picture.save(&buffer, "JPEG"));
  ForeignPicture mime(jpeg.toStdString());
  ASSERT_TRUE(CaptureFiles::takePicture(m, mime));
  ASSERT_TRUE(spinUntil([&] { return m.files().size() == 1; }));
  EXPECT_EQ(m.files()[0].data, jpeg.toStdString());
  EXPECT_EQ(m.files()[0].preview.width(), 240);
  EXPECT_TRUE(std::ranges::find(mime.asked, QString("application/x-qt-image")) == mime.asked.end());
}

// Decode bombs of every picture format taken, pasted into the bar and kept: the preview and
// the keeping decode them in the limited helper, so this process grows by little; the bar
// then shows a preview within its side, or the file as a chip, and says it was kept or why
// not. (How long the window stalls meanwhile is the program test's to measure.)
TEST_F(Capture, DecodeBombsOfEveryFormatAreDecodedOutsideTheProgram) {
  CaptureModel& m = model();
  std::shared_ptr<Memories> memories = openMemory();
  m.linger = std::chrono::milliseconds(0);
  // Keeping reads a picture's words too, within their own deadline.
  const auto settle = [](auto done) {
    const auto until = std::chrono::steady_clock::now() + MemoryIntake::wordsDeadline * 2;
    while (!done() && std::chrono::steady_clock::now() < until) {
      QCoreApplication::processEvents();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return done();
  };
  for (const test::PictureBomb& bomb : test::pictureBombs()) {
    const std::string name = "bomb." + bomb.format;
    SCOPED_TRACE(name + " of " + std::to_string(bomb.side) + "²");
    const test::PeakResident peak;
    CaptureFiles::pictureInto(m, bomb.bytes, name);
    ASSERT_TRUE(settle([&] { return m.files().size() == 1; }));
    const QImage preview = m.files()[0].preview;
    if (!preview.isNull()) {
      EXPECT_LE(std::max(preview.width(), preview.height()), CaptureModel::kPreviewSide);
    }
    m.setText("A picture from outside");
    m.keep();
    ASSERT_TRUE(settle([&] { return !m.keeping(); }));
    if (m.state().kind == Kind::kept) {
      EXPECT_TRUE(m.files().empty());
    } else {
      ASSERT_EQ(m.state().kind, Kind::problem);
      EXPECT_EQ(m.state().message, ChatFileProblem::unreadable(name).message);
      m.remove(m.files()[0].id);
    }
    EXPECT_LE(peak.grownMB(), 100);
    ASSERT_TRUE(m.files().empty());
  }
}

}  // namespace
}  // namespace tovik

#include "TovikKit/looks/OrbView.h"

namespace tovik {
namespace {

TEST_F(Capture, OrbFactsFollowTheSettingsAndTheVoice) {
  start();
  session->updateSettings([](AppSettings& s) {
    s.skin = "paper";
    s.orbGlow = "loud";
    s.orbLively = false;
    s.assistants.front().accent = "teal";
  });
  spin();
  const OrbFacts facts = OrbFacts::of(*session, VoiceState::transcribing, true);
  EXPECT_EQ(facts.mood, AvatarMood::listening);
  EXPECT_FALSE(facts.lively);
  EXPECT_EQ(facts.glow, OrbGlow::Level::normal);
  EXPECT_EQ(facts.skin.id, "paper");
  EXPECT_EQ(facts.skin.accent, (RGB{0.0, 0.5, 0.52}));
  EXPECT_EQ(OrbFacts::of(*session, VoiceState::idle, true).mood, AvatarMood::idle);
}

}  // namespace
}  // namespace tovik

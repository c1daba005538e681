#pragma once
// The capture panel's model: what is about to be kept (typed words, up to 8 files of at most
// 20 MB each), whether it can be kept yet, the keeping itself through MemoryCapture, the
// outcome shown in the footer, and the hook that lets the shell close the panel a moment after
// a successful keep. One model lives for the whole run; the panel is shown around it.
//
// Main thread only. Observed fields tell through their signals only on a real change. The
// keeping itself runs on a thread of its own and tells its outcome back here; when the model
// goes, a keeping still running is asked to stop and nothing waits for it.

#include <QImage>
#include <QObject>
#include <QTimer>
#include <QUuid>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <expected>
#include <memory>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "TovikKit/looks/MemoryCapture.h"
#include "TovikKit/looks/OrbGeometry.h"

namespace tovik {

class Session;

class CaptureModel : public QObject {
  Q_OBJECT

 public:
  static constexpr int kFileLimit = MemoryCapture::kFileLimit;
  static constexpr qint64 kSizeLimit = 20'000'000;
  static constexpr int kPreviewSide = 240;

  struct File {
    QUuid id;
    std::string name;
    std::string data;
    QImage preview;  // null when the bytes are no picture
    bool operator==(const File& other) const { return id == other.id; }
  };

  struct State {
    enum class Kind { writing, kept, problem };
    Kind kind = Kind::writing;
    std::string message;
    static State writing() { return {}; }
    static State kept(std::string m) { return {Kind::kept, std::move(m)}; }
    static State problem(std::string m) { return {Kind::problem, std::move(m)}; }
    bool operator==(const State&) const = default;
  };

  using Tail = CapturePlacement::Tail;
  // The keeping off the main thread; MemoryCapture's checks and keeping over the session
  // unless a test gives another. It should end soon once its stop is asked.
  using Capture = std::function<std::expected<std::string, CaptureProblem>(
      const std::string& text, const std::vector<CaptureFile>& files, const std::string& assistant,
      std::stop_token stop)>;

  explicit CaptureModel(Session& session, QObject* parent = nullptr);
  ~CaptureModel() override;

  [[nodiscard]] Session& session() const { return m_session; }
  [[nodiscard]] const std::string& text() const { return m_text; }
  [[nodiscard]] const std::vector<File>& files() const { return m_files; }
  [[nodiscard]] const std::string& assistant() const { return m_assistant; }
  [[nodiscard]] const State& state() const { return m_state; }
  [[nodiscard]] bool asking() const { return m_asking; }
  [[nodiscard]] std::optional<Tail> tail() const { return m_tail; }
  // A keeping is running; another waits until it has ended.
  [[nodiscard]] bool keeping() const { return m_keeping; }

  void setText(std::string text);
  void setFiles(std::vector<File> files);
  void setAssistant(std::string id);
  void setState(State state);
  void setAsking(bool asking);
  void setTail(std::optional<Tail> tail);
  // Called once a successful keep has been shown for `linger`, if it is still shown.
  std::function<void()> onDone;
  std::chrono::milliseconds linger{900};
  void setCapture(Capture capture) { m_capture = std::move(capture); }

  // Readies the model each time the panel is shown: the active assistant, `asking`, no tail,
  // and a kept message gone (a problem stays, and so do text and files).
  void open(bool asking);
  // Adds one file, or sets the problem of the file limit or the size limit.
  void add(std::string data, std::string name);
  // The same with its preview made already (off the main thread).
  void add(std::string data, std::string name, QImage preview);
  // "8 files at most can be kept at once."
  [[nodiscard]] static std::string fileLimitProblem();

  // Files on their way (being read or previewed) count against the limit before they
  // arrive: `room` is how many more may be sent for; `expect` counts some on their way,
  // `arrived` one that came (added or not).
  [[nodiscard]] int room() const { return kFileLimit - int(m_files.size()) - m_incoming; }
  void expect(int count) { m_incoming += count; }
  void arrived() { m_incoming = std::max(m_incoming - 1, 0); }
  // True once the model is gone; work for it off the main thread stops when it reads true.
  [[nodiscard]] std::shared_ptr<const std::atomic<bool>> goneFlag() const { return m_gone; }
  // Removes every waiting file with this id.
  void remove(const QUuid& id);
  // Keeps what is waiting, or explains why not: the checks of the session here, the rest off
  // the main thread. On success the words and files kept leave the panel (ones added meanwhile
  // stay).
  void keep();

  [[nodiscard]] bool hasWords() const;
  [[nodiscard]] bool needsWords() const;
  [[nodiscard]] bool anyPicture() const;
  [[nodiscard]] std::string placeholder() const;

  // A thumbnail of the bytes no larger than `side` on its longer side, orientation applied;
  // a null image when they are no picture or can't be decoded within the picture helper's
  // limits. Blocks while the helper decodes: off the main thread.
  [[nodiscard]] static QImage preview(const std::string& bytes, int side);

 signals:
  void textChanged();
  void filesChanged();
  void assistantChanged();
  void stateChanged();
  void askingChanged();
  void tailChanged();
  void keepingChanged();

 private:
  Session& m_session;
  std::string m_text;
  std::vector<File> m_files;
  std::string m_assistant;
  State m_state;
  bool m_asking = false;
  std::optional<Tail> m_tail;
  void setKeeping(bool keeping);
  void finishKeeping(std::expected<std::string, CaptureProblem> kept, const std::string& text,
                     const std::vector<QUuid>& files);

  Capture m_capture;
  bool m_keeping = false;
  std::stop_source m_stop;
  QTimer m_done;
  int m_incoming = 0;
  const std::shared_ptr<std::atomic<bool>> m_gone = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace tovik

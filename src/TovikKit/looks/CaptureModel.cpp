/*
 * Holds the words and files waiting to be kept and hands copies of them to a detached thread for
 * the keeping. keep() makes its checks on the main thread and starts the worker; the outcome is
 * posted back to finishKeeping(), which takes the kept items out and starts the timer that leads
 * to onDone. The setters emit only when a value differs, so views can follow the signals without
 * loops. m_keeping admits one keeping at a time, and the destructor asks a running one to stop
 * without waiting for it.
 */
#include "TovikKit/looks/CaptureModel.h"

#include <QCoreApplication>
#include <QPointer>
#include <algorithm>
#include <thread>

#include "Intake/ChatFileProblem.h"
#include "Intake/ChatFiles.h"
#include "PictureModule/PictureImage.h"
#include "PictureModule/PictureReading.h"
#include "TovikKit/session/AppPost.h"
#include "TovikKit/session/Session.h"

namespace tovik {

namespace {
constexpr const char* kPictureWords = "Say what this picture is, then Return. It is how you will find it later.";
constexpr const char* kFileWords = "Say what this file is, then Return. It is how you will find it later.";
}  // namespace

CaptureModel::CaptureModel(Session& session, QObject* parent) : QObject(parent), m_session(session) {
  m_done.setSingleShot(true);
  connect(&m_done, &QTimer::timeout, this, [this] {
    if (m_state.kind == State::Kind::kept && onDone) onDone();
  });
}

CaptureModel::~CaptureModel() {
  *m_gone = true;
  m_stop.request_stop();
}

std::string CaptureModel::fileLimitProblem() {
  return std::to_string(kFileLimit) + " files at most can be kept at once.";
}

void CaptureModel::setText(std::string text) {
  if (text == m_text) return;
  m_text = std::move(text);
  emit textChanged();
}

// Files compare by id alone, so a list with the same ids in the same order counts as unchanged
// even if a name or preview differs.
void CaptureModel::setFiles(std::vector<File> files) {
  if (files == m_files) return;
  m_files = std::move(files);
  emit filesChanged();
}

void CaptureModel::setAssistant(std::string id) {
  if (id == m_assistant) return;
  m_assistant = std::move(id);
  emit assistantChanged();
}

void CaptureModel::setState(State state) {
  if (state == m_state) return;
  m_state = std::move(state);
  // A keep shown and then replaced never closes the panel later.
  if (m_state.kind != State::Kind::kept) m_done.stop();
  emit stateChanged();
}

void CaptureModel::setAsking(bool asking) {
  if (asking == m_asking) return;
  m_asking = asking;
  emit askingChanged();
}

void CaptureModel::setKeeping(bool keeping) {
  if (keeping == m_keeping) return;
  m_keeping = keeping;
  emit keepingChanged();
}

void CaptureModel::setTail(std::optional<Tail> tail) {
  if (tail == m_tail) return;
  m_tail = tail;
  emit tailChanged();
}

void CaptureModel::open(bool asking) {
  setAssistant(m_session.settings().activeAssistant().id);
  setAsking(asking);
  setTail(std::nullopt);
  // Leaving the kept state also stops m_done, so a panel shown again within the linger is not
  // closed by the earlier keep.
  if (m_state.kind == State::Kind::kept) setState(State::writing());
}

void CaptureModel::add(std::string data, std::string name) {
  // Sized first: a picture over the limit is never decoded.
  if (m_files.size() >= size_t(kFileLimit) || qint64(data.size()) > kSizeLimit) {
    // The null preview is never stored: the other overload meets the same limit and sets the
    // problem.
    add(std::move(data), std::move(name), QImage());
    return;
  }
  QImage shown = preview(data, kPreviewSide);
  add(std::move(data), std::move(name), std::move(shown));
}

void CaptureModel::add(std::string data, std::string name, QImage shown) {
  if (m_files.size() >= size_t(kFileLimit)) {
    setState(State::problem(fileLimitProblem()));
    return;
  }
  // Exactly 20,000,000 bytes still pass; one more is refused.
  if (qint64(data.size()) > kSizeLimit) {
    setState(State::problem(ChatFileProblem::tooBig(name).message));
    return;
  }
  File file{QUuid::createUuid(), std::move(name), std::move(data), std::move(shown)};
  std::vector<File> files = m_files;
  files.push_back(std::move(file));
  setFiles(std::move(files));
  // A file that fits clears an earlier problem, and ends a kept message together with its pending
  // close.
  setState(State::writing());
}

void CaptureModel::remove(const QUuid& id) {
  std::vector<File> files = m_files;
  std::erase_if(files, [&](const File& f) { return f.id == id; });
  setFiles(std::move(files));
}

// Spaces, newlines and carriage returns are blank; other characters, a tab included, count as
// words.
bool CaptureModel::hasWords() const {
  return std::ranges::any_of(m_text, [](char c) { return c != ' ' && c != '\n' && c != '\r'; });
}

bool CaptureModel::anyPicture() const {
  return std::ranges::any_of(m_files, [](const File& f) { return !f.preview.isNull(); });
}

// With no words typed, a file without a preview can be kept if m_asking is false but needs words
// if it is true. A picture needs them either way.
bool CaptureModel::needsWords() const {
  if (hasWords()) return false;
  if (m_asking) return !m_files.empty();
  return anyPicture();
}

std::string CaptureModel::placeholder() const {
  if (anyPicture()) return "What is this a picture of?";
  if (m_asking && !m_files.empty()) return "What is this file?";
  return "Keep something\u2026";
}

void CaptureModel::keep() {
  if (m_keeping) return;
  if (needsWords()) {
    setState(State::problem(anyPicture() ? kPictureWords : kFileWords));
    return;
  }
  // Nothing is waiting, so the state stays as it is and no problem is shown.
  if (!hasWords() && m_files.empty()) return;
  std::vector<CaptureFile> files;
  // The ids tell finishKeeping() which files went out, so ones added meanwhile are left alone.
  std::vector<QUuid> ids;
  for (const File& f : m_files) {
    files.push_back({f.data, f.name});
    ids.push_back(f.id);
  }
  Capture work = m_capture;
  if (!work) {
    // The checks that read the session run here; file intake (a picture's words) and the
    // write do not.
    auto keeping = MemoryCapture::prepare(m_session, m_text, files.size(), m_assistant);
    if (!keeping) {
      setState(State::problem(keeping.error().message));
      return;
    }
    // Text and assistant go unused here because prepare() was already given them.
    work = [keeping = std::move(*keeping)](const std::string&, const std::vector<CaptureFile>& files,
                                           const std::string&, std::stop_token stop) {
      return MemoryCapture::keep(keeping, files, stop);
    };
  }
  setKeeping(true);
  // Detached: quitting never waits for a keeping; the model's stop ends it at its next step.
  std::thread([work = std::move(work), text = m_text, files = std::move(files), assistant = m_assistant,
               ids = std::move(ids), stop = m_stop.get_token(), model = QPointer<CaptureModel>(this)]() mutable {
    auto kept = work(text, files, assistant, stop);
    // Only the destructor requests the stop, so there is no model left to tell.
    if (stop.stop_requested()) return;
    // Handed to the application, which outlives the model; the model is looked at there.
    appPost([model = std::move(model), kept = std::move(kept), text = std::move(text), ids = std::move(ids)]() mutable {
      if (model) model->finishKeeping(std::move(kept), text, ids);
    });
  }).detach();
}

void CaptureModel::finishKeeping(std::expected<std::string, CaptureProblem> kept, const std::string& text,
                                 const std::vector<QUuid>& files) {
  setKeeping(false);
  // After a failure the words and files stay, ready for another try.
  if (!kept) {
    setState(State::problem(kept.error().message));
    return;
  }
  m_session.raiseMemoryRevision();
  // Words edited during the keeping stay whole: "milk" kept while the field now reads "milk, eggs"
  // clears nothing.
  if (m_text == text) setText({});
  std::vector<File> left = m_files;
  std::erase_if(left, [&](const File& f) { return std::ranges::find(files, f.id) != files.end(); });
  setFiles(std::move(left));
  setState(State::kept(*kept));
  // Starting a running timer restarts it, so a second keep with the same message, which setState()
  // ignores, still gets its full linger.
  m_done.start(linger);
}

QImage CaptureModel::preview(const std::string& bytes, int side) {
  // Decoded by the picture helper, never here; a picture past the intake's bound is refused
  // before a row is decoded.
  auto read = picture::read(bytes, {.longestSide = side, .mostSourcePixels = ChatFiles::mostPixels, .orient = true});
  // A null image is what marks a file as no picture for anyPicture(), so an undecodable picture is
  // treated as a plain file.
  if (!read) return {};
  return picture::imageOf(*read);
}

}  // namespace tovik

/*
 * Catches the X11 message that ends a drag over one widget before Qt acts on it, and has a worker
 * thread read the data instead. `over` records what the drag offers and arms `nativeEventFilter`;
 * the filter rewrites a matching message into a leave and calls `start`. The worker that `start`
 * launches queues its result back to this object's thread, where it is handed to `m_dropped`. The
 * other members belong to the GUI thread; a worker writes only its `finished` flag.
 */
#include "TovikKit/looks/DropOffers.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QMetaObject>
#include <QMimeData>
#include <QWidget>
#include <QWindow>

#include <xcb/xcb.h>

#include <cstring>

namespace tovik {

namespace {

// Null when there is no application or it does not run on X11; the atoms then stay 0 and the
// filter lets every event through.
xcb_connection_t* x11() {
  auto* app = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  return app ? app->connection() : nullptr;
}

// Waits for the server's reply, one round trip. The 0 argument has the atom created if it does not
// exist yet; a failed request returns 0, which the filter takes as not known.
uint32_t intern(xcb_connection_t* connection, const char* name) {
  const auto cookie = xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name);
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
  const uint32_t atom = reply ? reply->atom : 0;
  free(reply);
  return atom;
}

}  // namespace

DropOffers::DropOffers(QWidget* target, uint64_t pictureLimit, std::function<void(const Outcome&)> dropped,
                       uint64_t textLimit, Text text)
    : QObject(target), m_target(target), m_pictureLimit(pictureLimit), m_textLimit(textLimit), m_text(text),
      m_dropped(std::move(dropped)) {
  QCoreApplication::instance()->installNativeEventFilter(this);
}

DropOffers::~DropOffers() {
  if (auto* app = QCoreApplication::instance()) app->removeNativeEventFilter(this);
  // A stop wakes the read at once, so the joins below are short.
  for (auto& worker : m_workers) worker.thread.request_stop();
  // Each jthread joins as it is destroyed. All were asked to stop beforehand, so the waits overlap
  // rather than add up.
  m_workers.clear();
}

void DropOffers::over(const QMimeData& offered, bool taking) {
  m_taking = taking;
  if (!taking) return;
  // Kept until the drop, because the drop message itself does not name the forms.
  m_offered.clear();
  for (const QString& format : offered.formats()) m_offered.push_back(format.toStdString());
  if (!m_dropAtom) {
    if (xcb_connection_t* connection = x11()) {
      m_dropAtom = intern(connection, "XdndDrop");
      m_leaveAtom = intern(connection, "XdndLeave");
    }
  }
}

void DropOffers::left() { m_taking = false; }

const char* DropOffers::sentence(platform::DragFailure failure) {
  return failure == platform::DragFailure::tooLarge ? kTooLarge : kNoAnswer;
}

bool DropOffers::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
  if (!m_taking || !m_dropAtom || !m_leaveAtom || !m_target || eventType != "xcb_generic_event_t") return false;
  auto* event = static_cast<xcb_generic_event_t*>(message);
  // The mask strips the bit X sets on events sent by another client, as drag messages are: 0xa1
  // becomes 33, a client message.
  if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE) return false;
  auto* drop = reinterpret_cast<xcb_client_message_event_t*>(event);
  if (drop->format != 32 || drop->type != m_dropAtom) return false;
  const QWidget* window = m_target->window();
  if (!window->windowHandle() || drop->window != window->internalWinId()) return false;
  // In an XDND drop message, word 0 is the source's window and word 2 the timestamp for requesting
  // the data.
  const platform::XdndDrop landed{drop->data.data32[0], drop->window, drop->data.data32[2]};
  // Qt takes it as the drag leaving: it neither reads the data nor answers the source. The
  // worker does both.
  drop->type = m_leaveAtom;
  // Disarmed here, so another drop is acted on only after a fresh `over`.
  m_taking = false;
  start(landed, m_offered);
  return false;
}

void DropOffers::start(platform::XdndDrop drop, std::vector<std::string> offered) {
  // Finished workers are let go as new ones start.
  std::erase_if(m_workers, [](const Worker& worker) { return worker.finished->load(); });
  std::vector<platform::DragForm> forms = {{"text/uri-list", kListLimit},
                                           {"x-special/gnome-copied-files", kListLimit},
                                           {"image/png", m_pictureLimit},
                                           {"image/tiff", m_pictureLimit}};
  if (m_textLimit) {
    const std::vector<platform::DragForm> text = {{"text/plain;charset=utf-8", m_textLimit},
                                                  {"text/plain", m_textLimit}};
    // With a text limit above 0 there are six forms: `Text::first` puts the two text ones ahead of
    // the file lists, `Text::last` puts them after the pictures.
    forms.insert(m_text == Text::first ? forms.begin() : forms.end(), text.begin(), text.end());
  }
  Worker& worker = m_workers.emplace_back();
  // This object outlives the thread (its destructor joins it); a queued call to it once it is
  // gone is dropped by Qt.
  worker.thread = std::jthread([this, finished = worker.finished, drop, offered = std::move(offered),
                                forms = std::move(forms)](std::stop_token stop) {
    platform::DragDataOptions options;
    options.timeLimit = kTimeLimit;
    auto data = platform::readDragData(drop, offered, forms, options, stop);
    // A stopped read reports nothing, so `m_dropped` is not called for it.
    if (!stop.stop_requested()) {
      QMetaObject::invokeMethod(
          this,
          [this, data = std::move(data)] {
            if (!data) {
              m_dropped(std::unexpected(data.error()));
              return;
            }
            auto mime = std::make_shared<QMimeData>();
            mime->setData(QString::fromStdString(data->type), QByteArray::fromStdString(data->bytes));
            m_dropped(mime);
          },
          Qt::QueuedConnection);
    }
    *finished = true;
  });
}

}  // namespace tovik

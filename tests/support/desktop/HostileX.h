#pragma once
// X clients that misbehave on purpose, for tests on the test desktop: a clipboard owner that
// never answers, and a drag source that drags over a window and then answers the drop's
// request never, without end, or with given bytes. Link xcb. Header only.

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tovik::test {

inline xcb_atom_t internAtom(xcb_connection_t* c, std::string_view name) {
  xcb_intern_atom_reply_t* reply =
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(name.size()), name.data()), nullptr);
  const xcb_atom_t atom = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
  std::free(reply);
  return atom;
}

// Takes a selection with a window of its own; returns whether it owns it.
inline bool takeSelection(xcb_connection_t* c, xcb_window_t window, xcb_atom_t selection) {
  xcb_set_selection_owner(c, window, selection, XCB_CURRENT_TIME);
  xcb_get_selection_owner_reply_t* owner =
      xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr);
  const bool owns = owner && owner->owner == window;
  std::free(owner);
  return owns;
}

// Takes the clipboard (or another selection, such as PRIMARY) and never reads a request, so
// none is answered.
class SilentClipboardOwner {
 public:
  explicit SilentClipboardOwner(std::string_view selection = "CLIPBOARD") : m_connection(xcb_connect(nullptr, nullptr)) {
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
    m_window = xcb_generate_id(m_connection);
    xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, m_window, screen->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    m_selection = internAtom(m_connection, selection);
    owns = takeSelection(m_connection, m_window, m_selection);
  }
  ~SilentClipboardOwner() { xcb_disconnect(m_connection); }
  SilentClipboardOwner(const SilentClipboardOwner&) = delete;
  SilentClipboardOwner& operator=(const SilentClipboardOwner&) = delete;
  // Whether it still owns the selection (nobody took it or cleared it since).
  bool ownsNow() const {
    xcb_get_selection_owner_reply_t* owner =
        xcb_get_selection_owner_reply(m_connection, xcb_get_selection_owner(m_connection, m_selection), nullptr);
    const bool still = owner && owner->owner == m_window;
    std::free(owner);
    return still;
  }
  bool owns = false;

 private:
  xcb_connection_t* m_connection;
  xcb_window_t m_window = 0;
  xcb_atom_t m_selection = 0;
};

// Drags over a window by the XDND protocol as another program would, and answers the drop's
// request for its data as told. Its own thread reads the replies.
class DragSource {
 public:
  enum class Answer {
    never,    // reads the request and never answers it
    endless,  // answers in pieces (INCR) and never sends the last one
    bytes,    // answers with `bytes` at once
  };

  // `selection` is the one the source owns and answers for: a drag's, or the clipboard's for
  // a clipboard owner that answers as told.
  DragSource(Answer answer, std::vector<std::string> types, std::string bytes = {},
             std::string_view selection = "XdndSelection")
      : m_answer(answer), m_types(std::move(types)), m_bytes(std::move(bytes)),
        m_connection(xcb_connect(nullptr, nullptr)), m_wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
    m_window = xcb_generate_id(m_connection);
    xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, m_window, screen->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    m_selection = internAtom(m_connection, selection);
    m_status = internAtom(m_connection, "XdndStatus");
    m_finished = internAtom(m_connection, "XdndFinished");
    m_incr = internAtom(m_connection, "INCR");
    m_copy = internAtom(m_connection, "XdndActionCopy");
    // Learnt now: a reply read by another thread while the pump waits would hide events from it.
    m_enter = internAtom(m_connection, "XdndEnter");
    m_position = internAtom(m_connection, "XdndPosition");
    m_drop = internAtom(m_connection, "XdndDrop");
    for (const auto& type : m_types) m_typeAtoms.push_back(internAtom(m_connection, type));
    owns = takeSelection(m_connection, m_window, m_selection);
    m_pump = std::thread([this] { pump(); });
  }
  ~DragSource() {
    m_stop = true;
    const uint64_t one = 1;
    (void)!::write(m_wake, &one, sizeof one);
    m_pump.join();
    ::close(m_wake);
    xcb_disconnect(m_connection);
  }
  DragSource(const DragSource&) = delete;
  DragSource& operator=(const DragSource&) = delete;

  // Enters `window` (an X window id) and moves to the root point (x, y) on it.
  void dragOver(uint32_t window, int x, int y) {
    m_target = window;
    uint32_t enter[5] = {m_window, 5u << 24, 0, 0, 0};
    for (size_t i = 0; i < m_typeAtoms.size() && i < 3; ++i) enter[2 + i] = m_typeAtoms[i];
    send(m_enter, enter);
    const uint32_t position[5] = {m_window, 0, (uint32_t(x) << 16) | (uint32_t(y) & 0xffff), XCB_CURRENT_TIME, m_copy};
    send(m_position, position);
  }
  void drop() {
    const uint32_t data[5] = {m_window, 0, XCB_CURRENT_TIME, 0, 0};
    send(m_drop, data);
  }

  bool owns = false;
  // The target said it takes the drag.
  std::atomic<bool> accepted{false};
  // The target asked for the data.
  std::atomic<bool> asked{false};
  // Pieces sent to an endless answer.
  std::atomic<int> pieces{0};
  // The target said it is done: 1 taken, 0 refused, -1 not yet.
  std::atomic<int> finished{-1};

 private:
  void send(xcb_atom_t type, const uint32_t (&data)[5]) {
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = m_target;
    message.type = type;
    std::memcpy(message.data.data32, data, sizeof data);
    xcb_send_event(m_connection, 0, m_target, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&message));
    xcb_flush(m_connection);
  }

  void notify(const xcb_selection_request_event_t& request, xcb_atom_t property) {
    xcb_selection_notify_event_t notice{};
    notice.response_type = XCB_SELECTION_NOTIFY;
    notice.time = request.time;
    notice.requestor = request.requestor;
    notice.selection = request.selection;
    notice.target = request.target;
    notice.property = property;
    xcb_send_event(m_connection, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&notice));
  }

  void answer(const xcb_selection_request_event_t& request) {
    asked = true;
    if (m_answer == Answer::never) return;
    if (m_answer == Answer::bytes) {
      xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, request.requestor, request.property, request.target, 8,
                          static_cast<uint32_t>(m_bytes.size()), m_bytes.data());
      notify(request, request.property);
      xcb_flush(m_connection);
      return;
    }
    // Pieces follow each time the requestor deletes the property.
    m_requestor = request.requestor;
    m_property = request.property;
    m_pieceType = request.target;
    const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(m_connection, m_requestor, XCB_CW_EVENT_MASK, &events);
    const uint32_t atLeast = 1024;
    xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, m_requestor, m_property, m_incr, 32, 1, &atLeast);
    notify(request, request.property);
    xcb_flush(m_connection);
  }

  void pump() {
    const std::string piece(64 * 1024, 'x');
    while (!m_stop) {
      xcb_generic_event_t* event = xcb_poll_for_event(m_connection);
      if (!event) {
        if (xcb_connection_has_error(m_connection)) return;
        pollfd fds[2] = {{xcb_get_file_descriptor(m_connection), POLLIN, 0}, {m_wake, POLLIN, 0}};
        // Short waits: the test's thread sends on this connection too, and may read events
        // into its queue without waking this poll.
        (void)::poll(fds, 2, 100);
        continue;
      }
      const uint8_t kind = event->response_type & 0x7f;
      if (kind == XCB_CLIENT_MESSAGE) {
        const auto* message = reinterpret_cast<const xcb_client_message_event_t*>(event);
        if (message->type == m_status) accepted = (message->data.data32[1] & 1) != 0;
        if (message->type == m_finished) finished = (message->data.data32[1] & 1) ? 1 : 0;
      } else if (kind == XCB_SELECTION_REQUEST) {
        answer(*reinterpret_cast<const xcb_selection_request_event_t*>(event));
      } else if (kind == XCB_PROPERTY_NOTIFY && m_answer == Answer::endless) {
        const auto* change = reinterpret_cast<const xcb_property_notify_event_t*>(event);
        if (change->window == m_requestor && change->atom == m_property && change->state == XCB_PROPERTY_DELETE) {
          xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, m_requestor, m_property, m_pieceType, 8,
                              static_cast<uint32_t>(piece.size()), piece.data());
          xcb_flush(m_connection);
          ++pieces;
        }
      }
      std::free(event);
    }
  }

  const Answer m_answer;
  const std::vector<std::string> m_types;
  const std::string m_bytes;
  xcb_connection_t* const m_connection;
  const int m_wake;
  xcb_window_t m_window = 0;
  xcb_window_t m_target = 0;
  xcb_atom_t m_selection = 0, m_status = 0, m_finished = 0, m_incr = 0, m_copy = 0;
  xcb_atom_t m_enter = 0, m_position = 0, m_drop = 0;
  std::vector<xcb_atom_t> m_typeAtoms;
  // Only the pump thread touches these once the drop is asked for.
  xcb_window_t m_requestor = 0;
  xcb_atom_t m_property = 0, m_pieceType = 0;
  std::atomic<bool> m_stop{false};
  std::thread m_pump;
};

}  // namespace tovik::test

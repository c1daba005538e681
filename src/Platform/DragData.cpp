/*
 * Fetches the dropped data with an X selection conversion, on a private connection and window.
 * readDragData picks a form, asks the source to convert to it, then loops over events until the
 * data has come whole or in pieces, or until the stop, the deadline or the size limit ends the
 * wait. Requestor owns the connection and window, and Wake turns a stop request into something
 * poll can see. Once the connection is open, each ending reports to the source through the finish
 * lambda, except when the connection itself has broken.
 */
#include "Platform/DragData.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>

namespace tovik::platform {
namespace {

struct FreeReply {
  void operator()(void* reply) const { std::free(reply); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeReply>;

// A connection with an unmapped window of its own that receives the selection.
class Requestor {
 public:
  Requestor() : m_connection(xcb_connect(nullptr, nullptr)) {}
  // xcb_connect hands back an object even when it failed, so the disconnect is unconditional; the
  // window exists only once open() got that far.
  ~Requestor() {
    if (m_window) xcb_destroy_window(m_connection, m_window);
    xcb_disconnect(m_connection);
  }
  Requestor(const Requestor&) = delete;
  Requestor& operator=(const Requestor&) = delete;

  bool open() {
    if (xcb_connection_has_error(m_connection)) return false;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
    if (!screen) return false;
    m_window = xcb_generate_id(m_connection);
    // Property changes must be selected: an incremental transfer announces each piece only by a
    // change on this window.
    const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(m_connection, 0, m_window, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
    return true;
  }
  xcb_connection_t* connection() const { return m_connection; }
  xcb_window_t window() const { return m_window; }

  // Several names in one round trip.
  std::vector<xcb_atom_t> atoms(const std::vector<std::string_view>& names) {
    std::vector<xcb_intern_atom_cookie_t> cookies;
    for (std::string_view name : names) {
      cookies.push_back(xcb_intern_atom(m_connection, 0, static_cast<uint16_t>(name.size()), name.data()));
    }
    std::vector<xcb_atom_t> out;
    for (auto cookie : cookies) {
      Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(m_connection, cookie, nullptr));
      // A failed name still takes its place, since the caller picks the atoms out by position.
      out.push_back(reply ? reply->atom : XCB_ATOM_NONE);
    }
    return out;
  }

 private:
  xcb_connection_t* m_connection;
  xcb_window_t m_window = 0;
};

// Wakes a poll when the stop is requested.
class Wake {
 public:
  // Non-blocking, so that ring() can't hold up the thread that requests the stop.
  Wake() : m_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~Wake() {
    if (m_fd >= 0) ::close(m_fd);
  }
  Wake(const Wake&) = delete;
  Wake& operator=(const Wake&) = delete;
  int fd() const { return m_fd; }
  void ring() const {
    const uint64_t one = 1;
    if (m_fd >= 0) (void)!::write(m_fd, &one, sizeof one);
  }

 private:
  int m_fd;
};

}  // namespace

std::expected<DragData, DragFailure> readDragData(const XdndDrop& drop, const std::vector<std::string>& offered,
                                                  const std::vector<DragForm>& forms, const DragDataOptions& options,
                                                  std::stop_token stop) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + options.timeLimit;
  Requestor requestor;
  if (!requestor.open()) return std::unexpected(DragFailure::unavailable);
  xcb_connection_t* c = requestor.connection();

  const auto form = std::ranges::find_if(
      forms, [&](const DragForm& f) { return std::ranges::find(offered, f.type) != offered.end(); });
  // With no match the type is only a filler that lets the atoms be fetched: finish needs some of
  // them to tell the source of the refusal.
  const std::string type = form == forms.end() ? std::string("text/uri-list") : form->type;
  const auto atoms = requestor.atoms({"XdndSelection", type, "TOVIK_DRAG_DATA", "INCR", "XdndFinished", "XdndActionCopy"});
  const xcb_atom_t selection = atoms[0], target = atoms[1], property = atoms[2], incr = atoms[3], finished = atoms[4],
                   copy = atoms[5];

  auto finish = [&](bool taken) {
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = drop.source;
    message.type = finished;
    message.data.data32[0] = drop.target;
    message.data.data32[1] = taken ? 1 : 0;
    message.data.data32[2] = taken ? copy : XCB_ATOM_NONE;
    xcb_send_event(c, 0, drop.source, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&message));
    // A round trip before the connection closes: a close with events still unread can make the
    // server drop requests it has not handled yet, this message among them.
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  };
  auto fail = [&](DragFailure failure) -> std::expected<DragData, DragFailure> {
    finish(false);
    return std::unexpected(failure);
  };
  if (form == forms.end()) return fail(DragFailure::refused);
  const uint64_t limit = form->limit;

  xcb_convert_selection(c, requestor.window(), selection, target, property, drop.time);
  xcb_flush(c);

  // Declared before the callback, so that the callback is gone before the descriptor is closed.
  Wake wake;
  std::stop_callback onStop(stop, [&wake] { wake.ring(); });
  // Reads the property (deleting it, which asks an incremental source for more): none when
  // it holds more than `most` bytes.
  auto take = [&](uint64_t most, xcb_atom_t* kind) -> std::optional<std::string> {
    // The length is asked in 4-byte words and reaches past the limit: for 10 bytes it asks 3
    // words, so a 12-byte value comes whole and fails the length test, while a 13-byte one leaves
    // bytes_after above zero.
    const uint32_t words = static_cast<uint32_t>(std::min<uint64_t>(most / 4 + 1, UINT32_MAX / 4));
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        c, xcb_get_property(c, 1, requestor.window(), property, XCB_GET_PROPERTY_TYPE_ANY, 0, words), nullptr));
    if (!reply) return std::string();
    if (kind) *kind = reply->type;
    const int length = xcb_get_property_value_length(reply.get());
    if (reply->bytes_after > 0 || static_cast<uint64_t>(length) > most) return std::nullopt;
    return std::string(static_cast<const char*>(xcb_get_property_value(reply.get())), static_cast<size_t>(length));
  };

  bool incremental = false;
  std::string data;
  for (;;) {
    if (stop.stop_requested()) return fail(DragFailure::noAnswer);
    Reply<xcb_generic_event_t> event(xcb_poll_for_event(c));
    if (!event) {
      // Nothing can be sent on a broken connection, so this ending in the loop goes without
      // finish.
      if (xcb_connection_has_error(c)) return std::unexpected(DragFailure::noAnswer);
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return fail(DragFailure::noAnswer);
      // XCB may already hold events it has read from the socket, so poll is reached only when its
      // queue is empty. If the eventfd could not be made, poll ignores the -1 and the one-second
      // cap bounds how late a stop is noticed.
      pollfd fds[2] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {wake.fd(), POLLIN, 0}};
      (void)::poll(fds, 2, static_cast<int>(std::min<int64_t>(left.count(), 1000)));
      continue;
    }
    // The top bit marks events sent by another client, as a selection owner's answer is.
    const uint8_t kind = event->response_type & 0x7f;
    if (kind == XCB_SELECTION_NOTIFY && !incremental) {
      const auto* notify = reinterpret_cast<const xcb_selection_notify_event_t*>(event.get());
      if (notify->requestor != requestor.window() || notify->selection != selection) continue;
      if (notify->property == XCB_ATOM_NONE) return fail(DragFailure::refused);
      xcb_atom_t type = XCB_ATOM_NONE;
      auto value = take(limit, &type);
      if (!value) return fail(DragFailure::tooLarge);
      if (type == incr) {
        // The source sends in pieces; its first word is a lower bound of the whole size.
        uint32_t atLeast = 0;
        if (value->size() >= sizeof atLeast) std::memcpy(&atLeast, value->data(), sizeof atLeast);
        if (atLeast > limit) return fail(DragFailure::tooLarge);
        // take has deleted the property, which tells the source to start; from here the data
        // arrives by property changes.
        incremental = true;
        continue;
      }
      finish(true);
      return DragData{form->type, std::move(*value)};
    }
    if (kind == XCB_PROPERTY_NOTIFY && incremental) {
      const auto* change = reinterpret_cast<const xcb_property_notify_event_t*>(event.get());
      // Our own deletions raise property events too; only new values carry a piece.
      if (change->window != requestor.window() || change->atom != property || change->state != XCB_PROPERTY_NEW_VALUE)
        continue;
      // The room shrinks with each piece: with a limit of 100 and 60 bytes held, a piece of 41
      // fails. Since no larger piece is ever added, the subtraction can't go below zero.
      auto piece = take(limit - data.size(), nullptr);
      if (!piece) return fail(DragFailure::tooLarge);
      // An empty piece is the source's end mark.
      if (piece->empty()) {
        finish(true);
        return DragData{form->type, std::move(data)};
      }
      data += *piece;
    }
  }
}

}  // namespace tovik::platform

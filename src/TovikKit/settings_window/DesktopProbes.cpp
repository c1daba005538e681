/*
 * Finds out what the desktop offers by asking the session bus, running pactl, listing /dev/snd and
 * reading the environment. make() only bundles the probes; the work is done when one of them is
 * called. Bus calls and pactl have time-outs, and a failure becomes an answer instead of an error.
 * The probes share no changing state of their own. openSettings() starts the desktop's settings
 * program on a given panel.
 */
#include "TovikKit/settings_window/DesktopProbes.h"

#include <cstdlib>
#include <filesystem>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QProcess>
#include <QStandardPaths>

namespace tovik::DesktopProbes {

namespace {

constexpr int kBusTimeout = 1000;     // ms for one call on the session bus
constexpr int kProgramTimeout = 2000;  // ms for pactl
// At most this many bytes of pactl's output are looked at; sources listed beyond them are not
// seen.
constexpr qint64 kMostOutput = 256 * 1024;

// One call to the bus itself; none on an error or a time-out.
std::optional<QVariant> askBus(const QDBusConnection& bus, const QString& method, const QVariantList& arguments = {}) {
  QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                     "org.freedesktop.DBus", method);
  call.setArguments(arguments);
  const QDBusMessage reply = bus.call(call, QDBus::Block, kBusTimeout);
  // An empty reply counts as a failure too, because first() needs at least one argument.
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return std::nullopt;
  return reply.arguments().first();
}

// Whether a name on the session bus starting with `prefix` (or equal to it) has an owner
// or can be started.
bool offered(const QString& prefix) {
  const QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return false;
  // The first method lists names that are on the bus now, the second those the bus can start. If
  // one call fails, the other still gets its turn.
  for (const char* method : {"ListNames", "ListActivatableNames"}) {
    const auto names = askBus(bus, method);
    if (!names) continue;
    for (const QString& name : names->toStringList()) {
      // A prefix is enough, so a name with a version digit at its end, such as
      // "org.gnome.evolution.dataserver.Sources5", is found by the name without it.
      if (name.startsWith(prefix)) return true;
    }
  }
  return false;
}

// Denied means no Secret Service is on offer, allowed means its default collection is unlocked. A
// locked collection, or one whose state cannot be read, gives notAsked.
PermissionStatus keyring() {
  if (!offered("org.freedesktop.secrets")) return PermissionStatus::denied;
  QDBusMessage get = QDBusMessage::createMethodCall("org.freedesktop.secrets", "/org/freedesktop/secrets/aliases/default",
                                                    "org.freedesktop.DBus.Properties", "Get");
  get.setArguments({QString("org.freedesktop.Secret.Collection"), QString("Locked")});
  const QDBusMessage reply = QDBusConnection::sessionBus().call(get, QDBus::Block, kBusTimeout);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
    // No default collection yet: the keyring makes one, asking, when the first key is saved.
    return PermissionStatus::notAsked;
  }
  // Properties.Get wraps its value in a D-Bus variant, which has to be opened before the boolean
  // can be read.
  const bool locked = qvariant_cast<QDBusVariant>(reply.arguments().first()).variant().toBool();
  return locked ? PermissionStatus::notAsked : PermissionStatus::allowed;
}

// A source that is not the monitor of an output, as PulseAudio or PipeWire list them.
std::optional<bool> pulseHasSource() {
  // None means that pactl could not answer; false means that it answered and listed no input.
  const QString pactl = QStandardPaths::findExecutable("pactl");
  if (pactl.isEmpty()) return std::nullopt;
  QProcess process;
  process.start(pactl, {"list", "short", "sources"});
  if (!process.waitForFinished(kProgramTimeout)) {
    process.kill();
    // Gives the killed process a moment to end before the QProcess is destroyed.
    process.waitForFinished(500);
    return std::nullopt;
  }
  if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) return std::nullopt;
  for (const QByteArray& line : process.read(kMostOutput).split('\n')) {
    const QList<QByteArray> fields = line.split('\t');
    // The source's name is the second tab-separated field: "alsa_input.usb" counts,
    // "alsa_output.pci.monitor" does not. The empty piece after the last newline has one field and
    // is passed over.
    if (fields.size() > 1 && !fields[1].endsWith(".monitor")) return true;
  }
  return false;
}

// A capture node of a sound card.
bool alsaHasCapture() {
  std::error_code error;
  // With the error code, a /dev/snd that cannot be opened gives an empty loop instead of an
  // exception.
  for (const auto& entry : std::filesystem::directory_iterator("/dev/snd", error)) {
    const std::string name = entry.path().filename().string();
    // ALSA ends a capture node in "c" and a playback node in "p": pcmC0D0c matches, pcmC0D0p does
    // not.
    if (name.starts_with("pcmC") && name.ends_with("c")) return true;
  }
  return false;
}

PermissionStatus screenText() {
  const char* session = std::getenv("XDG_SESSION_TYPE");
  const char* display = std::getenv("DISPLAY");
  // Tested before DISPLAY, which is often set on Wayland as well, for XWayland.
  if (session && std::string_view(session) == "wayland") return PermissionStatus::denied;
  return display && *display ? PermissionStatus::allowed : PermissionStatus::denied;
}

PermissionStatus allowedIf(bool yes) { return yes ? PermissionStatus::allowed : PermissionStatus::denied; }

}  // namespace

PermissionProbes make(std::function<bool()> hasMicrophone) {
  PermissionProbes probes;
  probes.microphone = [hasMicrophone = std::move(hasMicrophone)] {
    if (hasMicrophone) return allowedIf(hasMicrophone());
    // value_or(false) treats "pactl could not answer" like "no source", so the sound card's nodes
    // are tried in both cases.
    return allowedIf(pulseHasSource().value_or(false) || alsaHasCapture());
  };
  probes.keyring = &keyring;
  probes.screenText = &screenText;
  probes.notifications = [] { return allowedIf(offered("org.freedesktop.Notifications")); };
  probes.calendars = [] { return allowedIf(offered("org.gnome.evolution.dataserver.Sources")); };
  return probes;
}

std::optional<std::string> settingsProgram() {
  const QString program = QStandardPaths::findExecutable("gnome-control-center");
  if (program.isEmpty()) return std::nullopt;
  return program.toStdString();
}

bool openSettings(std::string_view panel) {
  const auto program = settingsProgram();
  if (!program) return false;
  // True means that the program was started; nothing waits to see whether it knows the panel.
  return QProcess::startDetached(QString::fromStdString(*program),
                                 {QString::fromUtf8(panel.data(), static_cast<int>(panel.size()))});
}

}  // namespace tovik::DesktopProbes

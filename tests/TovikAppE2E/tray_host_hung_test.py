"""A StatusNotifier tray host (a KDE-style panel's watcher) that answers at the start, takes the
tray icon, then hangs (as a panel stuck after login does): the program keeps answering while the
chat goes on, the panel's header asking whether there is a tray included. The longest stall is
printed and held to the hostile peers' bounds."""

import select
import signal
import subprocess
import time

import tovikapp as t
from hostile import StallProbe, sanitized
from panel import panel_shown, send, transcript_text

# The bounds of the hostile peers' program test (HostileReplies).
LONGEST_STALL_MS = {"optimised": 500, "sanitized": 2000}

# A watcher that answers as a desktop panel's does and says when an icon registers.
WATCHER = r"""
import dbus, dbus.service, dbus.mainloop.glib
from gi.repository import GLib

NAME = "org.kde.StatusNotifierWatcher"
dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
bus = dbus.SessionBus()

class Watcher(dbus.service.Object):
    @dbus.service.method(NAME, in_signature="s")
    def RegisterStatusNotifierItem(self, item):
        print("registered", flush=True)

    @dbus.service.method(NAME, in_signature="s")
    def RegisterStatusNotifierHost(self, host):
        pass

    # Qt reads the property through the interface the introspection describes.
    @dbus.service.method(dbus.INTROSPECTABLE_IFACE, out_signature="s")
    def Introspect(self):
        return (f'<node><interface name="{NAME}">'
                '<method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>'
                '<method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>'
                '<property name="IsStatusNotifierHostRegistered" type="b" access="read"/>'
                '<property name="ProtocolVersion" type="i" access="read"/>'
                '<property name="RegisteredStatusNotifierItems" type="as" access="read"/>'
                '</interface></node>')

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        return self.GetAll(interface)[name]

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return {"IsStatusNotifierHostRegistered": dbus.Boolean(True), "ProtocolVersion": dbus.Int32(0),
                "RegisteredStatusNotifierItems": dbus.Array([], signature="s")}

watcher = Watcher(bus, "/StatusNotifierWatcher")
name = dbus.service.BusName(NAME, bus)
print("ready", flush=True)
GLib.MainLoop().run()
"""


def said(process, line, timeout=30):
    """Whether `process` printed `line` next, within `timeout` seconds."""
    ready, _, _ = select.select([process.stdout], [], [], timeout)
    return bool(ready) and process.stdout.readline().strip() == line


def main():
    with t.Session() as s:
        build = "sanitized" if sanitized(s.app.binary) else "optimised"
        watcher = subprocess.Popen(["/usr/bin/python3", "-c", WATCHER], stdout=subprocess.PIPE, text=True)
        try:
            assert said(watcher, "ready"), "the watcher did not start"
            s.model.reply("First answer.")
            s.model.reply("Second answer.")
            s.app.start()
            tree = s.app.accessible(timeout=60)
            t.wait_for("the panel at the end of launch", lambda: panel_shown(tree, "Tovik"), timeout=30)
            assert said(watcher, "registered"), "the tray icon never registered with the watcher"
            send(tree, "Hello")
            t.wait_for("the first reply", lambda: "First answer." in transcript_text(tree), timeout=30)
            t.wait_for("the turn to end", lambda: tree.all("push button", "Send", showing=True), timeout=30)

            # The panel hangs after the icon was made.
            watcher.send_signal(signal.SIGSTOP)
            probe = StallProbe()
            began = time.monotonic()
            send(tree, "Again")
            t.wait_for("the second reply", lambda: "Second answer." in transcript_text(tree), timeout=60)
            t.wait_for("the turn to end", lambda: tree.all("push button", "Send", showing=True), timeout=60)
            stall = probe.stop()
            s.shot("chat going on with the tray host hung")
            print(f"longest stall {stall:.0f} ms over {time.monotonic() - began:.1f} s with the tray host hung "
                  f"({build})", flush=True)
            assert stall < LONGEST_STALL_MS[build], f"the window did not answer for {stall:.0f} ms"
        finally:
            watcher.send_signal(signal.SIGCONT)
            watcher.kill()
            watcher.wait()
    print("ok")


if __name__ == "__main__":
    main()

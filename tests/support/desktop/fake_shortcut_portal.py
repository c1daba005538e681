#!/usr/bin/python3
"""A stand-in for the desktop's global shortcuts portal on the test desktop's private bus.

    fake_shortcut_portal.py [--answer bind|cancel|silent|unbound] [--bound TRIGGER] [--log FILE]

Owns org.freedesktop.portal.Desktop and answers GlobalShortcuts' CreateSession and
BindShortcuts through Request objects, as the portal does. Each call is logged to FILE as one
line of JSON. Tests drive it through org.tovik.FakePortal on the same object:
  Press()       emits Activated for the bound "panel" shortcut, as a key press would;
  ForgedPress() emits the same signal from another connection, which a client must ignore;
  Rebind()      emits ShortcutsChanged with "panel" now on Super+T, as when the user changes it.
`silent` answers the calls but never sends the Request's Response; `unbound` answers the
binding without the shortcut; `cancel` declines the binding as a user would. `--bound` binds the
shortcut on another key than the one asked for, described as TRIGGER, as when the user picks
another in the desktop's dialog.
"""
import argparse
import json
import os
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

SHORTCUTS = "org.freedesktop.portal.GlobalShortcuts"
PATH = "/org/freedesktop/portal/desktop"


class Request(dbus.service.Object):
    @dbus.service.signal("org.freedesktop.portal.Request", signature="ua{sv}")
    def Response(self, code, results):
        pass


class Session(dbus.service.Object):
    @dbus.service.method("org.freedesktop.portal.Session", in_signature="", out_signature="")
    def Close(self):
        portal.log({"call": "Close", "session": self._object_path})


class Forger(dbus.service.Object):
    @dbus.service.signal(SHORTCUTS, signature="osta{sv}")
    def Activated(self, session, shortcut, timestamp, options):
        pass


class Portal(dbus.service.Object):
    def __init__(self, bus, answer, log_path, bound=None):
        super().__init__(bus, PATH)
        self.bus = bus
        self.answer = answer
        self.bound = bound
        self.log_path = log_path
        self.session = None
        self.keep = []

    def log(self, entry):
        if self.log_path:
            with open(self.log_path, "a") as f:
                f.write(json.dumps(entry) + "\n")

    def request(self, sender, options):
        token = str(options.get("handle_token", "t"))
        path = "/org/freedesktop/portal/desktop/request/%s/%s" % (sender[1:].replace(".", "_"), token)
        req = Request(self.bus, path)
        self.keep.append(req)
        return req, path

    @dbus.service.method("org.freedesktop.DBus.Properties", in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        if interface == SHORTCUTS and name == "version":
            return dbus.UInt32(1)
        raise dbus.exceptions.DBusException("no such property", name="org.freedesktop.DBus.Error.UnknownProperty")

    @dbus.service.method(SHORTCUTS, in_signature="a{sv}", out_signature="o", sender_keyword="sender")
    def CreateSession(self, options, sender=None):
        req, path = self.request(sender, options)
        token = str(options.get("session_handle_token", "s"))
        self.session = "/org/freedesktop/portal/desktop/session/%s/%s" % (sender[1:].replace(".", "_"), token)
        self.keep.append(Session(self.bus, self.session))
        self.log({"call": "CreateSession", "options": {k: str(v) for k, v in options.items()}})
        if self.answer != "silent":
            GLib.timeout_add(20, lambda: req.Response(dbus.UInt32(0), {"session_handle": self.session}) and False)
        return path

    @dbus.service.method(SHORTCUTS, in_signature="oa(sa{sv})sa{sv}", out_signature="o", sender_keyword="sender")
    def BindShortcuts(self, session, shortcuts, parent, options, sender=None):
        req, path = self.request(sender, options)
        wanted = [{"id": str(i), **{k: str(v) for k, v in p.items()}} for i, p in shortcuts]
        self.log({"call": "BindShortcuts", "session": str(session), "shortcuts": wanted})
        if self.answer == "silent":
            return path
        if self.answer == "cancel":
            result = (1, {})
        elif self.answer == "unbound":
            result = (0, {"shortcuts": dbus.Array([], signature="(sa{sv})")})
        else:
            bound = [(w["id"], {"description": w.get("description", ""),
                                "trigger_description": self.bound or "Press " + w.get("preferred_trigger", "")})
                     for w in wanted]
            result = (0, {"shortcuts": dbus.Array(bound, signature="(sa{sv})")})
        GLib.timeout_add(20, lambda: req.Response(dbus.UInt32(result[0]), result[1]) and False)
        return path

    @dbus.service.signal(SHORTCUTS, signature="osta{sv}")
    def Activated(self, session, shortcut, timestamp, options):
        pass

    @dbus.service.signal(SHORTCUTS, signature="oa(sa{sv})")
    def ShortcutsChanged(self, session, shortcuts):
        pass

    @dbus.service.method("org.tovik.FakePortal", in_signature="", out_signature="b")
    def Rebind(self):
        if not self.session:
            return False
        self.ShortcutsChanged(dbus.ObjectPath(self.session),
                              dbus.Array([("panel", {"trigger_description": "Super+T"})], signature="(sa{sv})"))
        return True

    @dbus.service.method("org.tovik.FakePortal", in_signature="", out_signature="b")
    def Press(self):
        if not self.session:
            return False
        self.Activated(dbus.ObjectPath(self.session), "panel", dbus.UInt64(0), {})
        return True

    @dbus.service.method("org.tovik.FakePortal", in_signature="", out_signature="b")
    def ForgedPress(self):
        if not self.session:
            return False
        other = dbus.bus.BusConnection(os.environ["DBUS_SESSION_BUS_ADDRESS"])
        Forger(other, PATH).Activated(dbus.ObjectPath(self.session), "panel", dbus.UInt64(0), {})
        other.flush()
        return True


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--answer", default="bind", choices=["bind", "cancel", "silent", "unbound"])
    parser.add_argument("--log")
    parser.add_argument("--bound")
    args = parser.parse_args()
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    global portal
    portal = Portal(bus, args.answer, args.log, args.bound)
    name = dbus.service.BusName("org.freedesktop.portal.Desktop", bus, do_not_queue=True)  # noqa: F841 (kept: dropping it gives the name up)
    print("ready", flush=True)
    GLib.MainLoop().run()


if __name__ == "__main__":
    sys.exit(main())

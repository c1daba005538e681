"""The calendar desktop's store and the program's clock, played as they go wrong: a wall clock
that leaps while the program runs (as across a suspend), the calendar service gone from the bus
and back (as when Evolution Data Server is upgraded under a running session), and the whole
store missing at a start and started later."""

import calendar
import os
import shutil
import subprocess
import time

import tovikapp as t
from panel import FAKETIME

SOURCES = "org.gnome.evolution.dataserver.Sources5"
FACTORY = "org.gnome.evolution.dataserver.Calendar8"

# Adds an event to the user's own calendar as another calendar program would (real clock).
ADD_EVENT = r"""
import sys, time, gi
gi.require_version("ECal", "2.0"); gi.require_version("EDataServer", "1.2"); gi.require_version("ICalGLib", "3.0")
from gi.repository import ECal, EDataServer, ICalGLib
registry = EDataServer.SourceRegistry.new_sync(None)
client = ECal.Client.connect_sync(registry.ref_default_calendar(), ECal.ClientSourceType.EVENTS, 0xFFFFFFFF, None)
def stamp(at):
    return time.strftime("%Y%m%dT%H%M%SZ", time.gmtime(at))
args = sys.argv[1:]
for i in range(0, len(args), 3):
    uid, title, start = args[i], args[i + 1], int(args[i + 2])
    event = ICalGLib.Component.new_from_string(
        "BEGIN:VEVENT\r\nUID:%s\r\nSUMMARY:%s\r\nDTSTAMP:%s\r\nDTSTART:%s\r\nDTEND:%s\r\nEND:VEVENT\r\n"
        % (uid, title, stamp(start), stamp(start), stamp(start + 900)))
    client.create_object_sync(event, ECal.OperationFlags.NONE, None)
"""

# Adds (or removes) a calendar of a kind no part of the calendar service serves, as an account's
# calendar is when its module is not installed: listed, but it can't be opened.
UNSERVED_CALENDAR = r"""
import sys, gi
gi.require_version("EDataServer", "1.2")
from gi.repository import EDataServer
registry = EDataServer.SourceRegistry.new_sync(None)
uid, name = sys.argv[1], sys.argv[2]
if name:
    source = EDataServer.Source.new_with_uid(uid, None)
    source.set_parent("local-stub")
    source.set_display_name(name)
    source.get_extension("Calendar").set_backend_name("tovik-test-unserved")
    registry.commit_source_sync(source, None)
else:
    registry.ref_source(uid).remove_sync(None)
"""


def add_unserved_calendar(uid, name):
    subprocess.run(["/usr/bin/python3", "-c", UNSERVED_CALENDAR, uid, name], check=True, timeout=60)


def remove_calendar(uid):
    subprocess.run(["/usr/bin/python3", "-c", UNSERVED_CALENDAR, uid, ""], check=True, timeout=60)


def utc(text):
    """Seconds since 1970 of "YYYY-MM-DD HH:MM:SS" in UTC."""
    return calendar.timegm(time.strptime(text, "%Y-%m-%d %H:%M:%S"))


class Clock:
    """The program's wall clock, set through a file libfaketime reads again each second, so it
    can leap while the program runs; its monotonic clock stays real."""

    def __init__(self, s, when):
        self.path = os.path.join(s.artefacts, "faketime")
        self.set(when)
        s.app.env.update({
            "LD_PRELOAD": FAKETIME,
            "FAKETIME_TIMESTAMP_FILE": self.path,
            "FAKETIME_CACHE_DURATION": "1",
            "FAKETIME_DONT_FAKE_MONOTONIC": "1",
            "TZ": "UTC",
            # The sanitizer's runtime is not first in the library list with the clock preloaded.
            "ASAN_OPTIONS": s.app.env.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0",
        })
        s.app.env.pop("FAKETIME", None)

    def set(self, when):
        """From now on the program's clock reads `when` (UTC) and runs on from there."""
        offset = utc(when) - time.time()
        with open(self.path + ".new", "w") as f:
            f.write(f"{offset:+.0f}\n")
        os.replace(self.path + ".new", self.path)


def add_event(uid, title, start):
    subprocess.run(["/usr/bin/python3", "-c", ADD_EVENT, uid, title, str(start)], check=True, timeout=60)


def add_events(events):
    """Adds (uid, title, start) events in one go, as a shared calendar's sync would."""
    args = [str(part) for event in events for part in event]
    subprocess.run(["/usr/bin/python3", "-c", ADD_EVENT, *args], check=True, timeout=120)


def notifications(method="Notify"):
    """The calls the desktop's notification service logged, of one method (Notify: those shown)."""
    with open(os.environ["WD_NOTIFY_LOG"]) as f:
        return [line for line in f if method in line]


def _bus(*args):
    return subprocess.run(["gdbus", "call", "--session", "-d", "org.freedesktop.DBus", "-o", "/org/freedesktop/DBus",
                           "-m", *args], capture_output=True, text=True, timeout=30)


def _service_file(name):
    return os.path.join(os.environ["WD_DIR"], "services", name + ".service")


def take_away(*names):
    """Takes the store's services off the bus: their service files go, the bus forgets them,
    and the processes the bus started for them end."""
    for name in names:
        path = _service_file(name)
        if os.path.exists(path):
            shutil.move(path, path + ".away")
    _bus("org.freedesktop.DBus.ReloadConfig")
    for name in names:
        owner = _bus("org.freedesktop.DBus.GetConnectionUnixProcessID", name)
        if owner.returncode != 0:
            continue  # not running
        pid = int(owner.stdout.strip().strip("(),").split()[-1])
        os.kill(pid, 15)
        t.wait_for(f"{name} gone from the bus",
                   lambda: _bus("org.freedesktop.DBus.GetNameOwner", name).returncode != 0, timeout=20)


def bring_back(*names):
    """Gives the bus the store's services again; it starts them when next asked."""
    for name in names:
        path = _service_file(name)
        if os.path.exists(path + ".away"):
            shutil.move(path + ".away", path)
    _bus("org.freedesktop.DBus.ReloadConfig")

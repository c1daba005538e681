"""Quitting with the desktop's calendar store hung since before the start (its source registry
and calendar factory stopped, as an evolution-data-server stuck at login): the planner's first
read is still out, yet Quit from the tray and SIGTERM (as a logout sends) each end the program
at once, not after the store's limit or the bus's time-out."""

import os
import signal
import time

import tovikapp as t
from calendar_desktop import FACTORY, SOURCES, _bus, add_event
from panel import open_from_tray, start_to_panel


def service(name):
    owner = _bus("org.freedesktop.DBus.GetConnectionUnixProcessID", name)
    assert owner.returncode == 0, f"{name} is not on the bus: {owner.stderr}"
    return int(owner.stdout.strip().strip("(),").split()[-1])


def main():
    with t.Session() as s:
        add_event("e2e-dentist", "Dentist", int(time.time()) + 3600)  # the store's services are up
        s.app.write_settings({"meetingAlerts": True, "meetingLeadMinutes": 5})
        services = [service(SOURCES), service(FACTORY)]
        for pid in services:
            os.kill(pid, signal.SIGSTOP)
        try:
            for how in ("quit", "term"):
                if how != "quit":
                    s.app.restart()
                    icon = s.app.wait_for_tray_icon(timeout=60)
                else:
                    icon, _ = start_to_panel(s)
                began = time.monotonic()
                if how == "quit":
                    open_from_tray(icon, "Quit Tovik")
                else:
                    s.app.process.terminate()
                s.app.wait_for_exit(timeout=60)
                took = time.monotonic() - began
                print(f"{how} with the calendar store hung since the start ended the program in {took:.2f} s")
                assert took < 5, f"{how} waited {took:.1f} s for the calendar store"
        finally:
            for pid in services:
                os.kill(pid, signal.SIGCONT)
    print("ok")


if __name__ == "__main__":
    main()

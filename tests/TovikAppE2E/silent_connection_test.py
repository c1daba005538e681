"""A connection whose server never answers, kept from an earlier run beside a healthy one (the
ticket service's MCP program on this computer). At launch both start; the healthy one connects,
and while the silent one is still "Connecting…" the healthy one is switched off, on again and
removed, each shown in its row within seconds, not after the silent server's minute. The window
keeps answering all the while (its longest stall is printed)."""

import os
import re
import socket
import threading
import time

import tovikapp as t
from hostile import StallProbe
from panel import connection_row_says, settings_pane, start_to_panel

PEER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "TovikConnections", "peers", "jira-server.mjs")
HEALTHY = "Team Tickets"
SILENT = "Silent Wiki"
CONNECTING = "Connecting\u2026"
CONNECTED = re.compile(r"^Connected \u00B7 3 tools$")
# Each step is shown within this, far below the silent start's minute.
SHOWN_WITHIN_S = 15
# The window's longest stall, printed, and held to the hostile replies test's bounds: the aim,
# 50 ms, is the benchmarks' (this machine, shared by the whole suite, read 77 ms at a step).
LONGEST_STALL_MS = 500
LONGEST_STALL_SANITIZED_MS = 4000


def sanitized(binary):
    """Whether the program is the address-sanitized build."""
    return "libasan" in t.run(["ldd", binary], timeout=30)


class SilentServer:
    """Takes every connection on 127.0.0.1 and reads what comes, never answering."""

    def __init__(self):
        self._socket = socket.socket()
        self._socket.bind(("127.0.0.1", 0))
        self._socket.listen(16)
        self.url = f"http://127.0.0.1:{self._socket.getsockname()[1]}/mcp"
        self.taken = threading.Event()
        self._held = []
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        while True:
            try:
                connection, _ = self._socket.accept()
            except OSError:
                return
            self._held.append(connection)
            self.taken.set()

    def close(self):
        self._socket.close()
        for connection in self._held:
            connection.close()




def main():
    silent = SilentServer()
    try:
        with t.Session() as s:
            s.app.write_settings({"connections": [
                {"id": "SILENT", "name": SILENT, "address": silent.url, "command": "", "auth": "none",
                 "clientID": "", "enabled": True, "preset": ""},
                {"id": "HEALTHY", "name": HEALTHY, "address": "", "command": f"node {PEER} jira", "auth": "none",
                 "clientID": "", "enabled": True, "preset": ""},
            ]})
            icon, tree = start_to_panel(s)
            settings = settings_pane(tree, icon, "Connections")
            t.wait_for("the healthy connection connected", lambda: connection_row_says(settings, HEALTHY, CONNECTED),
                       timeout=60)
            assert silent.taken.wait(30), "the silent server was never asked"
            assert connection_row_says(settings, SILENT, CONNECTING), "the silent connection is not starting"
            s.shot("healthy connected beside a silent one")
            probe = StallProbe()

            toggle = settings.find(None, f"Use {HEALTHY}", showing=True, timeout=15)
            steps = [("switched off", "Off", lambda: t.press(toggle)),
                     ("switched on", CONNECTED, lambda: t.press(toggle))]
            for what, shown, act in steps:
                began = time.monotonic()
                act()
                t.wait_for(f"the healthy connection {what}", lambda: connection_row_says(settings, HEALTHY, shown),
                           timeout=SHOWN_WITHIN_S)
                print(f"{what}: shown in {(time.monotonic() - began) * 1000:.0f} ms", flush=True)
                assert connection_row_says(settings, SILENT, CONNECTING), f"the silent connection ended before {what}"

            # Removed from its row's menu after a confirmation; the menu opened with a click on
            # the settings window in front.
            began = time.monotonic()
            row = t.Accessible(settings.find(None, HEALTHY, showing=True))
            window = t.visible_windows_of(s.app.pid, "^Tovik Settings$")[0]
            t.run(["xdotool", "windowactivate", "--sync", str(window)])
            t.wait_for("the settings window active", lambda: t.active_window() == window)
            popups = t.PopupWatch()
            t.click_node(row.find(None, "More", showing=True))
            t.click_node(popups.wait().find("menu item", "Remove\u2026"))
            popups.close()
            ask = t.Accessible(tree.find(None, re.compile(r"^Remove .*\?$"), showing=True, timeout=15))
            t.press(ask.find("push button", "Remove", showing=True))
            t.wait_for("the healthy connection's row gone", lambda: not settings.all(None, HEALTHY, showing=True),
                       timeout=SHOWN_WITHIN_S)
            print(f"removed: shown in {(time.monotonic() - began) * 1000:.0f} ms", flush=True)
            assert connection_row_says(settings, SILENT, CONNECTING), "the silent connection ended before the removal"
            s.shot("healthy removed, silent still starting")

            stall = probe.stop()
            print(f"longest stall {stall:.0f} ms", flush=True)
            bound = LONGEST_STALL_SANITIZED_MS if sanitized(s.app.binary) else LONGEST_STALL_MS
            assert stall < bound, f"the window did not answer for {stall:.0f} ms"
    finally:
        silent.close()
    print("ok")


if __name__ == "__main__":
    main()

"""The desktop's wish for less motion reaches the program: GNOME's "enable-animations" turned
off before launch is read at launch, and turned on again while the program runs is followed."""

import subprocess

import tovikapp as t
from panel import panel_shown

KEY = ["org.gnome.desktop.interface", "enable-animations"]


def main():
    # The settings service of the desktop, on the test's own bus and configuration folder.
    dconf = subprocess.Popen(["/usr/libexec/dconf-service"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                             start_new_session=True)
    try:
        t.run(["gdbus", "wait", "--session", "--timeout", "10", "ca.desrt.dconf"], timeout=15)
        t.run(["gsettings", "set", *KEY, "false"])
        assert t.run(["gsettings", "get", *KEY]).strip() == "false"
        with t.Session() as s:
            s.app.start()
            s.app.wait_for_tray_icon(timeout=60)
            tree = s.app.accessible()
            t.wait_for("the panel at the end of launch", lambda: panel_shown(tree), timeout=30)
            s.app.wait_for_log(r"Reduced motion on \(GSettings\)", timeout=10)
            s.shot("less motion")
            t.run(["gsettings", "set", *KEY, "true"])
            s.app.wait_for_log(r"Reduced motion off \(GSettings\)", timeout=20)
            s.shot("motion again")
    finally:
        dconf.terminate()
        dconf.wait(10)
    print("ok")


if __name__ == "__main__":
    main()

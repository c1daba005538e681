"""The libraries a start maps. Before main: the loader is asked what it would map
(LD_TRACE_LOADED_OBJECTS, as ldd does, which runs none of the program): the keyring's library
and the GIO/GObject stack under it, libcrypto (sealing and digests) and SQLite (the memory's
index) are opened on first use, off the main thread, and the logging libraries (spdlog, {fmt})
are built in, so a start does not pay for loading them. Libraries the program names but never
calls (Qt Network with the Kerberos stack under it; Qt Concurrent, whose templates are inline)
are not loaded at all.

Then the program itself, launched on a desktop with a calendar store (where the calendar's
libraries could be found and opened), left idle with its panel shown and its memory open: none
of the stacks that only a feature needs (the calendar, text recognition, HTTP) is mapped, as
/proc tells of the running program; and of the data files that every Qt program maps but only
a feature reads (ICU's zones and calendars, which the agenda needs once the meeting alerts are
on), next to nothing is resident."""

import os
import subprocess
import sys
import time

import tovikapp as t

# libsecret and what it pulls in beyond GLib, which Qt needs anyway; then the rest.
OPENED_ON_FIRST_USE = ["libsecret-1.so", "libgio-2.0.so", "libgobject-2.0.so", "libgmodule-2.0.so",
                       "libmount.so", "libblkid.so", "libselinux.so", "libffi.so",
                       "libcrypto.so", "libsqlite3.so", "libspdlog.so", "libfmt.so"]
NEVER_CALLED = ["libQt6Network.so", "libgssapi_krb5.so", "libkrb5.so", "libproxy.so", "libQt6Concurrent.so"]

# The stacks loaded when their feature is first used, never by an idle launch: each with the
# library the feature opens and the heavy ones it brings. (OpenMP is not listed: Qt's own
# hashing library brings it to every Qt program.)
FEATURE_STACKS = {
    "calendar (the planner's first read)": ["libecal-2.0.so", "libedataserver-1.2.so", "libcamel-1.2.so",
                                           "libical.so", "libical-glib.so", "libsoup-3.0.so", "libxml2.so",
                                           "libkrb5.so", "libgnutls.so", "libnss3.so"],
    "text recognition (a picture's first read)": ["libtesseract.so", "liblept.so", "libgfortran.so",
                                                  "libarchive.so"],
    "HTTP (the first request)": ["libcurl.so", "libnghttp2.so", "libssh2.so", "librtmp.so", "libpsl.so"],
}
# Mapped by every Qt program, read only by a feature: at most this many kB of each may be
# resident after an idle launch (what loading it touches is a few pages).
FEATURE_DATA = {
    "ICU's data: zones and calendars (the agenda's first day with the alerts on)": ("libicudata.so", 256),
}
IDLE_SECONDS = 3


def loaded_at_start(binary):
    env = dict(os.environ, LD_TRACE_LOADED_OBJECTS="1")
    out = subprocess.run([binary], env=env, capture_output=True, text=True, timeout=30, check=True).stdout
    return [line.split()[0] for line in out.splitlines() if line.strip()]


def mapped_files(pid):
    """The file names of every file the running process `pid` maps."""
    with open(f"/proc/{pid}/maps") as maps:
        return sorted({os.path.basename(f[5]) for f in (line.rstrip("\n").split(None, 5) for line in maps)
                       if len(f) == 6})


def resident_kb(pid, prefix):
    """The resident kB of the files of the running process `pid` whose names start with `prefix`."""
    total, counted = 0, False
    with open(f"/proc/{pid}/smaps") as smaps:
        for line in smaps:
            fields = line.split()
            if len(fields) >= 5 and "-" in fields[0] and ":" in fields[3]:
                counted = len(fields) == 6 and os.path.basename(fields[5]).startswith(prefix)
            elif counted and fields[:1] == ["Rss:"]:
                total += int(fields[1])
    return total


def check_before_main(binary):
    names = loaded_at_start(binary)
    assert any(n.startswith("libQt6Widgets.so") for n in names), f"the listing is not the program's: {names}"
    early = [n for n in names if any(n.startswith(lib) for lib in OPENED_ON_FIRST_USE)]
    assert not early, f"loaded before main: {early}"
    unused = [n for n in names if any(n.startswith(lib) for lib in NEVER_CALLED)]
    assert not unused, f"loaded and never called: {unused}"
    print(f"{len(names)} libraries at start, none of {OPENED_ON_FIRST_USE + NEVER_CALLED}")


def check_idle_launch():
    with t.Session() as s:
        s.app.start()
        s.app.wait_for_tray_icon(timeout=60)
        s.app.wait_for_log(r"Launch: phase 10: ready", timeout=60)
        # The memory's index open is the sign that the launch's work off the main thread is
        # done too; then the program is left alone for a while.
        t.wait_for("the memory's index opened",
                   lambda: any(n.startswith("libsqlite3.so") for n in mapped_files(s.app.pid)), timeout=30)
        time.sleep(IDLE_SECONDS)
        files = mapped_files(s.app.pid)
        s.shot("idle")
        found = {stack: [f for f in files if any(f.startswith(lib) for lib in libraries)]
                 for stack, libraries in FEATURE_STACKS.items()}
        print(f"{len(files)} files mapped after an idle launch: {' '.join(files)}")
        mapped = {stack: names for stack, names in found.items() if names}
        assert not mapped, f"mapped by an idle launch: {mapped}"
        read = {what: resident_kb(s.app.pid, prefix) for what, (prefix, _) in FEATURE_DATA.items()}
        print(f"resident kB after an idle launch: {read}")
        touched = {what: f"{kb} kB" for what, kb in read.items() if kb > FEATURE_DATA[what][1]}
        assert not touched, f"read by an idle launch: {touched}"


def main():
    binary = os.environ["TOVIK_BINARY"]
    check_before_main(binary)
    check_idle_launch()


if __name__ == "__main__":
    sys.exit(main())

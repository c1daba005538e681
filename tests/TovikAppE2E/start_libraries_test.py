"""The libraries the loader maps before the program's main runs. The keyring's library and
the GIO/GObject stack under it, libcrypto (sealing and digests) and SQLite (the memory's
index) are opened on first use, off the main thread, and the logging libraries (spdlog, {fmt})
are built in, so a start does not pay for loading them. Libraries the program names but never
calls (Qt Network with the Kerberos stack under it; Qt Concurrent, whose templates are inline)
are not loaded at all. The loader is asked to list what it would load
(LD_TRACE_LOADED_OBJECTS, as ldd does), which runs none of the program."""

import os
import subprocess
import sys

# libsecret and what it pulls in beyond GLib, which Qt needs anyway; then the rest.
OPENED_ON_FIRST_USE = ["libsecret-1.so", "libgio-2.0.so", "libgobject-2.0.so", "libgmodule-2.0.so",
                       "libmount.so", "libblkid.so", "libselinux.so", "libffi.so",
                       "libcrypto.so", "libsqlite3.so", "libspdlog.so", "libfmt.so"]
NEVER_CALLED = ["libQt6Network.so", "libgssapi_krb5.so", "libkrb5.so", "libproxy.so", "libQt6Concurrent.so"]


def loaded_at_start(binary):
    env = dict(os.environ, LD_TRACE_LOADED_OBJECTS="1")
    out = subprocess.run([binary], env=env, capture_output=True, text=True, timeout=30, check=True).stdout
    return [line.split()[0] for line in out.splitlines() if line.strip()]


def main():
    binary = os.environ["TOVIK_BINARY"]
    names = loaded_at_start(binary)
    assert any(n.startswith("libQt6Widgets.so") for n in names), f"the listing is not the program's: {names}"
    early = [n for n in names if any(n.startswith(lib) for lib in OPENED_ON_FIRST_USE)]
    assert not early, f"loaded before main: {early}"
    unused = [n for n in names if any(n.startswith(lib) for lib in NEVER_CALLED)]
    assert not unused, f"loaded and never called: {unused}"
    print(f"{len(names)} libraries at start, none of {OPENED_ON_FIRST_USE + NEVER_CALLED}")


if __name__ == "__main__":
    sys.exit(main())

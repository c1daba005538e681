"""What the program loads before its first line runs: only what the launch needs. Libraries
used later (libcrypto for sealing and digests, SQLite for the memory's index) are opened at
their first call, and the logging libraries (spdlog, {fmt}) are built in, so no start waits
for them to load, directly or through another library."""

import os
import subprocess

NOT_AT_START = ("libcrypto.so", "libsqlite3.so", "libspdlog.so", "libfmt.so")


def main():
    binary = os.environ["TOVIK_BINARY"]
    listing = subprocess.run(["ldd", binary], capture_output=True, text=True, timeout=60, check=True).stdout
    loaded = [line.split()[0] for line in listing.splitlines() if line.strip()]
    # The listing is the loader's own: it must name the libraries the program does need.
    assert any(name.startswith("libQt6Widgets.so") for name in loaded), listing
    found = [name for name in loaded if name.startswith(NOT_AT_START)]
    assert not found, f"loaded at start: {found}\n{listing}"


if __name__ == "__main__":
    main()

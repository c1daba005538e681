"""A FUSE file system that answers its INIT and nothing after it, as an sshfs or NFS mount
whose server went away: every call under it waits. Mounted by root only, inside the test
desktop's own mount namespace (with-desktop runs the test in one). `close()` aborts the
connection through fusectl, so every waiter gets an error, and detaches the mount."""

import ctypes
import os
import struct
import threading

_libc = ctypes.CDLL("libc.so.6", use_errno=True)
_INIT = 26


def available():
    """Whether this test may mount one: root with /dev/fuse."""
    return os.geteuid() == 0 and os.access("/dev/fuse", os.R_OK | os.W_OK)


class HungFS:
    def __init__(self, path):
        self.path = path
        os.makedirs(path, exist_ok=True)
        self._fd = os.open("/dev/fuse", os.O_RDWR | os.O_CLOEXEC)
        options = f"fd={self._fd},rootmode=40000,user_id=0,group_id=0,allow_other".encode()
        if _libc.mount(b"hungfs", path.encode(), b"fuse.hungfs", 6, options) != 0:  # MS_NOSUID | MS_NODEV
            error = ctypes.get_errno()
            os.close(self._fd)
            raise OSError(error, f"mount {path}: {os.strerror(error)}")
        self.asked = 0
        self._ready = threading.Event()
        threading.Thread(target=self._serve, daemon=True).start()
        if not self._ready.wait(5):
            raise AssertionError("the kernel never sent INIT")

    def _serve(self):
        while True:
            try:
                data = os.read(self._fd, 1 << 20)
            except OSError:
                return
            _, opcode, unique, _ = struct.unpack_from("<IIQQ", data, 0)
            if opcode != _INIT:
                self.asked += 1  # never answered
                continue
            _, minor = struct.unpack_from("<II", data, 40)
            body = struct.pack("<IIIIHHIIHHI", 7, min(minor, 31), 0, 0, 1, 1, 4096, 1, 0, 0, 0) + b"\0" * 28
            os.write(self._fd, struct.pack("<IiQ", 16 + len(body), 0, unique) + body)
            self._ready.set()

    def close(self):
        device = None
        with open("/proc/self/mountinfo") as table:
            for line in table:
                fields = line.split()
                if fields[4] == self.path:
                    device = fields[2].split(":")[1]
        connections = "/sys/fs/fuse/connections"
        if device is not None:
            if not os.path.exists(f"{connections}/{device}"):
                os.system(f"mount -t fusectl none {connections} 2>/dev/null")
            with open(f"{connections}/{device}/abort", "w") as abort:
                abort.write("1")
        _libc.umount2(self.path.encode(), 2)  # MNT_DETACH
        try:
            os.close(self._fd)
        except OSError:
            pass

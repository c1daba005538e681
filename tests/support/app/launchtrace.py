"""Which of a program's own functions run, found cheaply: the program is started under ptrace
with a breakpoint on the first byte of every function of its file; a breakpoint, once hit, is
put back to the byte it replaced, so each function costs one stop however often it runs and a
launch runs at close to its usual speed.

    python3 launchtrace.py --out HITS --log LOG -- PROGRAM [ARGS...]

prints "pid N" (the program's number) once the breakpoints are in, and writes HITS (the
addresses, as the file's symbol table gives them, of the functions that ran, one in hex a
line) when the program ends or on SIGUSR1 or SIGTERM; after the signal the program is asked to
quit (SIGTERM, killed 30 s on), and the tracer ends with it.
Threads, forks and spawned children are followed (a fork shares the breakpoints until it
execs another program, when it is let go).

`functions(binary)` and `sections(binary)` read the symbol table and the sections with
binutils' readelf, for tests/TovikAppE2E/launch_order_test.py (which scripts/launch-order runs
to write the list). x86-64 only: a breakpoint is its one-byte int3.
"""

import ctypes
import os
import re
import signal
import subprocess
import sys

PTRACE_TRACEME, PTRACE_PEEKDATA, PTRACE_PEEKUSER, PTRACE_POKEDATA, PTRACE_POKEUSER = 0, 2, 3, 5, 6
PTRACE_CONT, PTRACE_DETACH = 7, 17
PTRACE_SETOPTIONS, PTRACE_GETEVENTMSG = 0x4200, 0x4201
OPTIONS = 0x2 | 0x4 | 0x8 | 0x10 | 0x100000  # fork, vfork, clone, exec; kill all on our exit
EVENT_FORK, EVENT_VFORK, EVENT_CLONE, EVENT_EXEC = 1, 2, 3, 4
RIP = 16 * 8  # offset of rip in x86-64's user_regs_struct
WALL = 0x40000000
INT3 = 0xCC

_libc = ctypes.CDLL(None, use_errno=True)
_libc.ptrace.argtypes = [ctypes.c_long, ctypes.c_long, ctypes.c_void_p, ctypes.c_void_p]
_libc.ptrace.restype = ctypes.c_long


def _ptrace(request, tid, addr=0, data=0):
    ctypes.set_errno(0)
    value = _libc.ptrace(request, tid, ctypes.c_void_p(addr), ctypes.c_void_p(data))
    error = ctypes.get_errno()
    if value == -1 and error:
        raise OSError(error, f"ptrace {request} on {tid}: {os.strerror(error)}")
    return value


def _resume(tid, sig=0):
    """Lets a stopped thread go on; one killed meanwhile is no fault."""
    try:
        _ptrace(PTRACE_CONT, tid, 0, sig)
    except ProcessLookupError:
        pass


def sections(binary):
    """{index: (name, address, size, executable)} of the file's sections."""
    found = {}
    out = subprocess.run(["readelf", "-SW", binary], capture_output=True, text=True, check=True).stdout
    for m in re.finditer(r"^\s*\[\s*(\d+)\]\s+(\S+)\s+\S+\s+([0-9a-f]+)\s+[0-9a-f]+\s+([0-9a-f]+)\s+\S+\s+(\S*)", out, re.M):
        found[int(m.group(1))] = (m.group(2), int(m.group(3), 16), int(m.group(4), 16), "X" in m.group(5))
    return found


def functions(binary):
    """{address: [names]} of every function of the file's symbol table in an executable section."""
    executable = {index for index, (_, _, _, x) in sections(binary).items() if x}
    found = {}
    out = subprocess.run(["readelf", "-sW", "--dyn-syms", "--syms", binary], capture_output=True, text=True,
                         check=True).stdout
    for line in out.splitlines():
        fields = line.split()
        # Num: Value Size Type Bind Vis Ndx Name
        if len(fields) < 8 or fields[3] != "FUNC" or not fields[6].isdigit() or int(fields[6]) not in executable:
            continue
        address = int(fields[1], 16)
        if address:
            names = found.setdefault(address, [])
            name = fields[7].split("@")[0]
            if name not in names:
                names.append(name)
    return found


class _Stop(Exception):
    pass


def _stop(*_):
    raise _Stop()


class _Memory:
    """The memory of one process (its threads and vfork children share it) and which of the
    breakpoints in it were put back. Read and written through ptrace, which takes the process's
    number as seen here (a test desktop's PID namespace sees the machine's /proc)."""

    def __init__(self, restored):
        self.restored = restored

    @staticmethod
    def put(tid, at, byte):
        """Sets the byte at `at` through `tid`, a stopped thread; gives the one it replaced."""
        word = _ptrace(PTRACE_PEEKDATA, tid, at) & 0xFFFFFFFFFFFFFFFF
        _ptrace(PTRACE_POKEDATA, tid, at, (word & ~0xFF) | byte)
        return word & 0xFF


def _proc_entry(pid):
    """The /proc entry of process `pid` (its number in our PID namespace)."""
    own = os.readlink("/proc/self/ns/pid")
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            if os.readlink(f"/proc/{entry}/ns/pid") != own:
                continue
            with open(f"/proc/{entry}/status") as f:
                for line in f:
                    if line.startswith("NSpid:") and int(line.split()[-1]) == pid:
                        return entry
        except OSError:
            continue
    raise RuntimeError(f"no /proc entry for {pid}")


def _base(pid, binary):
    """Where the file's addresses start in process `pid` (0 for a file that is not
    position-independent)."""
    with open(binary, "rb") as f:
        header = f.read(18)
    if header[16] != 3:  # ET_DYN
        return 0
    real = os.path.realpath(binary)
    with open(f"/proc/{_proc_entry(pid)}/maps") as maps:
        for line in maps:
            fields = line.split()
            if len(fields) == 6 and fields[2] == "00000000" and os.path.realpath(fields[5]) == real:
                return int(fields[0].split("-")[0], 16)
    raise RuntimeError("the program's file is not mapped")


def _on_stop(tid, status, pid, base, original, memories, fresh, early, hits):
    """Handles one stop of a traced thread; False once the program itself has gone."""
    sig, event = os.WSTOPSIG(status), status >> 16
    if event in (EVENT_FORK, EVENT_VFORK, EVENT_CLONE):
        message = ctypes.c_ulong()
        _ptrace(PTRACE_GETEVENTMSG, tid, 0, ctypes.addressof(message))
        new = message.value
        parent = memories[tid]
        memories[new] = _Memory(set(parent.restored)) if event == EVENT_FORK else parent
        if new in early:
            early.discard(new)
            _resume(new)
        else:
            fresh.add(new)
        _resume(tid)
        return True
    if event == EVENT_EXEC:
        # Another program now: none of its code is ours. (The program itself execing
        # again would end the trace here.)
        memories.pop(tid, None)
        _ptrace(PTRACE_DETACH, tid)
        if tid == pid:
            return False
        return True
    if event:
        _resume(tid)
        return True
    if tid not in memories:
        early.add(tid)
        return True
    if tid in fresh and sig == signal.SIGSTOP:
        fresh.discard(tid)
        _resume(tid)
        return True
    if sig == signal.SIGTRAP:
        at = _ptrace(PTRACE_PEEKUSER, tid, RIP) - 1
        if at in original:
            mem = memories[tid]
            if at not in mem.restored:
                mem.put(tid, at, original[at])
                mem.restored.add(at)
                hits.add(at - base)
            _ptrace(PTRACE_POKEUSER, tid, RIP, at)
            _resume(tid)
            return True
    _resume(tid, sig)
    return True


def trace(argv, out, log):
    binary = argv[0]
    addresses = sorted(functions(binary))
    pid = os.fork()
    if pid == 0:
        try:
            fd = os.open(log, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
            os.dup2(fd, 1)
            os.dup2(fd, 2)
            _ptrace(PTRACE_TRACEME, 0)
            os.execv(binary, argv)
        finally:
            os._exit(127)
    _, status = os.waitpid(pid, WALL)
    if not os.WIFSTOPPED(status):
        sys.exit(f"launchtrace: {binary} did not start")
    _ptrace(PTRACE_SETOPTIONS, pid, 0, OPTIONS)
    base = _base(pid, binary)
    memory = _Memory(set())
    original = {}
    for address in addresses:
        try:
            original[base + address] = memory.put(pid, base + address, INT3)
        except OSError:
            pass  # not mapped
    print(f"pid {pid}", flush=True)

    hits = set()
    memories = {pid: memory}
    fresh = set()  # announced, their first stop (a SIGSTOP) not yet seen
    early = set()  # stopped before their parent's announcement

    def follow(into):
        """Lets the program run, each function's first run noted in `into`, until it ends or
        the next signal of ours."""
        while True:
            try:
                tid, status = os.waitpid(-1, WALL)
            except ChildProcessError:
                return
            if not os.WIFSTOPPED(status):
                memories.pop(tid, None)
                if tid == pid:
                    return
                continue
            try:
                if not _on_stop(tid, status, pid, base, original, memories, fresh, early, into):
                    return
            except ProcessLookupError:
                pass  # killed while stopped

    signal.signal(signal.SIGUSR1, _stop)
    signal.signal(signal.SIGTERM, _stop)
    signal.signal(signal.SIGALRM, _stop)
    _ptrace(PTRACE_CONT, pid)
    stopped = False
    try:
        follow(hits)
    except _Stop:
        stopped = True
    with open(out + ".part", "w") as f:
        f.write("".join(f"{address:x}\n" for address in sorted(hits)))
    os.replace(out + ".part", out)
    if stopped:
        # Asked to quit as a user's quit does, so the data home is left as a later launch
        # finds it; the breakpoints met on the way out are still put back. Killed after 30 s.
        try:
            os.kill(pid, signal.SIGTERM)
            signal.alarm(30)
            follow(set())
        except (_Stop, ProcessLookupError):
            pass
    signal.alarm(0)
    try:
        os.kill(pid, signal.SIGKILL)
    except ProcessLookupError:
        pass


def main():
    args = sys.argv[1:]
    split = args.index("--")
    options = dict(zip(args[:split:2], args[1:split:2]))
    trace(args[split + 1:], options["--out"], options["--log"])


if __name__ == "__main__":
    main()

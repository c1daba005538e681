"""The launch order list still fits the program: an optimised build links the functions listed in
src/Tovik/launch-order.txt side by side (the ".text.launch" block) so that a launch keeps a few
pages of the program's code resident instead of nearly all of them. When code changes, the
functions a launch runs drift out of the list and the launch's code spreads over the program
again, which nothing else would notice.

The program is launched under a tracer that stops once at the start of each of its own
functions that runs (tests/support/app/launchtrace.py), left idle with its panel shown and its
memory open, and the functions that ran are looked up in the program's sections: nearly all of
them must lie in the ordered block. So twice: the first launch on a new data home, and a later
one on what the first left, which is the launch users make every day.

No stall watch runs here: the traced program's pauses are the tracer's.

With TOVIK_LAUNCH_ORDER_OUT set, the names of the functions that ran are written there instead
of being checked; scripts/launch-order writes the list so.
"""

import os
import re
import select
import signal
import subprocess
import sys
import tempfile
import time

import tovikapp as t
import launchtrace

# Of the program's functions that run at launch, at least this share lies in the ordered block.
# A freshly written list leaves out a few (3 of 1,500); a list written from the first launch
# alone left 35 of a later launch's out, which kept 0.8 MB more of the program's code resident.
MIN_ORDERED = 0.985
IDLE_SECONDS = 3
# Writing the list, longer: what the idle program does in its first seconds is resident too when
# bench/AppStart measures it after 10 s.
WRITE_IDLE_SECONDS = 15
REGENERATE = "scripts/launch-order"
# Placed by the linker, whatever the list says: the start and end code, main and the static
# initialisers (sections of their own kind, grouped together anyway).
LINKER_PLACED = re.compile(r"_GLOBAL__sub_[ID]_|(_Z\d+)?__static_initialization_and_destruction_0|"
                           r"(main|_start|_init|_fini|register_tm_clones|deregister_tm_clones|frame_dummy|"
                           r"__do_global_dtors_aux)$")


def traced_idle_launch(s, binary, idle):
    """Launches the program under the tracer, waits for it to be idle with its panel shown and its
    memory open, and gives the addresses of its functions that ran."""
    hits_path = os.path.join(tempfile.mkdtemp(dir=os.environ.get("WD_DIR")), "hits")
    tracer = subprocess.Popen([sys.executable, launchtrace.__file__, "--out", hits_path, "--log", s.app.log_path,
                               "--", binary], env=s.app.env, stdout=subprocess.PIPE, text=True)
    try:
        ready, _, _ = select.select([tracer.stdout], [], [], 60)
        first = tracer.stdout.readline() if ready else ""
        if not first.startswith("pid "):
            raise AssertionError(f"the tracer did not start the program: {first!r}")
        pid = int(first.split()[1])

        def log():
            with open(s.app.log_path, errors="replace") as f:
                return f.read()

        def running():
            if tracer.poll() is not None or not t.is_alive(pid):
                raise AssertionError(f"the traced program ended:\n{log()[-3000:]}")
            return None

        t.wait_for("the tray icon docked", lambda: t.docked_tray_icon(pid) or running(), timeout=60)
        t.wait_for("the launch's last phase", lambda: "Launch: phase 10: ready" in log() or running(), timeout=60)

        def maps():
            entry = t._our_processes()[pid][0]
            with open(f"/proc/{entry}/maps") as f:
                return f.read()

        # The memory's index open: the launch's work off the main thread is done too.
        t.wait_for("the memory's index opened", lambda: "libsqlite3.so" in maps() or running(), timeout=30)
        time.sleep(idle)
        s.shot("idle under the tracer")
        tracer.send_signal(signal.SIGUSR1)
        tracer.wait(60)
    finally:
        if tracer.poll() is None:
            tracer.kill()
            tracer.wait()
    with open(hits_path) as f:
        return [int(line, 16) for line in f if line.strip()]


def demangled(names):
    out = subprocess.run(["c++filt"], input="\n".join(names), capture_output=True, text=True).stdout
    return out.splitlines() or names


def main():
    binary = os.environ["TOVIK_BINARY"]
    sections = launchtrace.sections(binary)
    block = next(((start, start + size) for name, start, size, _ in sections.values() if name == ".text.launch"), None)
    text = next(((start, start + size) for name, start, size, _ in sections.values() if name == ".text"), None)
    assert block and text, "the program has no ordered launch block: is it an optimised build?"
    functions = launchtrace.functions(binary)
    out = os.environ.get("TOVIK_LAUNCH_ORDER_OUT")
    idle = WRITE_IDLE_SECONDS if out else IDLE_SECONDS
    launches = {}
    with t.Session() as s:
        # The first launch on a new data home, and the usual one: on the data the first left
        # (the memory's index there to open, the first launch's carrying over done).
        launches["the first launch"] = traced_idle_launch(s, binary, idle)
        s.app.log_path = os.path.join(s.app.artefacts, "tovik-2.log")
        launches["a later launch"] = traced_idle_launch(s, binary, idle)

    failures = []
    for launch, hits in launches.items():
        hits = [a for a in hits if not any(LINKER_PLACED.match(name) for name in functions.get(a, []))]
        if out:
            # Every name at the address of a function that ran: the section is named after one.
            with open(out, "a") as f:
                f.write("".join(name + "\n" for address in hits for name in functions.get(address, [])))
            print(f"{launch}: {len(hits)} functions ran; their names added to {out}")
            continue
        # Code outside both (.init, .plt, .fini) is not the program's own.
        ordered = [a for a in hits if block[0] <= a < block[1]]
        spread = [a for a in hits if text[0] <= a < text[1]]
        share = len(ordered) / max(1, len(ordered) + len(spread))
        pages = {a // 4096 for a in spread}
        print(f"{launch}: {len(hits)} functions ran, {len(ordered)} in the ordered block, {len(spread)} outside it "
              f"(on {len(pages)} pages of the rest of the code); {share:.1%} ordered, at least {MIN_ORDERED:.1%} wanted")
        outside = demangled([functions[a][0] for a in sorted(spread)])
        if outside:
            print("  run outside the block:\n    " + "\n    ".join(outside[:200]))
        if share < MIN_ORDERED:
            failures.append(f"{launch}: only {share:.1%} ({len(spread)} functions are not, listed above)")
    assert not failures, (
        "of the functions a launch runs, too few are in the launch order list: the list is stale. Write it again "
        f"with `{REGENERATE}` and commit src/Tovik/launch-order.txt.\n" + "\n".join(failures))


if __name__ == "__main__":
    main()

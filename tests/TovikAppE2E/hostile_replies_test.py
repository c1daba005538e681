"""Peers that send faster than a window can draw, with "read replies aloud" on: a fast
OpenAI-compatible model streaming a long reply in small pieces. For each: the reply streams for a while, then Stop. The window must
keep answering, Stop must end the turn promptly, and memory must stay bounded; each peer's
figures (longest stall, memory growth, time to stop) are printed."""

import time

import tovikapp as t
from hostile import MemoryWatch, StallProbe, fast_reply, sanitized
from panel import panel_shown, send

# Generous for a loaded machine running the sanitized build; the aims (50 ms, 1 s, 50 MB) are
# the benchmark's to measure.
LONGEST_STALL_MS = 1000
STOP_WITHIN_S = 3
GROWTH_MB = 200


def stream_then_stop(s, tree, name, streaming):
    probe = StallProbe()
    memory = MemoryWatch(s.app.process.pid)
    send(tree, "Tell me everything.")
    t.wait_for(f"the reply streaming ({name})", streaming, timeout=60)
    # Let it run on a while, the window and the reader under the flood.
    end = time.monotonic() + 3
    t.wait_for("three seconds of streaming", lambda: time.monotonic() > end, timeout=10)
    s.shot(f"{name} streaming")
    # The composer's Stop (the voice line's own Stop ends only the speech).
    stop = tree.find("push button", "Stop the reply", showing=True, timeout=30)
    pressed = time.monotonic()
    t.click_node(stop)
    t.wait_for(f"the turn to end at Stop ({name})", lambda: tree.all("push button", "Send", showing=True), timeout=60)
    stopped = time.monotonic() - pressed
    stall = probe.stop()
    grown = memory.stop()
    s.shot(f"{name} stopped")
    print(f"{name}: longest stall {stall:.0f} ms, memory grew {grown:.1f} MB, stopped in {stopped * 1000:.0f} ms",
          flush=True)
    assert stall < LONGEST_STALL_MS, f"{name}: the window did not answer for {stall:.0f} ms"
    assert stopped < STOP_WITHIN_S, f"{name}: Stop took {stopped:.1f} s"
    if not sanitized(s.app.binary):
        assert grown < GROWTH_MB, f"{name}: memory grew {grown:.0f} MB"


def main():
    with t.Session() as s:
        s.model.reply(fast_reply(8 << 20), pause=0)
        # name, settings, whether the reply has begun streaming
        peers = [
            ("fast OpenAI-compatible stream", {"speakReplies": True}, lambda: bool(s.model.requests)),
        ]
        for index, (name, settings, streaming) in enumerate(peers):
            if index:
                s.app.restart(settings)
            else:
                s.app.write_settings(settings)
                s.app.start()
            s.app.wait_for_tray_icon(timeout=60)
            tree = s.app.accessible()
            t.wait_for(f"the panel at launch ({name})", lambda: panel_shown(tree), timeout=30)
            stream_then_stop(s, tree, name, streaming)
    print("ok")


if __name__ == "__main__":
    main()

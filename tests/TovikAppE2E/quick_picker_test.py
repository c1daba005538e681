"""The quick back-end picker in the General pane: on the Claude card, a key copied to the
clipboard after "Get My Key" is picked up, checked against the Messages API (over https through
the user's proxy) and kept; on the local card, the model is pulled from the Ollama server with
its progress shown, then chosen. Before that, an Ollama that hangs is told as there but not
answering (not as missing), with "Try Again", and the window keeps answering meanwhile."""

import tovikapp as t
from backends import MessagesAPIServer, OllamaServer
from hostile import StallProbe
from panel import offer_clipboard, settings_pane, start_to_panel

KEY = "sk-ant-api03-quickpickere2e-0123456789abcdefghijklmnopqrstuvwxyz"
LOCAL = "qwen3:4b"
HUNG = "Ollama is there but does not answer. Restart it, then try again."
# The window's longest stall while Ollama hangs: the silent connection test's bounds.
LONGEST_STALL_MS = 500
LONGEST_STALL_SANITIZED_MS = 2000


def sanitized(binary):
    """Whether the program is the address-sanitized build."""
    return "libasan" in t.run(["ldd", binary], timeout=30)


def key_kept():
    return t.run(["secret-tool", "lookup", "xdg:schema", "com.tovik.app.Secret", "service", "com.tovik.app",
                  "account", "claude"], check=False, timeout=20).strip()


def main():
    with t.Session() as s:
        messages = MessagesAPIServer(s.artefacts, KEY).start()
        ollama = OllamaServer().start()
        ollama.installed.clear()  # a fresh Ollama, with no model yet
        try:
            s.app.env.update(messages.app_env())
            s.app.write_settings({"ollamaBaseURL": ollama.base_url})
            icon, tree = start_to_panel(s)
            settings = settings_pane(tree, icon, "General")
            picker = t.Accessible(settings.find(None, "AI: the easy way", showing=True, timeout=15))

            # Claude: its key page opened, the clipboard watched; a copied key is taken and checked.
            t.press(picker.find(None, "Claude", showing=True))
            t.press(picker.find("push button", "Get My Key", showing=True, timeout=15))
            # Copied once the card says it waits for the key (the press is handled in turn).
            picker.find(None, "On that page, press Create Key, then copy it. Tovik picks it up from here.",
                        showing=True, timeout=15)
            holder = offer_clipboard(KEY)
            try:
                try:
                    t.wait_for("the key checked at the Messages API", lambda: KEY in messages.model_lists, timeout=30)
                except t.HarnessError:
                    raise t.HarnessError(f"listings {messages.model_lists}, tunnels refused {messages.tunnels_refused}, "
                                         f"key kept {key_kept()!r}, settings {s.app.settings()}, clipboard "
                                         f"{t.run(['xclip', '-o', '-selection', 'clipboard'], check=False)!r}")
                t.wait_for("the key kept", lambda: key_kept() == KEY, timeout=30)
                t.wait_for("Claude chosen", lambda: s.app.settings().get("backend") == "claude", timeout=20)
            finally:
                holder.terminate()
                holder.wait()
            s.shot("claude key taken")

            # The local card with Ollama hung: told as there but not answering, never as missing,
            # while the window keeps answering; once it answers again, "Try Again" finds it.
            ollama.answering.clear()
            probe = StallProbe()
            t.press(picker.find(None, "On this computer", showing=True))
            picker.find(None, HUNG, showing=True, timeout=30)
            assert not picker.all("push button", "Download Ollama", showing=True), "a hung Ollama told as missing"
            stall = probe.stop()
            print(f"longest stall while Ollama hung {stall:.0f} ms", flush=True)
            assert stall < (LONGEST_STALL_SANITIZED_MS if sanitized(s.app.binary) else LONGEST_STALL_MS), \
                f"the window did not answer for {stall:.0f} ms"
            s.shot("ollama does not answer")
            ollama.answering.set()
            t.press(picker.find("push button", "Try Again", showing=True))

            # The model is not there yet; it is pulled with its progress shown.
            pull = picker.find("push button", f"Download {LOCAL} (about 2.5 GB)", showing=True, timeout=30)
            t.press(pull)
            progress = picker.find(None, "Download progress", showing=True, timeout=30)
            t.wait_for("the pull's progress shown", lambda: progress.queryValue().currentValue > 0, timeout=30)
            assert ollama.pulls and ollama.pulls[0].get("model") == LOCAL and ollama.pulls[0].get("stream") is True, \
                ollama.pulls
            s.shot("pulling")
            ollama.pull_gate.set()
            t.wait_for("the pulled model chosen", lambda: (s.app.settings().get("backend"),
                                                          s.app.settings().get("model")) == ("ollama", LOCAL),
                       timeout=30)
            s.shot("local model chosen")
        finally:
            ollama.answering.set()
            ollama.pull_gate.set()
            messages.stop()
            ollama.stop()
    print("ok")


if __name__ == "__main__":
    main()

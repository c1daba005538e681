"""Every back end end to end: the Messages API (over https through the user's proxy), an Ollama
server, and a stand-in `claude` program, each answering one message with a tool call whose
result it is handed back in its own wire format and then shows in its reply; and a stand-in
Antigravity program (`agy`), whose reply in two steps is shown whole and whose next run goes on
with the program's own conversation and the new words alone."""

import json

import tovikapp as t
from backends import MessagesAPIServer, OllamaServer, StandInAntigravity, StandInClaude
from panel import offer_clipboard, panel_shown, send, transcript_text

TOOL = "read_clipboard"
ASK = "What is on my clipboard? Use read_clipboard."
KEY = "sk-ant-e2e-messages"


def tool_output_messages(body):
    """The tool's output as the Messages API request carries it back."""
    for message in body.get("messages", []):
        for block in message.get("content") if isinstance(message.get("content"), list) else []:
            if block.get("type") == "tool_result":
                content = block.get("content")
                return content if isinstance(content, str) else json.dumps(content)
    return None


def tool_output_ollama(body):
    found = [m for m in body.get("messages", []) if m.get("role") == "tool"]
    return found[-1].get("content") if found else None


def echo(find):
    """A reply that repeats what the tool answered, as the model would."""
    return lambda body: f"Your clipboard holds: {find(body)}"


def main():
    with t.Session() as s:
        messages = MessagesAPIServer(s.artefacts, KEY).start()
        ollama = OllamaServer().start()
        claude = StandInClaude(s.artefacts, TOOL)
        t.run(["secret-tool", "store", "--label", "Tovik", "xdg:schema", "com.tovik.app.Secret",
               "service", "com.tovik.app", "account", "claude"], input=KEY, timeout=20)
        messages.reply([{"name": TOOL, "arguments": {}}])
        messages.reply(echo(tool_output_messages))
        ollama.reply([{"name": TOOL, "arguments": {}}])
        ollama.reply(echo(tool_output_ollama))
        s.app.env.update(messages.app_env())
        # The user's own Anthropic settings are not the agent program's business.
        s.app.env["ANTHROPIC_API_KEY"] = "sk-ant-the-users-own"

        cases = [
            # name, settings, the clipboard's text
            ("Messages API", {"backend": "claude", "model": "claude-test"}, "token-messages-4711"),
            ("Ollama", {"backend": "ollama", "model": ollama.model, "ollamaBaseURL": ollama.base_url},
             "token-ollama-4712"),
            ("Claude Code", {"backend": "claudeCode", "model": "sonnet"}, "token-claude-code-4713"),
        ]
        try:
            for index, (name, settings, token) in enumerate(cases):
                holder = offer_clipboard(token)
                try:
                    if index:
                        s.app.restart(settings)
                    else:
                        s.app.write_settings(settings)
                        s.app.start()
                    s.app.wait_for_tray_icon(timeout=60)
                    tree = s.app.accessible()
                    t.wait_for(f"the panel at launch ({name})", lambda: panel_shown(tree), timeout=30)
                    send(tree, ASK)
                    # The tool's output reaches the model marked as untrusted, the token within it.
                    t.wait_for(f"the reply with the tool's output ({name})", lambda: all(
                        words in transcript_text(tree) for words in ("Your clipboard holds:", token)), timeout=90)
                    s.shot(f"{name} reply after the tool")
                finally:
                    holder.terminate()
                    holder.wait()

            # Antigravity: no tools of Tovik's; two messages, the second going on with the
            # program's conversation and only the new words.
            agy = StandInAntigravity(s.artefacts)
            s.app.restart({"backend": "antigravity", "model": "gemini-test"})
            s.app.wait_for_tray_icon(timeout=60)
            tree = s.app.accessible()
            t.wait_for("the panel at launch (Antigravity)", lambda: panel_shown(tree), timeout=30)
            send(tree, "Tell me two things")
            t.wait_for("both steps of the reply", lambda: all(
                words in transcript_text(tree) for words in ("First part.", "Second part.")), timeout=90)
            send(tree, "And one more")
            t.wait_for("the reply going on", lambda: "And one more thing." in transcript_text(tree), timeout=90)
            s.shot("Antigravity replies")
            runs = agy.runs()
            assert len(runs) == 2, runs
            first, second = runs
            assert first["args"][:2] == ["--output-format", "stream-json"], first
            assert first["args"][first["args"].index("--model") + 1] == "gemini-test", first
            assert "--conversation" not in first["args"] and "Tell me two things" in first["prompt"], first
            assert second["args"][second["args"].index("--conversation") + 1] == "conv-7", second
            assert "And one more" in second["prompt"] and "Tell me two things" not in second["prompt"], second

            # The Messages API: the key in its header, the tool offered, the call answered.
            assert len(messages.requests) == 2, [r.get("messages") for r in messages.requests]
            first, second = messages.requests
            assert first["model"] == "claude-test" and first["stream"] is True, first
            assert TOOL in [tool["name"] for tool in first.get("tools", [])], first.get("tools")
            assert ASK in json.dumps(first["messages"][-1]), first["messages"]
            uses = [b for m in second["messages"] if isinstance(m.get("content"), list)
                    for b in m["content"] if b.get("type") == "tool_use"]
            assert uses and uses[-1]["id"] == "toolu_0" and uses[-1]["name"] == TOOL, second["messages"]
            assert all(h.get("anthropic-version") == "2023-06-01" for h in messages.headers), messages.headers
            assert messages.tunnels_refused == [], messages.tunnels_refused

            # Ollama: the call goes back as an assistant message, the output as a tool message.
            assert len(ollama.requests) == 2, ollama.requests
            calls = [c for m in ollama.requests[1]["messages"] for c in (m.get("tool_calls") or [])]
            assert calls and calls[-1]["function"]["name"] == TOOL, ollama.requests[1]["messages"]
            assert [m for m in ollama.requests[1]["messages"] if m.get("tool_name") == TOOL], \
                ollama.requests[1]["messages"]

            # Claude Code: one run, the tool server's tools offered under their own names, the
            # call answered through it, and none of the user's Anthropic variables passed on.
            runs = [r for r in claude.runs() if r.get("input")]
            assert len(runs) == 1, runs
            run = runs[0]
            assert "--mcp-config" in run["args"] and run["args"][run["args"].index("--model") + 1] == "sonnet", run
            assert TOOL in run["tools"], run["tools"]
            assert "Bearer" not in " ".join(run["args"]), "the tool server's token is on the command line"
            assert run["answer"]["result"]["isError"] is False, run["answer"]
            assert ASK in json.dumps(run["input"]), run["input"]
            assert run["env"].get("MCP_TOOL_TIMEOUT") == "86400000", run["env"]
            assert not [k for k in run["env"] if k.startswith("ANTHROPIC_")], run["env"]
        finally:
            messages.stop()
            ollama.stop()
    print("ok")


if __name__ == "__main__":
    main()

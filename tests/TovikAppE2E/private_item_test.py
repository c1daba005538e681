"""A private memory item named in a reply: a picture attached and marked private is kept in the
memory instead of going to the model, the model's reply names the item, and the chat shows it
shut, and the message's bubble names the picture as private without drawing it. "Show" asks the device owner through polkit; once confirmed the item and its picture show,
and when the screen locks they go again, the plain copy of the picture with them."""

import os
import re
import struct
import subprocess
import zlib

import tovikapp as t
from panel import panel_shown, send

PICTURE = "receipt.png"
ACTION = "com.tovik.app.confirm-owner"


def paste_file(tree, path):
    """Pastes a file into the composer as a copied file's link, and returns its chip."""
    clipboard = subprocess.Popen(["xclip", "-quiet", "-selection", "clipboard", "-t", "text/uri-list", "-i"],
                                 stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        clipboard.stdin.write(f"file://{path}\r\n".encode())
        clipboard.stdin.close()
        composer = tree.find("text", "Message", showing=True, timeout=30)
        t.click_node(composer)
        t.wait_for("the composer to have the keyboard", lambda: t.is_focused(composer))
        t.key("ctrl+v")
        return tree.find(None, os.path.basename(path), showing=True, timeout=30)
    finally:
        clipboard.terminate()
        clipboard.wait()


def write_png(path, size=48, colour=(200, 40, 40)):
    """A plain picture of one colour."""
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    rows = b"".join(b"\0" + bytes(colour) * size for _ in range(size))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 2, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def named_item(body):
    """The reply to the message that carried the private picture: it shows the item the note
    of the request names."""
    found = re.search(r"memory-item:([A-Za-z0-9-]+)", json_text(body))
    if not found:
        return "I was not told of a kept item."
    return f"It is kept privately, here it is:\n\nmemory-item:{found.group(1)}"


def json_text(body):
    return str(body.get("messages", []))


def previews():
    folder = os.path.join(os.environ["XDG_RUNTIME_DIR"], "tovik-memory-previews")
    try:
        return sorted(os.listdir(folder))
    except FileNotFoundError:
        return []


def owner_checks():
    with open(os.environ["WD_POLKIT_LOG"]) as f:
        return [line for line in f if "CheckAuthorization" in line]


def large_preview(app):
    """The preview window showing the picture, when it is on screen."""
    return t.visible_windows_of(app.pid, f"^{re.escape(PICTURE)}$")


def lowest(nodes):
    return max(nodes, key=lambda node: t.node_extents(node)[1])


def main():
    with t.Session() as s:
        picture = os.path.join(s.app.home, PICTURE)
        write_png(picture)
        s.model.reply(named_item)
        s.app.start()
        s.app.wait_for_tray_icon(timeout=60)
        tree = s.app.accessible()
        t.wait_for("the panel at the end of launch", lambda: panel_shown(tree), timeout=30)

        # The picture is pasted into the composer and marked private on its chip's menu.
        chip = paste_file(tree, picture)
        popups = t.PopupWatch()
        t.click_node(chip, button=3)
        t.click_node(popups.wait().find("menu item", "Keep Private"))
        popups.close()
        tree.find("push button", "Let Tovik read it", showing=True, timeout=20)
        s.shot("picture marked private")

        # Sent, the picture is kept in the memory and the model is only told of it.
        send(tree, "What does my receipt say?")
        request = s.model.wait_for_requests(1, timeout=60)
        assert "memory-item:" in json_text(request), request["messages"]
        assert "base64" not in json_text(request) and "image_url" not in json_text(request), "the picture went out"
        # The message's bubble lists the picture as private, by its name, without drawing it.
        tree.find(None, f"{PICTURE}, kept private", showing=True, timeout=30)

        # The reply shows the item shut, with nothing of it copied out of the memory.
        tree.find("push button", "Show", showing=True, timeout=60)
        assert previews() == [], previews()
        s.shot("private item shut")

        # "Show" asks polkit, with the user's interaction allowed; confirmed, the item opens.
        t.run(["gdbus", "call", "--system", "-d", "org.freedesktop.PolicyKit1", "-o",
               "/org/freedesktop/PolicyKit1/Authority", "-m", "org.freedesktop.DBus.Mock.SetAllowed", f"['{ACTION}']"])
        # Found again: the row may have been laid out anew since, which replaces its accessible node.
        t.press(tree.find("push button", "Show", showing=True, timeout=30))
        check = t.wait_for("the owner check at polkit", owner_checks, timeout=30)[-1]
        assert f'"{ACTION}"' in check and re.search(r'\} 1 "', check), check
        t.wait_for("the placeholder to give way to the item",
                   lambda: not tree.all("push button", "Show", showing=True), timeout=30)
        copies = t.wait_for("the picture's plain copy", previews, timeout=20)
        assert len(copies) == 1 and copies[0].endswith(".png"), copies
        s.shot("private item shown")

        # Opened large, the copy shows in the preview window.
        t.click_node(lowest(tree.all(None, PICTURE, showing=True)))
        t.wait_for("the large preview", lambda: large_preview(s.app), timeout=20)
        s.shot("large preview")

        # The screen locks: the gate closes, the preview window and the copy go, the item is shut.
        t.run(["gdbus", "emit", "--session", "--object-path", "/org/freedesktop/ScreenSaver", "--signal",
               "org.freedesktop.ScreenSaver.ActiveChanged", "true"])
        t.wait_for("the plain copy to go", lambda: previews() == [], timeout=20)
        t.wait_for("the large preview to close", lambda: not large_preview(s.app), timeout=20)
        tree.find("push button", "Show", showing=True, timeout=20)
        tree.find(None, f"{PICTURE}, kept private", showing=True, timeout=20)
        s.shot("private item shut again")
    print("ok")


if __name__ == "__main__":
    main()

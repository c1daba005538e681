"""With private items shut, "Let Tovik Read It" on a private picture, from its chip's menu and
from its notice's button, only asks the owner: the polkit fake is asked each time, and refused,
the chip stays a lock, nothing opens large, and the message sent with it gives the model none of
the picture."""

import base64
import json
import os
import time

import tovikapp as t
from panel import send, start_to_panel, transcript_text, wait_for_memory
from private_gate_test import owner_allows
from private_item_test import large_preview, paste_file, write_png
from memory_window_test import owner_checks

PICTURE = "receipt.png"


def chip_height(tree):
    return t.node_extents(tree.find(None, PICTURE, showing=True))[3]


def main():
    with t.Session() as s:
        s.model.reply("Noted.")
        s.app.write_settings({"speakReplies": False})
        icon, tree = start_to_panel(s)
        wait_for_memory(s)
        owner_allows(False)

        picture = os.path.join(s.app.home, PICTURE)
        write_png(picture, size=200)
        chip = paste_file(tree, picture)
        t.wait_for("the picture drawn in its chip", lambda: chip_height(tree) > 40, timeout=20)
        popups = t.PopupWatch()
        t.click_node(chip, button=3)
        t.click_node(popups.wait().find("menu item", "Keep Private"))
        popups.close()
        t.wait_for("the chip shut to a lock and its name", lambda: chip_height(tree) < 40, timeout=20)
        s.shot("private picture shut")

        def by_menu():
            popups = t.PopupWatch()
            t.click_node(tree.find(None, PICTURE, showing=True), button=3)
            t.click_node(popups.wait().find("menu item", "Let Tovik Read It"))
            popups.close()

        def by_notice():
            t.press(tree.find("push button", "Let Tovik read it", showing=True, timeout=20))

        for name, door in (("the chip's menu", by_menu), ("the notice's button", by_notice)):
            asked = len(owner_checks())
            door()
            t.wait_for(f"the owner asked after {name}", lambda: len(owner_checks()) > asked, timeout=30)
            time.sleep(1)  # the refusal comes back
            assert chip_height(tree) < 40, f"{name} drew the private picture"
            assert not large_preview(s.app), f"{name} opened the private picture"
            s.shot(f"refused after {name}")

        # Sent with a message: the model gets none of the picture.
        png = base64.b64encode(open(picture, "rb").read()[:48]).decode()[:40]
        send(tree, "What does the receipt say?")
        body = s.model.wait_for_requests(1, timeout=60)
        sent = json.dumps(body)
        assert "image_url" not in sent and png not in sent, "the private picture was sent to the model"
        t.wait_for("the reply", lambda: "Noted." in transcript_text(tree), timeout=60)
    print("ok")


if __name__ == "__main__":
    main()

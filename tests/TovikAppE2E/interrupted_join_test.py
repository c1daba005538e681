"""SIGTERM during a join: the account holds a memory sealed with another key, which the service
keeps, so the start after the user kept many notes on this computer joins it, carrying every
note across. A logout in the middle quits as Quit does; the next start, the service still
keeping the key, puts the memory from before the join back in place and joins again from it:
every note carried across, the account's key in use, and the memory from before kept aside
once, whole."""

import base64
import os
import signal
import time
import uuid

from cryptography.hazmat.primitives.ciphers.aead import AESGCM

import tovikapp as t
from panel import panel_shown, send, sign_in, transcript_text

EMAIL = "sam@example.com"
KEY_ITEM = "memory-key@user-1"  # the memory's key in the keyring, kept for the signed-in user
NOTES = 400
KEPT = "Kept every one of them."
ALPHABET = "0123456789ABCDEFGHJKMNPQRSTVWXYZ"


def recovery_code(key):
    """The key's recovery code: its bits in groups of five, four symbols between dashes."""
    bits = "".join(f"{byte:08b}" for byte in key)
    bits += "0" * (-len(bits) % 5)
    symbols = "".join(ALPHABET[int(bits[i:i + 5], 2)] for i in range(0, len(bits), 5))
    return "-".join(symbols[i:i + 4] for i in range(0, len(symbols), 4))


def sealed_check(key):
    """A memory card's check: the check phrase sealed under `key` with the label "check"."""
    nonce = os.urandom(12)
    return b"CWM1" + nonce + AESGCM(key).encrypt(nonce, b"tovik-memory-check", b"check")


def keyring_code():
    return t.run(["secret-tool", "lookup", "service", "com.tovik.app", "account", KEY_ITEM], timeout=20).strip()


def memory_folder(s):
    """The data home's memory folder (the signed-in user's own data home)."""
    cards = [f for f in s.app.files() if f.endswith(os.path.join("Memory", "vault.json"))]
    assert len(cards) == 1, cards
    return os.path.join(s.app.home, os.path.dirname(cards[0]))


def items(folder):
    return sorted(os.listdir(os.path.join(folder, "items")))


def set_aside(folder):
    parent = os.path.dirname(folder)
    return [n for n in os.listdir(parent) if n.startswith("Memory before account")]


def main():
    with t.Session(account=True) as s:
        s.app.start()
        s.app.wait_for_tray_icon(timeout=60)
        tree = s.app.accessible()
        t.wait_for("the panel at the end of launch", lambda: panel_shown(tree), timeout=30)
        sign_in(s, tree, EMAIL)
        # The account holds no memory yet: its sheet asks who keeps the key, not now.
        sheet = t.Accessible(tree.find(None, "Your memory", showing=True, timeout=60))
        t.press(sheet.find("push button", "Not now", showing=True, timeout=30))

        # Many notes kept on this computer, in steps within the calls one step may make.
        for first in range(0, NOTES, 50):
            s.model.reply([{"name": "remember", "arguments": {"note": f"Note {n}: the shed key hangs on hook {n}."}}
                           for n in range(first, min(first + 50, NOTES))])
        s.model.reply(KEPT)
        t.wait_for("the panel back", lambda: panel_shown(tree), timeout=30)
        send(tree, "Keep these notes about the hooks")
        t.wait_for("the notes kept", lambda: KEPT in transcript_text(tree), timeout=120)
        folder = memory_folder(s)
        before = items(folder)
        assert len(before) >= NOTES, len(before)
        local_code = keyring_code()

        # The account's memory, whose key the service keeps: the next start joins it.
        account_key = os.urandom(32)
        s.account.memory.vault = {"vault_id": str(uuid.uuid4()),
                                  "check": base64.b64encode(sealed_check(account_key)).decode()}
        s.account.memory.key = recovery_code(account_key)
        under_way = os.path.join(os.path.dirname(folder), "memory-under-way.json")
        s.app.restart()
        t.wait_for("the join under way", lambda: os.path.exists(under_way), timeout=60, interval=0.002)
        began = time.monotonic()
        os.kill(s.app.pid, signal.SIGTERM)
        code = s.app.wait_for_exit(15)
        print(f"quit on SIGTERM during the join: status {code} after {time.monotonic() - began:.1f} s")
        assert code == 0, s.app.log()[-3000:]
        assert os.path.exists(under_way), "the join ended before the SIGTERM reached it"
        assert set_aside(folder), "the memory was not set aside when the join was cut short"
        print(f"cut short: {len(items(folder)) if os.path.isdir(os.path.join(folder, 'items')) else 0} "
              f"of {len(before)} notes in use")

        # The next start, the service still keeping the key: the join cut short is undone, the
        # memory from before back in place with its key, and the join made again from it,
        # carrying every note across into the account's memory, whose key is then in use.
        s.app.restart()
        s.app.wait_for_log("An interrupted join was undone", timeout=60)
        account_code = recovery_code(account_key)
        t.wait_for("the join made again", lambda: keyring_code() == account_code and not os.path.exists(under_way),
                   timeout=120, interval=0.5)
        t.wait_for("every note carried across", lambda: len(items(folder)) == len(before), timeout=60)
        aside = set_aside(folder)
        assert len(aside) == 1, f"the memory from before set aside once, not {aside}"
        kept_aside = os.path.join(os.path.dirname(folder), aside[0])
        assert items(kept_aside) == before, f"{len(items(kept_aside))} notes kept aside of {len(before)}"
        assert local_code != account_code
        tree = s.app.accessible()
        t.wait_for("the panel after the join", lambda: panel_shown(tree), timeout=60)
        s.shot("the account's memory joined again")
    print("ok")


if __name__ == "__main__":
    main()

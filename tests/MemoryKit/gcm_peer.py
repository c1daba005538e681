#!/usr/bin/env python3
# An independent AES-256-GCM peer for the sealing tests (python3-cryptography).
# Reads lines "seal|open KEY_HEX LABEL_HEX DATA_HEX" (an empty field is written as "-") and
# answers each with one line:
#   seal: "ok " + hex of "CWM1" + nonce + ciphertext + tag
#   open: "ok " + hex of the plaintext, or "refused" when the object does not open
import os
import sys

from cryptography.exceptions import InvalidTag
from cryptography.hazmat.primitives.ciphers.aead import AESGCM

MARK = b"CWM1"


def field(text):
    return b"" if text == "-" else bytes.fromhex(text)


def answer(action, key, label, data):
    gcm = AESGCM(key)
    if action == "seal":
        nonce = os.urandom(12)
        return "ok " + (MARK + nonce + gcm.encrypt(nonce, data, label)).hex()
    if not data.startswith(MARK) or len(data) < 32:
        return "refused"
    try:
        return "ok " + gcm.decrypt(data[4:16], data[16:], label).hex()
    except InvalidTag:
        return "refused"


for line in sys.stdin:
    action, key, label, data = line.split()
    print(answer(action, field(key), field(label), field(data)), flush=True)

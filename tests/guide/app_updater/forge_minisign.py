#!/usr/bin/env python3
"""Hand-made minisign signatures with a throw-away Ed25519 key (python3-cryptography).

    forge_minisign.py BUNDLE VERSION

Prints a JSON object: "pubkey" (Base64 of the public-key file) and
"signatures", one signature file text per case: "prehashed" and "legacy" (both
good), "other_key_id", "bad_global", "unknown_algorithm", "other_version".
"""

import base64
import hashlib
import json
import os
import sys

from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey


def b64(data):
    return base64.b64encode(data).decode()


def main():
    bundle = open(sys.argv[1], "rb").read()
    version = sys.argv[2]
    key = Ed25519PrivateKey.generate()
    public = key.public_key().public_bytes(serialization.Encoding.Raw,
                                           serialization.PublicFormat.Raw)
    key_id = os.urandom(8)
    pubkey_file = "untrusted comment: minisign public key\n" + b64(b"Ed" + key_id + public) + "\n"

    def signature(algorithm=b"ED", kid=key_id, comment="version:" + version, break_global=False):
        message = hashlib.blake2b(bundle, digest_size=64).digest() if algorithm == b"ED" else bundle
        sig = key.sign(message)
        global_sig = key.sign(sig + comment.encode())
        if break_global:
            global_sig = bytes([global_sig[0] ^ 1]) + global_sig[1:]
        return ("untrusted comment: signature\n" + b64(algorithm + kid + sig) + "\n" +
                "trusted comment: " + comment + "\n" + b64(global_sig) + "\n")

    print(json.dumps({
        "pubkey": b64(pubkey_file.encode()),
        "signatures": {
            "prehashed": signature(),
            "legacy": signature(algorithm=b"Ed"),
            "other_key_id": signature(kid=os.urandom(8)),
            "bad_global": signature(break_global=True),
            "unknown_algorithm": signature(algorithm=b"EX"),
            "other_version": signature(comment="version:0.0.1"),
        },
    }))


main()

#!/usr/bin/env python3
"""Makes the demo's publisher key pair, once per checkout.

    demo_key.py DIR

writes DIR/publisher.key (secret, not encrypted, mode 0600) and
DIR/publisher.pub in minisign's formats, the same as
`orvane-publish keygen --unencrypted` writes, unless both exist already. It
needs no program of this project: the key comes from the system's libsodium
(through ctypes), so CMake can run it before anything is built. Builds
without a PublisherKey of their own build this public key in, and the demo
package service signs with its secret key. It signs demo packages only: a
build that carries it must never ship.
"""

import ctypes
import ctypes.util
import base64
import hashlib
import os
import shutil
import struct
import sys
import tempfile


def sodium():
    name = ctypes.util.find_library("sodium") or "libsodium.so.23"
    try:
        lib = ctypes.CDLL(name)
    except OSError as e:
        raise SystemExit("demo-key: libsodium cannot be loaded (%s); install libsodium-dev" % e)
    if lib.sodium_init() < 0:
        raise SystemExit("demo-key: libsodium cannot be initialised")
    return lib


def key_texts():
    lib = sodium()
    pk = ctypes.create_string_buffer(32)
    sk = ctypes.create_string_buffer(64)
    if lib.crypto_sign_keypair(pk, sk) != 0:
        raise SystemExit("demo-key: no key pair could be made")
    key_id = os.urandom(8)
    # Secret key: "Ed", no key derivation, "B2", salt, opslimit, memlimit, then
    # key id, key and the BLAKE2b-256 checksum of "Ed", key id and key.
    checksum = hashlib.blake2b(b"Ed" + key_id + sk.raw, digest_size=32).digest()
    secret = (b"Ed" + b"\0\0" + b"B2" + os.urandom(32) + struct.pack("<QQ", 1048576, 33554432) +
              key_id + sk.raw + checksum)
    key_id_text = "%016X" % struct.unpack("<Q", key_id)[0]
    public = ("untrusted comment: minisign public key %s\n%s\n"
              % (key_id_text, base64.b64encode(b"Ed" + key_id + pk.raw).decode("ascii")))
    secret_text = ("untrusted comment: minisign secret key (not encrypted): the demo's, never ship it\n%s\n"
                   % base64.b64encode(secret).decode("ascii"))
    ctypes.memset(sk, 0, 64)
    return public, secret_text


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    target = os.path.abspath(sys.argv[1])
    names = ("publisher.key", "publisher.pub")
    if os.path.isdir(target):
        missing = [n for n in names if not os.path.isfile(os.path.join(target, n))]
        if not missing:
            return 0
        print("demo-key: %s lacks %s; remove the folder to make a new demo key pair"
              % (target, " and ".join(missing)), file=sys.stderr)
        return 1
    os.makedirs(os.path.dirname(target), exist_ok=True)
    # Made aside and renamed into place: builds configured at the same time
    # keep whichever pair landed first.
    work = tempfile.mkdtemp(prefix=".demo-key-", dir=os.path.dirname(target))
    try:
        public, secret = key_texts()
        fd = os.open(os.path.join(work, "publisher.key"), os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
        with os.fdopen(fd, "w", encoding="ascii") as f:
            f.write(secret)
        with open(os.path.join(work, "publisher.pub"), "w", encoding="ascii") as f:
            f.write(public)
        os.chmod(work, 0o755)
        try:
            os.rename(work, target)
        except OSError:
            if not all(os.path.isfile(os.path.join(target, n)) for n in names):
                raise
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())

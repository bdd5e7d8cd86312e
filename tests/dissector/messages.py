# SPDX-License-Identifier: Apache-2.0
"""Messages of every kind, good and damaged, and captures that hold them."""

import random
import struct

KINDS = [
    "list", "session-request", "session-response", "request", "config", "server-connect", "server-disconnect", "reply-generic",
    "reply-callback", "reply-config", "reply-connect", "reply-accounting", "reply-async-authentication",
    "reply-async-authorization", "reply-data",
]
# What follows the common header of a request of each type; check_fields compares the types with those of decode.
REQUEST_FORMS = {
    0: "connect", 1: "plain", 3: "list", 4: "block", 5: "list", 6: "block", 7: "list", 8: "callback", 9: "plain", 10: "bare list", 11: "text",
    12: "list", 14: "block", 15: "update", 16: "text", **dict.fromkeys(range(17, 24), "list"), 24: "bare list", 25: "bare list",
}  # fmt: skip
SESSION_TYPES = range(27)
AUTO = 0
REQUEST, ANSWER, UNKNOWN = 0, 1, 2
NO_TYPE = 0xFFFFFFFF
TYPES = [2, 3, 4, 7, 10, 17, 20, 23, 24, 39, 43, 44, 257, 258, 262, 264, 36, 809, 0, 1, 2069, 2071, 4000000000]


def padded(data):
    return data + bytes(-len(data) % 4)


class Messages:
    def __init__(self, seed):
        self.random = random.Random(seed)

    def noise(self, length):
        return self.random.randbytes(length)

    def value(self, kind):
        r = self.random
        choice = r.randrange(7)
        if kind == 17 and choice < 4:
            return r.choice([b"default\0", b"\x0a\0\0\0\xe8\x03\0\0", b"admins\0"])
        if kind in (23, 24) and choice < 5:
            return struct.pack("<Q", r.choice([1700000000, 0, 253402300799, 253402300800, 2**63]))
        if choice < 3:
            return struct.pack("!I", r.choice([0, 1, 2, 3, 10, 11, 1000, 4999, 5000, 257, 65535, 0xFFFFFFFF]))
        if choice < 5:
            return r.choice([b"alice\0", b"", b"a\\b\n\t\r\"c\0", b"caf\xc3\xa9\0", b"ftp://u:secret@host/x http://a:b@c d\0", b"x"])
        return self.noise(r.randrange(20))

    def pair(self, kind):
        value = self.value(kind)
        padding = -len(value) % 4
        filler = self.noise(padding) if self.random.randrange(4) == 0 else bytes(padding)
        flags = self.random.choice([0, 0, 0x400, 0x401, 0xFFFFFFFF, self.random.getrandbits(32)])
        return struct.pack("!IIII", kind, self.random.choice([0, 0, 9]), len(value), flags) + value + filler

    def list(self):
        r = self.random
        count = r.randrange(8)
        kinds = [2070 if i + 1 < count and r.randrange(5) == 0 else r.choice(TYPES + [r.randrange(2070)]) for i in range(count)]
        body = b"".join(self.pair(kind) for kind in kinds)
        number = r.randrange(1, 65536) if count else 0
        name = r.choice([b"login", b"", b"Authentication Request", b"na\xffme"])
        addresses = self.noise(16) if r.randrange(4) == 0 else bytes(16)
        return struct.pack("!IBBH16s31sB", 56 + len(body), 0, 0, number, addresses, name, 0) + body

    def request(self, kind):
        head = self.noise(20) + struct.pack("=I", kind) + self.noise(8)
        word, rest = self.noise(4), self.noise(4)
        form = REQUEST_FORMS[kind]
        if form == "connect":
            text = b"first text"
            return head + self.noise(32) + struct.pack("!I", len(text)) + self.noise(4) + text + b"second"
        if form == "plain":
            return head
        if form == "callback":
            return head + word
        if form == "text":
            return head + b"name\0"
        if form == "bare list":
            return head + self.list()
        block = self.noise(64) if form in ("block", "update") else b""
        session = self.noise(4) if form == "update" else b""
        param = self.random.choice([word, struct.pack("!I", 0x100), struct.pack("!I", 1), struct.pack("!I", 3)])
        return head + param + rest + block + session + self.list()

    def session(self, kind, key, payload):
        head = struct.pack("=IIIIIIII", 16, key, kind, 0, 0, 7, 4711, 0) + struct.pack("=IH14sIIIQ", 3, 0x414E, bytes(14), 2, 0, 0, 0)
        return head + payload

    def session_request(self, kind):
        if kind in (11, 16):
            payload = struct.pack("=II", 0, 5) + b"name\0" + bytes(250)
        else:
            payload = self.noise(36 if kind == 0 else 8 if kind == 2 else 4)
        if self.random.randrange(2):
            payload = payload.ljust(336 - 72, b"\0" if self.random.randrange(2) else b"x")
        return self.session(kind, 0, payload) + self.list()

    def session_response(self, kind):
        if kind in (11, 16):
            payload = (struct.pack("=II", 0, 5) + b"name\0" + bytes(250)).ljust(264, b"\0")
        else:
            payload = self.noise(16 if kind in (0, 3, 4, 5, 6, 7, 8, 14, 15) else 8)
        tail = self.list() if self.random.randrange(2) else b""
        return self.session(kind, 9, payload) + tail

    def of_kind(self, name, number=0):
        """A good message of a kind; the number chooses among its types."""
        head = self.noise(20)
        status = self.random.choice([bytes(4), self.noise(4), struct.pack("!I", 0xA2440800)])
        if name == "list":
            return self.list()
        if name == "session-request":
            return self.session_request(SESSION_TYPES[number % len(SESSION_TYPES)])
        if name == "session-response":
            return self.session_response(SESSION_TYPES[number % len(SESSION_TYPES)])
        if name == "request":
            return self.request(list(REQUEST_FORMS)[number % len(REQUEST_FORMS)])
        if name == "config":
            return self.request(17 + number % 7)
        if name == "server-connect":
            return head + struct.pack("=I", 0) + self.noise(16) + self.noise(64)
        if name == "server-disconnect":
            return head + struct.pack("=I", 1) + self.noise(16) + self.noise(4)
        if name == "reply-generic":
            return head + status + (self.list() if number % 2 else b"")
        if name == "reply-callback":
            return head + status + self.noise(4) + self.list()
        if name == "reply-config":
            return head + self.noise(4) + status
        if name == "reply-connect":
            return head + status + struct.pack("!I", 2) + self.noise(4)
        if name == "reply-accounting":
            return head
        if name in ("reply-async-authentication", "reply-async-authorization"):
            return head + status
        return head + b"data of the reply"

    def of_type(self, name, kind):
        """The bare header of a message of a type, which need not exist."""
        if name == "request":
            return self.noise(20) + struct.pack("=I", kind) + self.noise(8)
        return self.session(kind, 9, b"")

    def damaged(self, message):
        """The message cut, lengthened, or with some bytes changed."""
        way = self.random.randrange(3)
        if way == 0:
            return message[: self.random.randrange(1, len(message) + 1)]
        if way == 1:
            return message + self.noise(self.random.randrange(1, 9))
        data = bytearray(message)
        for _ in range(self.random.randrange(1, 5)):
            data[self.random.randrange(len(data))] = self.random.choice([0, 1, 0xFF, self.random.randrange(256)])
        return bytes(data)


def frame(message, direction=REQUEST, kind="", request=NO_TYPE, connection=1, exchange=1, login=0, masked=0, pid=4711, uid=1000, gid=100, run=0, order=1):
    number = KINDS.index(kind) + 1 if kind else AUTO
    return (
        struct.pack("!BBBBHBB", 1, direction, masked, order, 48, number, 0)
        + struct.pack("!IIII", pid, uid, gid, request)
        + struct.pack("!QQII", connection, login, exchange, run)
        + message
    )


def pcap(file, frames, link_type=147):
    with open(file, "wb") as out:
        out.write(struct.pack("=IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 262144, link_type))
        for number, data in enumerate(frames):
            out.write(struct.pack("=IIII", 1700000000 + number // 1000, number % 1000 * 1000, len(data), len(data)))
            out.write(data)

#!/usr/bin/python3
# Debian's own python3 and its standard library only: the hostile camera needs
# nothing else, so it runs wherever the tests run.
"""Hostile camera: HTTP multipart and RTSP on one port of 127.0.0.1, every session
answered with a different malformed thing, for the hostile camera test and benchmark.

    tavrel_hostile_camera.py [--port N] [--seed N] [--fault NAME] [--budget SECONDS]
                             [--max-bytes N] [--list]

Serves on 127.0.0.1 (--port 0, the default, picks a free port) until SIGTERM,
SIGINT or its parent's end (exit status 0; 1 when the port is taken), many clients at once. A
connection whose first request line ends in "RTSP/1.x" is an RTSP session, any
other an HTTP session; each gets one row of the fault table FAULTS below for its
protocol (--list prints it):

  - in turn: the protocol's n-th session gets its n-th row, round and round;
  - with --seed N: a row at random, from a generator seeded with N;
  - with --fault NAME: that row only;
  - a request path /fault/NAME (e.g. rtsp://127.0.0.1:P/fault/rtsp_good, or
    http://127.0.0.1:P/fault/garbage_jpeg) asks for that row for this session.

Every session ends, at the latest, when it has lasted --budget seconds (default
1.5) or sent --max-bytes bytes (default 16 MiB): the camera then closes the
connection (and its RTP sockets), so that the client finds a new session. The
garbage of a session comes from a generator seeded with the seed (1 without
--seed) and the session's number, so a run repeats. The "good" rows are a
camera without faults: HTTP parts of raw 64x48 I420 pictures with mu-law sound,
RTSP with 96x64 H.264 (I_PCM key frames, skipped P frames, 10 fps) and PCMU,
over UDP or interleaved TCP as the SETUP asks. Nothing else is needed: the
pictures are made here, without an encoder.

Lines on stdout, one event each, flushed at once:
  READY <port>                            once, when it serves
  SESSION <n> <http|rtsp> <fault>         a session begins (n counts all sessions from 1)
  END <n> <http|rtsp> <fault> <bytes>     it ended; bytes: what the camera sent on the connection
Unexpected faults of this program go to stderr; it serves on.
"""

import argparse
import base64
import dataclasses
import os
import random
import re
import signal
import socket
import socketserver
import struct
import sys
import threading
import time
import traceback

# ---- Output.

_out_lock = threading.Lock()


def emit(line):
    with _out_lock:
        try:
            sys.stdout.write(line + "\n")
            sys.stdout.flush()
        except (BrokenPipeError, ValueError):
            pass


def report_failure(where):
    print(f"tavrel_hostile_camera: {where}: {traceback.format_exc().strip()}", file=sys.stderr, flush=True)


# ---- A session's connection, its budget and its client.


class Over(Exception):
    """The session's budget is spent, or its client has gone."""


@dataclasses.dataclass
class Message:
    """A request as read: "GET /x HTTP/1.1" or "DESCRIBE rtsp://... RTSP/1.0"."""
    method: str
    uri: str
    version: str
    headers: dict  # lower-case name: value (the last of a name)
    body: bytes

    def header(self, name, default=""):
        return self.headers.get(name.lower(), default)


class Peer:
    """One client connection: sends within the session's budget, reads requests.
    Sends come from one thread, or from several under the write lock."""

    MAX_HEAD = 65536

    def __init__(self, sock, budget_s, max_bytes, rng):
        self.sock = sock
        self.deadline = time.monotonic() + budget_s
        self.max_bytes = max_bytes
        self.rng = rng
        self.sent = 0
        self.gone = threading.Event()
        self.write_lock = threading.Lock()
        self.buffer = bytearray()
        sock.settimeout(0.1)

    def left(self):
        return self.deadline - time.monotonic()

    def check(self):
        if self.gone.is_set() or self.left() <= 0 or self.sent >= self.max_bytes:
            raise Over()

    def sleep(self, seconds):
        self.check()
        self.gone.wait(max(0.0, min(seconds, self.left())))
        self.check()

    def send(self, data):
        view = memoryview(data)
        with self.write_lock:
            while view:
                self.check()
                try:
                    n = self.sock.send(view[:65536])
                except socket.timeout:
                    continue
                except OSError:
                    self.gone.set()
                    raise Over() from None
                view = view[n:]
                self.sent += n

    def _fill(self):
        while True:
            self.check()
            try:
                data = self.sock.recv(65536)
            except socket.timeout:
                continue
            except OSError:
                data = b""
            if not data:
                self.gone.set()
                raise Over()
            self.buffer += data
            return

    def read_interleaved(self):
        """An interleaved frame ("$", channel, length, data) if one is next, else None."""
        while len(self.buffer) < 4:
            if self.buffer and self.buffer[0:1] != b"$":
                return None
            self._fill()
        if self.buffer[0:1] != b"$":
            return None
        length = struct.unpack(">H", self.buffer[2:4])[0]
        while len(self.buffer) < 4 + length:
            self._fill()
        frame = bytes(self.buffer[:4 + length])
        del self.buffer[:4 + length]
        return frame

    def read_message(self):
        """The next request, its body included; interleaved frames before it are skipped."""
        while True:
            while self.buffer[:1] in (b"\r", b"\n"):
                del self.buffer[:1]
            if self.read_interleaved() is not None:
                continue
            end = self.buffer.find(b"\r\n\r\n")
            if end < 0:
                if len(self.buffer) > self.MAX_HEAD:
                    raise Over()
                self._fill()
                continue
            head = bytes(self.buffer[:end]).decode("latin-1")
            del self.buffer[:end + 4]
            lines = head.split("\r\n")
            parts = lines[0].split()
            headers = {}
            for line in lines[1:]:
                name, _, value = line.partition(":")
                headers[name.strip().lower()] = value.strip()
            length_text = headers.get("content-length", "0")
            length = int(length_text) if length_text.isdigit() else 0
            while len(self.buffer) < length:
                self._fill()
            body = bytes(self.buffer[:length])
            del self.buffer[:length]
            while len(parts) < 3:
                parts.append("")
            return Message(parts[0].upper(), parts[1], parts[2], headers, body)


def random_bytes(rng, n, avoid=b""):
    data = bytearray(rng.getrandbits(8) for _ in range(n)) if n < 4096 else bytearray(rng.randbytes(n))
    for b in avoid:
        data = data.replace(bytes([b]), bytes([b ^ 1]))
    return bytes(data)


_PRINTABLE = bytes(0x21 + b % 94 for b in range(256))


def printable(rng, n):
    return rng.randbytes(n).translate(_PRINTABLE).decode()


# ---- Pictures made here.


def i420(width, height, frame):
    """A raw I420 picture: grey with a white bar that moves 4 columns per frame."""
    bar = (4 * frame) % width
    row = bytes(235 if bar <= x < bar + 8 else 110 for x in range(width))
    chroma = bytes([128]) * ((width // 2) * (height // 2))
    return row * height + chroma + chroma


def raw_part_body(width, height, frame, fmt="I420"):
    header = f"image-width: {width}\r\nimage-height: {height}\r\nimage-format: {fmt}\r\n\r\n".encode()
    return header + i420(width, height, frame)


def jpeg(width, height, scan, components=3, marker=0xC0):
    """A JPEG with its tables and frame header as given and scan bytes as given:
    structurally whole, its sizes and its data whatever the caller wants."""
    dqt = b"\xff\xdb" + struct.pack(">H", 67) + b"\x00" + bytes([1]) * 64
    comps = b"".join(bytes([i + 1, 0x22 if i == 0 else 0x11, 0]) for i in range(components))
    sof = bytes([0xFF, marker]) + struct.pack(">HBHHB", 8 + 3 * components, 8, height, width, components) + comps
    dc = bytes([0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0]) + bytes(range(12))
    ac = bytes([0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7D]) + bytes(range(1, 163))
    dht = b"\xff\xc4" + struct.pack(">H", 2 + 2 + len(dc) + len(ac)) + b"\x00" + dc + b"\x10" + ac
    sos = (b"\xff\xda" + struct.pack(">HB", 6 + 2 * components, components)
           + b"".join(bytes([i + 1, 0]) for i in range(components)) + b"\x00\x3f\x00")
    return b"\xff\xd8" + dqt + sof + dht + sos + scan + b"\xff\xd9"


class BitWriter:
    def __init__(self):
        self.out, self.acc, self.n = bytearray(), 0, 0

    def u(self, width, value):
        for i in range(width - 1, -1, -1):
            self.acc = (self.acc << 1) | ((value >> i) & 1)
            self.n += 1
            if self.n == 8:
                self.out.append(self.acc)
                self.acc = self.n = 0

    def ue(self, value):
        value += 1
        self.u(value.bit_length() - 1, 0)
        self.u(value.bit_length(), value)

    def se(self, value):
        self.ue(2 * value - 1 if value > 0 else -2 * value)

    def align(self):
        while self.n:
            self.u(1, 0)

    def raw(self, data):
        assert self.n == 0
        self.out += data

    def trailing(self):
        self.u(1, 1)
        self.align()
        return bytes(self.out)


def nal(header, rbsp):
    """A NAL unit: its header byte and the RBSP with emulation prevention bytes."""
    out, zeros = bytearray([header]), 0
    for b in rbsp:
        if zeros >= 2 and b <= 3:
            out.append(3)
            zeros = 0
        out.append(b)
        zeros = zeros + 1 if b == 0 else 0
    return bytes(out)


class H264:
    """Constrained baseline H.264 without an encoder: key frames of I_PCM macroblocks
    (the samples as they are), P frames that skip every macroblock."""
    WIDTH, HEIGHT = 96, 64
    KEY_INTERVAL = 5

    def __init__(self):
        mbs_w, mbs_h = self.WIDTH // 16, self.HEIGHT // 16
        self.mbs = mbs_w * mbs_h
        sps = BitWriter()
        sps.u(8, 66)
        sps.u(8, 0xC0)  # constraint_set0 and 1
        sps.u(8, 30)
        for v in (0, 0, 2, 1):  # sps id, log2_max_frame_num - 4, poc type 2, one reference
            sps.ue(v)
        sps.u(1, 0)
        sps.ue(mbs_w - 1)
        sps.ue(mbs_h - 1)
        sps.u(1, 1)  # frames only
        sps.u(1, 1)  # direct 8x8 inference
        sps.u(1, 0)  # no cropping
        sps.u(1, 0)  # no VUI
        self.sps = nal(0x67, sps.trailing())
        pps = BitWriter()
        pps.ue(0)
        pps.ue(0)
        pps.u(1, 0)  # CAVLC
        pps.u(1, 0)
        pps.ue(0)  # one slice group
        pps.ue(0)
        pps.ue(0)
        pps.u(1, 0)
        pps.u(2, 0)
        pps.se(0)
        pps.se(0)
        pps.se(0)
        pps.u(1, 1)  # deblocking control present
        pps.u(1, 0)
        pps.u(1, 0)
        self.pps = nal(0x68, pps.trailing())
        self.sprop = ",".join(base64.b64encode(n).decode() for n in (self.sps, self.pps))
        self._keys = {}

    def key(self, frame):
        """The IDR of frame (a bar that moves with the frame number)."""
        slot = frame // self.KEY_INTERVAL % 32
        if slot not in self._keys:
            w = BitWriter()
            w.ue(0)
            w.ue(7)  # I, every slice
            w.ue(0)
            w.u(4, 0)
            w.ue(slot % 2)  # idr_pic_id differs between neighbours
            w.u(1, 0)
            w.u(1, 0)
            w.se(0)
            w.ue(1)  # no deblocking
            mbs_w = self.WIDTH // 16
            for mb in range(self.mbs):
                x0 = mb % mbs_w * 16
                w.ue(25)  # I_PCM
                w.align()
                luma = bytearray()
                for _ in range(16):
                    luma += bytes(235 if (x0 + x - 3 * slot) % self.WIDTH < 12 else 60 + slot * 4 for x in range(16))
                w.raw(bytes(luma) + bytes([128]) * 128)
            self._keys[slot] = nal(0x65, w.trailing())
        return self._keys[slot]

    def skip(self, frame):
        w = BitWriter()
        w.ue(0)
        w.ue(5)  # P, every slice
        w.ue(0)
        w.u(4, frame % self.KEY_INTERVAL)
        w.u(1, 0)  # no reference count override
        w.u(1, 0)  # no list modification
        w.u(1, 0)  # sliding window
        w.se(0)
        w.ue(1)
        w.ue(self.mbs)  # every macroblock skipped
        return nal(0x41, w.trailing())

    def frame(self, n):
        """The NAL units of frame n."""
        if n % self.KEY_INTERVAL == 0:
            return [self.sps, self.pps, self.key(n)]
        return [self.skip(n)]


def fu_a(unit, mtu=1400):
    """RTP payloads for one NAL unit: itself, or FU-A fragments."""
    if len(unit) <= mtu:
        return [unit]
    indicator, kind = (unit[0] & 0xE0) | 28, unit[0] & 0x1F
    chunks = [unit[1 + i:1 + i + mtu] for i in range(0, len(unit) - 1, mtu)]
    return [bytes([indicator, (0x80 if i == 0 else 0) | (0x40 if i == len(chunks) - 1 else 0) | kind]) + c
            for i, c in enumerate(chunks)]


def rtp(pt, seq, ts, ssrc, payload, marker=False):
    return struct.pack(">BBHII", 0x80, (0x80 if marker else 0) | pt, seq & 0xFFFF, ts & 0xFFFFFFFF, ssrc) + payload


VIDEO = H264()
FPS = 10

# ---- HTTP.

BOUNDARY = "HostileFrame"


def http_header(boundary=BOUNDARY, status="200 OK"):
    return (f"HTTP/1.0 {status}\r\nContent-Type: multipart/x-mixed-replace; boundary={boundary}\r\n"
            "Cache-Control: no-cache\r\n\r\n").encode()


def part(media_type, body, length=None, boundary=BOUNDARY):
    length = len(body) if length is None else length
    head = f"--{boundary}\r\nContent-Type: {media_type}\r\n"
    if length != "":
        head += f"Content-Length: {length}\r\n"
    return head.encode() + b"\r\n" + body + b"\r\n"


def good_parts(peer, frames, start=0):
    """Raw pictures with their sound, at 10 pictures a second."""
    for n in range(start, start + frames):
        peer.send(part("image/x-raw", raw_part_body(64, 48, n)) + part("audio/pcmu", b"\xff" * 800))
        peer.sleep(1 / FPS)


def http_good(peer):
    peer.send(http_header())
    good_parts(peer, 10 ** 9)


def http_endless_header_lines(peer):
    peer.send(b"HTTP/1.0 200 OK\r\nContent-Type: multipart/x-mixed-replace; boundary=" + BOUNDARY.encode() + b"\r\n")
    n = 0
    while True:
        peer.send("".join(f"X-Filler-{n + i}: {printable(peer.rng, 100)}\r\n" for i in range(100)).encode())
        n += 100


def http_endless_header_line(peer):
    peer.send(b"HTTP/1.0 200 OK\r\nX-Never-Ends: ")
    while True:
        peer.send(printable(peer.rng, 65536).encode())


def http_truncated_header(peer):
    whole = http_header() + part("image/x-raw", raw_part_body(64, 48, 0))
    peer.send(whole[:peer.rng.randrange(1, len(http_header()) + 40)])


def http_huge_content_length(peer):
    peer.send(http_header())
    lengths = ["99999999999999999999999", "18446744073709551616", "18446744073709551615", "4294967296",
               "4294967295", "2147483648", "-1", "+64", "0x40", "6 4", "", "5000001", "1e9"]
    n = 0
    while True:
        for length in lengths:
            body = raw_part_body(64, 48, n)
            peer.send(f"--{BOUNDARY}\r\nContent-Type: image/x-raw\r\nContent-Length: {length}\r\n\r\n".encode()
                      + body + b"\r\n")
            good_parts(peer, 1, n)
            n += 1


def http_length_lies(peer):
    peer.send(http_header())
    n = 0
    while True:
        body = raw_part_body(64, 48, n)
        lie = peer.rng.choice([0, 1, len(body) // 2, len(body) - 1, len(body) + 1, len(body) * 3, len(body) + 100000])
        peer.send(part("image/x-raw", body, lie))
        good_parts(peer, 1, n)
        n += 1


def http_boundary_never_comes(peer):
    peer.send(http_header() + part("image/x-raw", raw_part_body(64, 48, 0)))
    peer.send(f"--{BOUNDARY}\r\nContent-Type: image/jpeg\r\n\r\n".encode())
    while True:
        peer.send(random_bytes(peer.rng, 1 << 20, avoid=b"H"))  # no "H": no boundary


def http_random_part_sizes(peer):
    peer.send(http_header())
    types = ["image/jpeg", "image/x-raw", "audio/pcmu", "audio/pcma", "audio/raw", "application/x-unknown"]
    while True:
        size = peer.rng.choice([0, 1, 2, 3, 7, 1000, 65536, 4999999, 5000000, 5000001, 8 << 20])
        peer.send(part(peer.rng.choice(types), random_bytes(peer.rng, size, avoid=b"H")))


def http_raw_absurd_sizes(peer):
    peer.send(http_header())
    headers = [
        (2 ** 31, 2 ** 31, "I420"), (-1, 48, "I420"), (0, 0, "I420"), (65536, 65536, "I420"),
        (1, 2 ** 40, "NV12"), (10 ** 20, 1, "I420"), (64, 48, "YUYV"), (63, 47, "NV12"), (64, 48, "nv12"),
        (8192, 8192, "I420"), (8193, 8192, "I420"), (3, 1, "I420"), (64, -48, "NV12"),
    ]
    n = 0
    while True:
        for w, h, fmt in headers:
            text = f"image-width: {w}\r\nimage-height: {h}\r\nimage-format: {fmt}\r\n\r\n".encode()
            body = random_bytes(peer.rng, peer.rng.choice([0, 10, 64 * 48, 64 * 48 * 3 // 2, 100000]))
            peer.send(part("image/x-raw", text + body))
        for text in (b"image-width: 64\r\nimage-height: 48\r\nimage-format: I420\r\n",  # no end
                     b"image-width: 64\nimage-height: 48\nimage-format: I420\n\n" + bytes(64 * 72),
                     b"image-width:64\r\nimage-width: 99999\r\nimage-height: 48\r\nimage-format: I420\r\n\r\n",
                     b"image-width: " + b"9" * 3000 + b"\r\n\r\n", b"\r\n\r\n"):
            peer.send(part("image/x-raw", text))
        good_parts(peer, 1, n)
        n += 1


def http_garbage_jpeg(peer):
    peer.send(http_header())
    rng = peer.rng
    while True:
        scan = random_bytes(rng, rng.choice([0, 1, 100, 5000, 100000]), avoid=b"\xff")
        bodies = [
            random_bytes(rng, rng.choice([0, 1, 2, 3, 100, 10000])),
            b"\xff\xd8" + random_bytes(rng, 5000),
            jpeg(65535, 65535, scan), jpeg(0, 0, scan), jpeg(8193, 8192, scan), jpeg(1, 65535, scan),
            jpeg(64, 48, scan), jpeg(64, 48, scan, components=4), jpeg(64, 48, scan, components=1),
            jpeg(64, 48, scan, marker=0xC2), jpeg(64, 48, scan, marker=0xC3), jpeg(16384, 16384, scan),
            jpeg(64, 48, scan)[:rng.randrange(2, 400)],
        ]
        for body in bodies:
            peer.send(part("image/jpeg", body))
        good_parts(peer, 1)


def http_odd_boundaries(peer):
    rng = peer.rng
    choice = rng.randrange(5)
    if choice == 0:  # empty, quoted
        peer.send(b'HTTP/1.0 200 OK\r\nContent-Type: multipart/x-mixed-replace; boundary=""\r\n\r\n')
        good_parts(peer, 10 ** 9)
    long = "B" * rng.choice([4000, 5000, 70000])
    boundary = {1: long, 2: "-", 3: "a", 4: "\x01\x7f"}[choice]
    peer.send(http_header(boundary))
    n = 0
    while True:
        body = raw_part_body(64, 48, n)
        if choice == 3:
            body = body.replace(b"\xeb", b"a")  # the boundary everywhere inside the body
        peer.send(part("image/x-raw", body, boundary=boundary))
        peer.sleep(1 / FPS)
        n += 1


def http_bad_status_line(peer):
    rng = peer.rng
    lines = [b"HTTP/1.1 200 " + bytes(rng.randrange(1, 256) for _ in range(10000)).replace(b"\n", b"") + b"\r\n",
             b"HTTP/1.0 2000 OK\r\n", b"HTTP/9.9 200 OK\r\n", b"HTTP/1.0 401 " + b"\x1b[31m" * 2000 + b"\r\n",
             b"HTTP/1.0 200\n", b"\r\n\r\n\r\n", b"\x00" * 5000 + b"HTTP/1.0 200 OK\r\n"]
    peer.send(rng.choice(lines) + b"Content-Type: multipart/x-mixed-replace; boundary=" + BOUNDARY.encode()
              + b"\r\n" + b"X-Long: " + b"y" * rng.choice([10, 20000]) + b"\r\n\r\n")
    good_parts(peer, 10 ** 9)


def http_challenge_garbage(peer):
    rng = peer.rng
    challenges = [
        f'Digest realm="cam", nonce="{printable(rng, 100000)}", qop="auth"',
        'Digest realm="cam", nonce="n", algorithm=UNKNOWN-9, qop="auth"',
        'Digest realm="unterminated, nonce="n',
        'Digest realm="cam", nonce="n", qop="auth-int"',
        "Digest", "Basic", "Basic realm=", "Negotiate " + "A" * 5000, "Digest " + ",".join(["x=y"] * 5000),
        'Digest realm="cam", nonce="n", stale=true, algorithm=SHA-256-sess, qop="auth,auth-int", opaque="' + "o" * 3000 + '"',
    ]
    picked = rng.sample(challenges, rng.randrange(1, len(challenges)))
    head = "HTTP/1.0 401 Unauthorized\r\n" + "".join(f"WWW-Authenticate: {c}\r\n" for c in picked) + "\r\n"
    peer.send(head.encode())
    peer.sleep(0.05)


def http_refusal_mid_stream(peer):
    peer.send(http_header())
    good_parts(peer, 2)
    peer.send(b"HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"x\"\r\n\r\n")
    peer.send(b"HTTP/1.0 200 OK\r\nContent-Type: multipart/x-mixed-replace; boundary=Other\r\n\r\n")
    good_parts(peer, 10 ** 9, 2)


def http_audio_garbage(peer):
    peer.send(http_header())
    rng = peer.rng
    while True:
        for media_type in ("audio/pcmu", "audio/pcma", "audio/raw"):
            size = rng.choice([0, 1, 3, 161, 65537, 1 << 20])
            peer.send(part(media_type, random_bytes(rng, size, avoid=b"H")))
        good_parts(peer, 1)


def http_slow_drip(peer):
    data = http_header() + part("image/x-raw", raw_part_body(64, 48, 0)) + part("audio/pcmu", b"\xff" * 160)
    for i in range(0, len(data), 7):
        peer.send(data[i:i + 7])
        peer.sleep(0.001)


# ---- RTSP.

RTSP_REASONS = {200: "OK", 401: "Unauthorized", 404: "Not Found", 454: "Session Not Found", 501: "Not Implemented"}


class RtpStream:
    """One set-up stream: where its packets go and how far its numbers got."""

    def __init__(self, index, rng):
        self.index = index
        self.video = index == 0
        self.pt = 96 if self.video else 0
        self.ssrc = rng.getrandbits(32)
        self.seq = rng.getrandbits(16)
        self.ts = rng.getrandbits(32)
        self.udp = None  # (socket, client rtp address, client rtcp address)
        self.channels = None  # interleaved (rtp, rtcp)

    def close(self):
        if self.udp:
            self.udp[0].close()


class RtspPeer:
    """The RTSP side of a session: answers requests the usual way unless a fault
    says otherwise, sets streams up, and sends their packets."""

    def __init__(self, peer, first, port):
        self.peer, self.rng, self.port = peer, peer.rng, port
        self.pending = [first]
        self.streams = {}
        self.session_id = "%016X" % self.rng.getrandbits(64)
        self.reader = None

    def next_request(self):
        return self.pending.pop(0) if self.pending else self.peer.read_message()

    def answer(self, request, status=200, headers=(), body=b"", reason=None):
        lines = [f"RTSP/1.0 {status} {RTSP_REASONS.get(status, 'Error') if reason is None else reason}"]
        if request.header("CSeq"):
            lines.append(f"CSeq: {request.header('CSeq')}")
        lines += [f"{name}: {value}" for name, value in headers]
        if body:
            lines.append(f"Content-Length: {len(body)}")
        self.peer.send(("\r\n".join(lines) + "\r\n\r\n").encode("latin-1") + body)

    def base(self, request):
        return request.uri.rstrip("/") + "/"

    def sdp(self):
        return ("v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=Hostile\r\nc=IN IP4 0.0.0.0\r\nt=0 0\r\na=control:*\r\n"
                "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n"
                f"a=fmtp:96 packetization-mode=1;profile-level-id=42C01E;sprop-parameter-sets={VIDEO.sprop}\r\n"
                "a=control:trackID=0\r\nm=audio 0 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\na=control:trackID=1\r\n")

    def setup(self, request):
        """The stream a SETUP names and the Transport answer for what it asks."""
        m = re.search(r"trackID=(\d+)", request.uri)
        index = int(m.group(1)) if m else len(self.streams)
        stream = RtpStream(index, self.rng)
        transport = request.header("Transport")
        interleaved = re.search(r"interleaved=(\d+)-(\d+)", transport)
        ports = re.search(r"client_port=(\d+)(?:-(\d+))?", transport)
        if "TCP" in transport.upper() or not ports:
            stream.channels = tuple(map(int, interleaved.groups())) if interleaved else (2 * index, 2 * index + 1)
            answer = f"RTP/AVP/TCP;unicast;interleaved={stream.channels[0]}-{stream.channels[1]}"
        else:
            sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            sock.bind(("127.0.0.1", 0))
            host = self.peer.sock.getpeername()[0]
            rtp_port = int(ports.group(1))
            rtcp_port = int(ports.group(2)) if ports.group(2) else rtp_port + 1
            stream.udp = (sock, (host, rtp_port), (host, rtcp_port))
            own = sock.getsockname()[1]
            answer = f"RTP/AVP;unicast;client_port={rtp_port}-{rtcp_port};server_port={own}-{own + 1}"
        old = self.streams.get(index)
        if old:
            old.close()
        self.streams[index] = stream
        return stream, answer + f";ssrc={stream.ssrc:08X}"

    def handshake(self, sdp=None, on_setup=None):
        """Answers requests the usual way until PLAY has been answered; then a thread
        of its own answers what comes after."""
        while True:
            request = self.next_request()
            if request.method == "OPTIONS":
                self.answer(request, headers=[("Public", "OPTIONS, DESCRIBE, SETUP, PLAY, TEARDOWN, GET_PARAMETER")])
            elif request.method == "DESCRIBE":
                headers = [("Content-Base", self.base(request)), ("Content-Type", "application/sdp")]
                self.answer(request, headers=headers, body=(sdp or self.sdp()).encode("latin-1"))
            elif request.method == "SETUP":
                stream, transport = self.setup(request)
                headers = [("Transport", transport), ("Session", f"{self.session_id};timeout=60")]
                if on_setup:
                    headers = on_setup(request, stream, headers)
                self.answer(request, headers=headers)
            elif request.method == "PLAY":
                self.answer(request, headers=[("Session", self.session_id), ("Range", "npt=0.000-")])
                self.reader = threading.Thread(target=self.answer_requests, name="requests", daemon=True)
                self.reader.start()
                return
            elif request.method == "TEARDOWN":
                self.answer(request)
                raise Over()
            elif request.method in ("GET_PARAMETER", "SET_PARAMETER"):
                self.answer(request)
            else:
                self.answer(request, 501)

    def answer_requests(self):
        try:
            while True:
                request = self.peer.read_message()
                self.answer(request)
                if request.method == "TEARDOWN":
                    self.peer.gone.set()
                    return
        except (Over, OSError, ValueError):
            self.peer.gone.set()

    def send_rtp(self, stream, payload, marker=False, ts=None, pt=None):
        packet = rtp(stream.pt if pt is None else pt, stream.seq, stream.ts if ts is None else ts, stream.ssrc,
                     payload, marker)
        stream.seq += 1
        self.send(stream, packet, rtcp=False)

    def send(self, stream, packet, rtcp):
        if stream.udp:
            self.peer.check()
            try:
                stream.udp[0].sendto(packet, stream.udp[2 if rtcp else 1])
                self.peer.sent += len(packet)
            except OSError:
                pass  # nobody listens there (yet): a camera carries on
        else:
            channel = stream.channels[1 if rtcp else 0]
            self.peer.send(struct.pack(">BBH", 0x24, channel & 0xFF, len(packet)) + packet)

    def good_media(self, each_packet=None, each_tick=None):
        """The good camera's packets at their pace until the session ends:
        each_packet(stream) runs before every packet, each_tick() every 20 ms."""
        start = time.monotonic()
        tick = 0
        while True:
            self.peer.sleep(start + tick * 0.02 - time.monotonic())
            if each_tick:
                each_tick()
            for stream in list(self.streams.values()):
                if stream.video and tick % (50 // FPS) == 0:
                    units = VIDEO.frame(tick // (50 // FPS))
                    payloads = [p for u in units for p in fu_a(u)]
                    for i, payload in enumerate(payloads):
                        if each_packet:
                            each_packet(stream)
                        self.send_rtp(stream, payload, marker=i == len(payloads) - 1)
                    stream.ts += 90000 // FPS
                elif not stream.video:
                    if each_packet:
                        each_packet(stream)
                    self.send_rtp(stream, b"\xff" * 160)
                    stream.ts += 160
            tick += 1

    def close(self):
        for stream in self.streams.values():
            stream.close()


def rtsp_good(s):
    s.handshake()
    s.good_media()


def rtsp_truncated_answer(s):
    request = s.next_request()
    if request.method == "OPTIONS" and s.rng.random() < 0.5:
        s.answer(request, headers=[("Public", "OPTIONS, DESCRIBE, SETUP, PLAY")])
        request = s.next_request()
    whole = (f"RTSP/1.0 200 OK\r\nCSeq: {request.header('CSeq')}\r\nContent-Type: application/sdp\r\n"
             f"Content-Base: {request.uri}/\r\nContent-Length: {len(s.sdp())}\r\n\r\n{s.sdp()}").encode()
    s.peer.send(whole[:s.rng.randrange(1, len(whole))])


def rtsp_endless_header(s):
    request = s.next_request()
    s.peer.send(f"RTSP/1.0 200 OK\r\nCSeq: {request.header('CSeq')}\r\n".encode())
    n = 0
    while True:
        s.peer.send("".join(f"X-Filler-{n + i}: {printable(s.rng, 100)}\r\n" for i in range(100)).encode())
        n += 100


def rtsp_endless_header_line(s):
    request = s.next_request()
    s.peer.send(f"RTSP/1.0 200 OK\r\nCSeq: {request.header('CSeq')}\r\nX-Never-Ends: ".encode())
    while True:
        s.peer.send(printable(s.rng, 65536).encode())


def rtsp_bad_status(s):
    request = s.next_request()
    rng = s.rng
    reason = rng.choice([
        bytes(rng.randrange(1, 256) for _ in range(100000)).replace(b"\r", b"").replace(b"\n", b""),
        b"\x1b]0;title\x07 admin:hunter2 " * 50, b"", b"OK" * 40000])
    code = rng.choice([b"401", b"200", b"99999999999", b"-1", b"4O4", b"303"])
    s.peer.send(b"RTSP/1.0 " + code + b" " + reason + b"\r\nCSeq: " + request.header("CSeq").encode() + b"\r\n\r\n")
    s.peer.sleep(0.2)


def rtsp_sdp_odd_fields(s):
    rng = s.rng
    junk = base64.b64encode(random_bytes(rng, 300)).decode()
    lines = [
        "v=0", "o=- 0 0 IN IP4 127.0.0.1", "s=", "i=" + printable(rng, 3000), "c=IN IP4 0.0.0.0", "t=0 0",
        "a=control:*", "a=range:npt=now-nan", "b=AS:-1", "this line has no equals sign", "=", "x=" * 2000,
        "m=video 0 RTP/AVP " + " ".join(str(pt) for pt in range(96, 128)) + " 26 0 300 -1 abc",
        rng.choice(["a=rtpmap:96 H264/0", "a=rtpmap:96 H264/4294967297", "a=rtpmap:96 H264", "a=rtpmap:96 h264/90000/9"]),
        "a=rtpmap:96 H265/90000",
        "a=fmtp:96 packetization-mode=9;profile-level-id=zz;sprop-parameter-sets=!!!!,,,,====;"
        f"sprop-parameter-sets={junk},{junk};sprop-vps={junk}",
        rng.choice(["a=framesize:96 -1--1", "a=framesize:96 99999999-99999999", "a=framesize:96 "]),
        "a=framerate:inf", "a=control:trackID=0", "a=control:rtsp://[broken",
        "m=audio 65536 RTP/AVP 97", rng.choice(["a=rtpmap:97 L16/0/0", "a=rtpmap:97 L16/16000/-3",
                                                "a=rtpmap:97 L16/4294967295/255", "a=rtpmap:97 L16/8000/0"]),
        "a=control:trackID=1",
        "m=audio 0 RTP/AVP 8", "a=rtpmap:8 PCMA/0", "a=control:trackID=2",
        "m=video 0 RTP/AVP 96", "a=rtpmap:96 MP4V-ES/90000", "a=fmtp:96 config=000001b0f;profile-level-id=-5",
        "a=control:trackID=3",
        "m=video 0 RTP/AVP 26", "a=control:trackID=4",
        "m=", "m=video", "m=video x RTP/AVP y", "a=rtpmap:", "a=fmtp:", "a=control:",
    ]
    s.handshake(sdp="\r\n".join(lines) + "\r\n")
    s.good_media()


def rtsp_sdp_huge(s):
    rng = s.rng
    giant = base64.b64encode(random_bytes(rng, 1 << 20)).decode()
    lines = ["v=0", "o=- 0 0 IN IP4 127.0.0.1", "s=" + "S" * 100000, "t=0 0",
             "m=video 0 RTP/AVP 96", "a=rtpmap:96 H264/90000",
             f"a=fmtp:96 packetization-mode=1;sprop-parameter-sets={VIDEO.sprop},{giant}", "a=control:trackID=0"]
    attribute = "a=x-junk:" + "j" * 4000
    for i in range(rng.choice([100, 2000])):
        lines += [f"m=application 0 RTP/AVP {96 + i % 32}", f"a=rtpmap:{96 + i % 32} x-junk/90000", attribute,
                  f"a=control:trackID={i + 10}"]
    s.handshake(sdp="\r\n".join(lines) + "\r\n")
    s.good_media()


def rtsp_sdp_length_lie(s):
    request = s.next_request()
    while request.method != "DESCRIBE":
        s.answer(request)
        request = s.next_request()
    s.peer.send((f"RTSP/1.0 200 OK\r\nCSeq: {request.header('CSeq')}\r\nContent-Type: application/sdp\r\n"
                 f"Content-Length: {s.rng.choice([2000000000, 99999999999999999999, 70000])}\r\n\r\n{s.sdp()}").encode())
    while True:
        s.peer.sleep(0.1)


def rtsp_odd_transport(s):
    rng = s.rng

    def odd(request, stream, headers):
        return rng.choice([
            [("Transport", "RTP/AVP;unicast;client_port=1-2;server_port=0-0;ssrc=ZZZZ"), ("Session", s.session_id)],
            [("Transport", "RTP/AVP/TCP;unicast;interleaved=254-255"), ("Session", s.session_id)],
            [("Session", s.session_id)],
            [("Transport", headers[0][1] + ";x=y" * 5000), ("Session", s.session_id)],
            [headers[0], ("Session", s.session_id + "X" * 10000)],
            [headers[0], ("Session", s.session_id + ";timeout=0")],
            [headers[0], ("Session", s.session_id + ";timeout=99999999999")],
            [headers[0], ("Session", s.session_id + ";timeout=4294972")],
            [headers[0], ("Session", s.session_id + ";timeout=-5")],
            [headers[0], ("Session", ";timeout=1")],
        ])
    s.handshake(on_setup=odd)
    s.good_media()


def rtsp_rtp_garbage_payload(s):
    s.handshake()
    rng = s.rng
    while True:
        for stream in list(s.streams.values()):
            size = rng.choice([0, 1, 2, 3, 12, 100, 1400, 8000, 60000 if stream.udp else 65000])
            payload = random_bytes(rng, size)
            if stream.video and size and rng.random() < 0.5:
                # STAP-A, FU-A and other NAL unit types with random insides.
                payload = bytes([rng.choice([24, 25, 26, 27, 28, 29, 0, 30, 31])]) + payload[1:]
            s.send_rtp(stream, payload, marker=rng.random() < 0.3)
        s.peer.sleep(0.002)


def rtsp_not_rtp(s):
    s.handshake()
    rng = s.rng
    while True:
        for stream in list(s.streams.values()):
            first = rng.choice([0x00, 0x40, 0xC0, 0x80 | 0x20, 0x80 | 0x10, 0x8F, 0xFF])
            size = rng.choice([1, 4, 11, 12, 13, 20, 100, 1500])
            packet = bytes([first]) + random_bytes(rng, size - 1)
            if first & 0x20 and size > 12:  # padding longer than the packet
                packet = packet[:-1] + b"\xff"
            s.send(stream, packet, rtcp=False)
        s.peer.sleep(0.002)


def rtsp_endless_nal(s):
    s.handshake()
    video = s.streams.get(0)
    if video is None:
        return
    s.send_rtp(video, VIDEO.sps)
    s.send_rtp(video, VIDEO.pps)
    key = VIDEO.key(0)
    s.send_rtp(video, bytes([0x7C, 0x85]) + key[1:1401])
    filler = bytes([0x7C, 0x05]) + key[1:1401]
    while True:
        for _ in range(20):
            s.send_rtp(video, filler)
        s.peer.sleep(0.005)


def rtsp_fua_without_end(s):
    s.handshake()
    video = s.streams.get(0)
    if video is None:
        return
    rng = s.rng
    key = VIDEO.key(0)
    while True:
        kind = rng.choice([5, 1, 7, 8, 0, 31])
        s.send_rtp(video, bytes([0x7C, 0x80 | kind]) + key[1:rng.randrange(2, 1401)], marker=rng.random() < 0.3)
        for _ in range(rng.randrange(0, 6)):
            s.send_rtp(video, bytes([0x7C, kind]) + key[1:1401], marker=rng.random() < 0.3)
        if rng.random() < 0.2:
            s.send_rtp(video, bytes([0x7C, 0x40 | kind]) + key[:100])  # an end without its start
        if rng.random() < 0.2:
            s.send_rtp(video, bytes([0x7C, 0xC0 | kind]))  # start and end, nothing inside
        if rng.random() < 0.2:
            s.send_rtp(video, bytes([0x7C]))  # no FU header
        video.ts += rng.choice([0, 9000, -9000])
        s.peer.sleep(0.003)


def rtsp_ssrc_sequence_jumps(s):
    s.handshake()
    rng = s.rng

    def jump(stream):
        r = rng.random()
        if r < 0.03:
            stream.ssrc = rng.getrandbits(32)
        elif r < 0.06:
            stream.seq += rng.choice([-30000, -1, -100, 2, 1000, 32767, 40000])
        elif r < 0.08:
            stream.ts += rng.choice([-(1 << 31), 1 << 31, -90000, 1 << 30])
    s.good_media(each_packet=jump)


def rtsp_rtcp_garbage(s):
    s.handshake()
    rng = s.rng

    def garbage():
        for stream in list(s.streams.values()):
            ssrc = struct.pack(">I", stream.ssrc)
            packet = rng.choice([
                random_bytes(rng, rng.choice([1, 3, 4, 8, 28, 200, 1400])),
                struct.pack(">BBH", 0x80, 200, 0xFFFF) + ssrc + random_bytes(rng, 20),  # length beyond the packet
                struct.pack(">BBH", 0x9F, 203, 1) + ssrc,  # BYE with 31 sources in one word
                struct.pack(">BBH", 0x81, 203, 2) + ssrc + b"\xff" + b"bye",  # reason longer than the packet
                struct.pack(">BBH", 0x81, 202, 3) + ssrc + b"\x01\xff" + b"x" * 6,  # SDES item beyond
                struct.pack(">BBH", 0x80, 204, 2) + ssrc + b"name" + random_bytes(rng, 100),  # APP
                struct.pack(">BBH", 0x80, 200, 0),  # zero length
                struct.pack(">BBH", 0x80, 201, 1) + ssrc + struct.pack(">BBH", 0x80, 200, 6) + ssrc + bytes(20),
                struct.pack(">BBH", 0xBF, 201, 0xFFFF) + ssrc,  # 31 reports, none there
            ])
            s.send(stream, packet, rtcp=True)
    s.good_media(each_tick=garbage)


def rtsp_interleaved_garbage(s):
    s.handshake()
    rng = s.rng

    def garbage():
        choice = rng.randrange(5)
        if choice == 0:
            s.peer.send(struct.pack(">BBH", 0x24, rng.choice([7, 100, 255]), 1000) + random_bytes(rng, 1000))
        elif choice == 1:
            s.peer.send(b"RTSP/1.0 200 OK\r\nCSeq: 999999\r\nContent-Length: 5\r\n\r\nhello")
        elif choice == 2:
            s.peer.send(b"ANNOUNCE rtsp://127.0.0.1/x RTSP/1.0\r\nCSeq: 1\r\nContent-Length: 3\r\n\r\nabc")
        elif choice == 3:
            s.peer.send(b"\x00\x01garbage\r\n\r\n")
        else:
            s.peer.send(b"SET_PARAMETER * RTSP/1.0\r\nCSeq: 2\r\n" + b"X: y\r\n" * 1000 + b"\r\n")
    s.good_media(each_tick=lambda: rng.random() < 0.2 and garbage())


def rtsp_silent(s):
    if s.rng.random() < 0.5:
        s.handshake()
    while True:
        s.peer.sleep(0.1)


def rtsp_redirect(s):
    # To this camera again, where the next session is the next fault: a
    # Location back to /fault/redirect would keep a client in the loop for
    # good (GStreamer's client follows it without end).
    request = s.next_request()
    s.answer(request, 302, headers=[("Location", f"rtsp://127.0.0.1:{s.port}/redirected")], reason="Found")
    s.peer.sleep(0.1)


def rtsp_auth_garbage(s):
    rng = s.rng
    while True:
        request = s.next_request()
        if request.method == "OPTIONS":
            s.answer(request, headers=[("Public", "OPTIONS, DESCRIBE, SETUP, PLAY")])
            continue
        challenge = rng.choice([
            f'Digest realm="cam", nonce="{printable(rng, 100000)}"', "Digest", "Basic",
            'Digest realm="unterminated, nonce="n', 'Digest realm="c", nonce="n", algorithm=MD9, stale=TRUE',
            "Digest " + ",".join(["x=y"] * 3000)])
        s.answer(request, 401, headers=[("WWW-Authenticate", challenge)])


# ---- The table: one row per fault.


@dataclasses.dataclass(frozen=True)
class Fault:
    name: str
    protocol: str  # "http" or "rtsp"
    what: str
    serve: object  # serve(peer) for HTTP, serve(rtsp peer) for RTSP


FAULTS = [
    Fault("http_good", "http", "no fault: raw 64x48 pictures and mu-law sound, 10 a second", http_good),
    Fault("endless_header_lines", "http", "a 200 answer whose header lines never end", http_endless_header_lines),
    Fault("endless_header_line", "http", "a header line that never ends", http_endless_header_line),
    Fault("truncated_header", "http", "the answer cut short inside its header", http_truncated_header),
    Fault("huge_content_length", "http", "Content-Length 10^23, 2^64, 2^32, -1, +64, 0x40, empty ...",
          http_huge_content_length),
    Fault("length_lies", "http", "Content-Length shorter or longer than the body", http_length_lies),
    Fault("boundary_never_comes", "http", "a part without length whose boundary never comes",
          http_boundary_never_comes),
    Fault("random_part_sizes", "http", "parts of random sizes (0 B to 8 MiB) and types, random bodies",
          http_random_part_sizes),
    Fault("raw_absurd_sizes", "http", "raw picture headers with absurd, negative or unended sizes",
          http_raw_absurd_sizes),
    Fault("garbage_jpeg", "http", "JPEG parts: random bytes, 65535x65535 and 0x0 frames, random scans, cut",
          http_garbage_jpeg),
    Fault("odd_boundaries", "http", "empty, 70 KB, one-character and unprintable boundaries", http_odd_boundaries),
    Fault("bad_status_line", "http", "status lines of control bytes, 10 KB, wrong versions", http_bad_status_line),
    Fault("challenge_garbage", "http", "401 with malformed, huge and unknown challenges", http_challenge_garbage),
    Fault("refusal_mid_stream", "http", "a 401 and another 200 answer inside the stream", http_refusal_mid_stream),
    Fault("audio_garbage", "http", "sound parts of 0, 1, 3 bytes and 1 MiB", http_audio_garbage),
    Fault("slow_drip", "http", "the stream seven bytes at a time", http_slow_drip),
    Fault("rtsp_good", "rtsp", "no fault: H.264 96x64 at 10 fps and PCMU", rtsp_good),
    Fault("truncated_answer", "rtsp", "an answer cut short, header or SDP", rtsp_truncated_answer),
    Fault("endless_header", "rtsp", "DESCRIBE answered with header lines that never end", rtsp_endless_header),
    Fault("endless_header_line", "rtsp", "DESCRIBE answered with a header line that never ends",
          rtsp_endless_header_line),
    Fault("bad_status", "rtsp", "status lines with 100 KB reasons, escapes, odd codes", rtsp_bad_status),
    Fault("sdp_odd_fields", "rtsp", "an SDP with zero and huge clock rates, bad base64, broken lines",
          rtsp_sdp_odd_fields),
    Fault("sdp_huge", "rtsp", "an SDP of up to 9 MB: a 1 MiB parameter set, 2000 media", rtsp_sdp_huge),
    Fault("sdp_length_lie", "rtsp", "DESCRIBE's Content-Length far beyond its SDP", rtsp_sdp_length_lie),
    Fault("odd_transport", "rtsp", "SETUP answers with absurd Transport and Session headers", rtsp_odd_transport),
    Fault("rtp_garbage_payload", "rtsp", "RTP with random payloads of 0 B to 64 KB", rtsp_rtp_garbage_payload),
    Fault("not_rtp", "rtsp", "datagrams that are not RTP: short, wrong version, padding beyond",
          rtsp_not_rtp),
    Fault("endless_nal", "rtsp", "a NAL unit that never ends: FU-A fragments without an end bit",
          rtsp_endless_nal),
    Fault("fua_without_end", "rtsp", "FU-A starts without ends, ends without starts, empty fragments",
          rtsp_fua_without_end),
    Fault("ssrc_sequence_jumps", "rtsp", "the good stream with SSRC, sequence and timestamp jumps",
          rtsp_ssrc_sequence_jumps),
    Fault("rtcp_garbage", "rtsp", "the good stream with malformed RTCP every 20 ms", rtsp_rtcp_garbage),
    Fault("interleaved_garbage", "rtsp", "the good stream with stray frames, answers and requests on the connection",
          rtsp_interleaved_garbage),
    Fault("silent", "rtsp", "no answer at all, or nothing after PLAY", rtsp_silent),
    Fault("redirect", "rtsp", "302 to this camera again", rtsp_redirect),
    Fault("auth_garbage", "rtsp", "401 with malformed and huge challenges", rtsp_auth_garbage),
]


# ---- Serving.


class Camera(socketserver.ThreadingTCPServer):
    allow_reuse_address = True
    daemon_threads = True

    def __init__(self, args):
        self.args = args
        self.lock = threading.Lock()
        self.sessions = 0  # all sessions (under lock)
        self.turn = {"http": 0, "rtsp": 0}  # sessions per protocol (under lock)
        self.chooser = random.Random(args.seed) if args.seed is not None else None
        super().__init__(("127.0.0.1", args.port), Session)

    def choose(self, protocol, path):
        rows = [f for f in FAULTS if f.protocol == protocol]
        m = re.search(r"/fault/([A-Za-z0-9_]+)", path)
        with self.lock:
            self.sessions += 1
            number = self.sessions
            turn = self.turn[protocol]
            self.turn[protocol] += 1
            for name in (m.group(1) if m else None, self.args.fault):
                wanted = [f for f in rows if f.name == name]
                if wanted:
                    return number, wanted[0]
            if self.chooser:
                return number, self.chooser.choice(rows)
        return number, rows[turn % len(rows)]

    def handle_error(self, request, client_address):
        report_failure("server")


class Session(socketserver.BaseRequestHandler):
    def handle(self):
        args = self.server.args
        seed = args.seed if args.seed is not None else 1
        # The session's number is not known before its first request: the
        # generator gets it below.
        peer = Peer(self.request, args.budget, args.max_bytes, None)
        try:
            first = peer.read_message()
        except (Over, OSError, ValueError):
            return
        protocol = "rtsp" if first.version.upper().startswith("RTSP/") else "http"
        path = re.sub(r"^[a-zA-Z]+://[^/]*", "", first.uri)
        number, fault = self.server.choose(protocol, path)
        peer.rng = random.Random(seed * 1000003 + number)
        emit(f"SESSION {number} {protocol} {fault.name}")
        rtsp_peer = None
        try:
            if protocol == "rtsp":
                rtsp_peer = RtspPeer(peer, first, self.server.server_address[1])
                fault.serve(rtsp_peer)
            else:
                fault.serve(peer)
        except (Over, OSError):
            pass
        except Exception:  # noqa: BLE001 - one session's fault must not end the camera
            report_failure(f"session {number} ({fault.name})")
        finally:
            peer.gone.set()
            if rtsp_peer:
                rtsp_peer.close()
            try:
                self.request.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            emit(f"END {number} {protocol} {fault.name} {peer.sent}")


def parse_args():
    parser = argparse.ArgumentParser(description="Hostile camera (HTTP and RTSP) on 127.0.0.1")
    parser.add_argument("--port", type=int, default=0, help="0 picks a free port")
    parser.add_argument("--seed", type=int, default=None, help="choose faults at random, from this seed")
    parser.add_argument("--fault", default=None, help="serve only this fault (of each protocol that has it)")
    parser.add_argument("--budget", type=float, default=1.5, help="seconds a session lasts at most")
    parser.add_argument("--max-bytes", type=int, default=16 << 20, help="bytes a session sends at most")
    parser.add_argument("--list", action="store_true", help="print the fault table and exit")
    return parser.parse_args()


def main():
    args = parse_args()
    if args.list:
        for f in FAULTS:
            print(f"{f.protocol:5} {f.name:22} {f.what}")
        return 0
    if args.fault and not any(f.name == args.fault for f in FAULTS):
        print(f"tavrel_hostile_camera: no fault {args.fault} (see --list)", file=sys.stderr)
        return 2
    try:
        camera = Camera(args)
    except OSError as e:
        print(f"tavrel_hostile_camera: cannot listen on 127.0.0.1:{args.port}: {e.strerror}", file=sys.stderr)
        return 1
    stop = threading.Event()
    for signum in (signal.SIGTERM, signal.SIGINT):
        signal.signal(signum, lambda *_: stop.set())
    threading.Thread(target=camera.serve_forever, name="accept", daemon=True).start()
    emit(f"READY {camera.server_address[1]}")
    parent = os.getppid()
    # A test that crashed sends no signal: the camera goes with its parent.
    while not stop.wait(1) and os.getppid() == parent:
        pass
    camera.socket.close()
    sys.stdout.flush()
    os._exit(0)


if __name__ == "__main__":
    sys.exit(main())

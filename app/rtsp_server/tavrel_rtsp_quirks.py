#!/usr/bin/python3
# Debian's own python3 on purpose: python3-gi (the GStreamer bindings) is installed
# for it only, and another python3 earlier on PATH (pyenv) would not find them.
"""RTSP responder that speaks RTSP as field cameras and relays do, for the RTSP tests.

    tavrel_rtsp_quirks.py [--port N] [--no-sender-reports]

Serves on 127.0.0.1 (--port 0, the default, picks a free port) until SIGTERM or
SIGINT (exit status 0; 1 when the port is taken), many clients at once. A restart
on the same port works at once, also after SIGKILL. --no-sender-reports sends no
RTCP sender reports.

At start it encodes 16 s of each stream with GStreamer and keeps the RTP packets
in memory (and in a private temporary folder, $TMPDIR/tavrel-quirks-UID, so that
the next start takes a fraction of a second). Each session replays them in a loop
at their own pace from its PLAY on, over UDP (to the SETUP's client_port, from an
even server_port and the next one) or interleaved on the RTSP connection.
Sequence numbers and RTP timestamps run on across a loop, which restarts with a
key frame; 16 s is whole GOPs and whole laps of the moving bar, so the n-th frame
of a session (0-based, the first a key frame) always shows the picture of frame n.
RTCP sender reports (with a CNAME) go out every 2 s per stream.

RTSP/1.0: OPTIONS, DESCRIBE (the mount's canned SDP), SETUP, PLAY (with Range and
RTP-Info; packets follow the answer), TEARDOWN, GET_PARAMETER; 404 for an unknown
URL, 454 for an unknown session, 461 for a transport other than unicast UDP or TCP
(and for interleaved channels above 255), 501 for other methods. A session ends at
TEARDOWN, when its RTSP connection closes or, on /timeout, when it expires. A SETUP
on a connection that did not DESCRIBE its mount is checked against the request URL
O + mount path.

Mounts. Every SETUP is checked against the URL the mount expects, which is what
field clients build: an absolute control as it stands; "*" or no control the
aggregate URL; a relative control joined to the base (Content-Base, else
Content-Location, else the DESCRIBE request URL, as received) with one "/" between
unless the base ends with "/", a query in the base left where it is. Any other
SETUP URL is refused: 404; 500 on the query mount (GStreamer 1.22's client
tries a SETUP refused with 400 or 404 again with the control joined field-style,
which would hide the fault); on /relay the connection is closed unanswered. R is
the DESCRIBE request URL, O its "rtsp://host:port":

    mount                        media (SDP order)   headers, controls, quirk
    /relay                       H.264, PCMU         no Content-Base or -Location;
                                                     streamid=0, streamid=1 (at R/streamid=N)
    /located                     H.264, PCMU         only Content-Location: O/located/live.sdp;
                                                     trackID=0, trackID=1
    /cam/realmonitor?channel=1&subtype=0
                                 H.264, PCMU         Content-Base: R (query, no "/");
                                                     trackID=0, trackID=1 (at R/trackID=N)
    /trailing                    JPEG, L16           Content-Base: R/; trackID=0, trackID=1
    /absolute                    H.264, PCMU         Content-Base: R/; O/absolute/media/N
    /star                        H.264               no Content-Base; a=control:* (at R)
    /no_control                  H.264               no Content-Base; no a=control (at R)
    /static                      JPEG (26), PCMU (0) no a=rtpmap lines
    /static_pcma                 JPEG (26), PCMA (8) no a=rtpmap lines
    /lowercase                   H.264, PCMU         h264/90000, pcmu/8000
    /no_sprop                    H.264               no sprop-parameter-sets: SPS/PPS in band only
    /no_sprop_h265               H.265               no sprop-vps/sps/pps: in band only
    /stale_sprop                 H.264               sprop-parameter-sets of a 160x120 picture
    /stale_sprop_h265            H.265               sprop-vps/sps/pps of a 160x120 picture
    /timeout                     H.264, PCMU         Session: ID;timeout=4; the session expires
                                                     4 s after the last RTSP request naming it
                                                     or, over UDP, the last RTCP packet from
                                                     the client (interleaved RTCP does not
                                                     count): no more packets, then 454
    /many                        300 media           metadata, H.264, H.264, PCMU, PCMA, then
                                                     295 application and audio streams with
                                                     dynamic payload types (AAC, Opus, G.726,
                                                     metadata, a send-only back channel)

Every mount without a note sends Content-Base: R/ and controls trackID=N. The
H.265 mounts are left out without x265enc (said on stderr). Payload types: H.264
and H.265 96, JPEG 26, PCMU 0, PCMA 8, L16 97; nothing is sent on the other media
of /many.

The picture is the RTSP test server's (tavrel_rtsp_server.py) at 320x240, 25 fps:
seven colour bars in rows 0..159, a white bar 45 columns wide on black below whose
left edge is at column (4*n) mod 320 in frame n. H.264: constrained baseline, no
B-frames, a key frame every 25 frames, SPS/PPS in band before each key frame (and
in the SDP unless the mount says otherwise); H.265 likewise with VPS/SPS/PPS, each
key frame an IDR.
JPEG: quality 85. Sound: a 1 kHz sine at a quarter of full scale, 20 ms per
packet; PCMU and PCMA at 8000 Hz, L16 at 16000 Hz mono.

Lines on stdout, one event each, flushed at once:
  READY <port>                  once, when it serves
  SETUP <mount> <request-URI>   each SETUP it accepts, the URI as received, e.g.
                                "SETUP /relay rtsp://127.0.0.1:8554/relay/streamid=0"
  REFUSED <mount> <request-URI> each SETUP to a URL the mount does not expect (the
                                mount of the connection's last DESCRIBE when the URL
                                names none)
  PLAY <mount>                  each PLAY of a known session, before its answer
  KEEPALIVE <mount> <what>      on /timeout only: each request other than SETUP, PLAY
                                and TEARDOWN that names a live session (<what> its
                                method, e.g. GET_PARAMETER or OPTIONS) and each RTCP
                                packet from a UDP client (<what> "RTCP")
  EXPIRED <mount>               a session that timed out, when it is dropped
  TEARDOWN <mount>              each TEARDOWN of a known session
Unexpected faults of this program go to stderr; it serves on.
"""

import argparse
import dataclasses
import hashlib
import marshal
import os
import random
import re
import resource
import selectors
import signal
import socket
import socketserver
import stat
import struct
import sys
import tempfile
import threading
import time
import traceback

import gi

gi.require_version("Gst", "1.0")
from gi.repository import Gst  # noqa: E402

WIDTH, HEIGHT, FPS = 320, 240, 25
KEY_INTERVAL = 25  # frames: a key frame every second
BAR_STEP = 4  # pixels the bottom bar moves per frame
# Whole GOPs and whole laps of the bar (WIDTH / BAR_STEP frames = 3.2 s), so that a
# loop joins without a jump in the picture.
LOOP_SECONDS = 16
STALE_SIZE = (160, 120)  # the picture size of the stale parameter sets
SENDER_REPORT_SECONDS = 2.0
TIMEOUT_SECONDS = 4

# ---- What a stream is made of.


def video_launch(chain, width=WIDTH, height=HEIGHT, frames=LOOP_SECONDS * FPS):
    # The test server's picture, from non-live sources: as fast as the encoder goes.
    top = height * 2 // 3 // 2 * 2
    raw = f"video/x-raw,format=I420,width={width},framerate={FPS}/1"
    return (f"compositor name=mix background=black sink_1::ypos={top} ! {raw},height={height} ! {chain}"
            f" ! appsink name=out sync=false "
            f"videotestsrc num-buffers={frames} pattern=smpte100 ! {raw},height={top} ! mix.sink_0 "
            f"videotestsrc num-buffers={frames} pattern=bar horizontal-speed=-{BAR_STEP}"
            f" ! {raw},height={height - top} ! mix.sink_1")


def audio_launch(rate, fmt, chain):
    per_packet = rate // 50  # 20 ms
    return (f"audiotestsrc wave=sine freq=1000 volume=0.25 samplesperbuffer={per_packet}"
            f" num-buffers={LOOP_SECONDS * 50} ! audio/x-raw,format={fmt},rate={rate},channels=1"
            f" ! {chain} ! appsink name=out sync=false")


H264 = ("x264enc tune=zerolatency speed-preset=ultrafast bframes=0 threads=1"
        f" key-int-max={KEY_INTERVAL} ! rtph264pay pt=96 config-interval=-1")
# Closed GOPs with the parameter sets repeated: an IDR with VPS/SPS/PPS each second, as
# cameras send (x265's default open GOP would give CRA pictures and headers only once).
H265 = (f"x265enc tune=zerolatency speed-preset=ultrafast key-int-max={KEY_INTERVAL}"
        " option-string=repeat-headers=1:open-gop=0 ! rtph265pay pt=96 config-interval=-1")
PTIME = "min-ptime=20000000 max-ptime=20000000"


@dataclasses.dataclass(frozen=True)
class Codec:
    media: str  # the SDP media type
    pt: int
    rtpmap: str  # encoding name / clock rate [/ channels]
    launch: str = ""  # makes its packets; empty: described, never sent
    fmtp: str = ""
    direction: str = ""  # an SDP direction attribute

    @property
    def clock(self):
        return int(self.rtpmap.split("/")[1])


CODECS = {
    "h264": Codec("video", 96, "H264/90000", video_launch(H264)),
    "h265": Codec("video", 96, "H265/90000", video_launch(H265)),
    # JPEG samples are full range; going through RGB makes them so.
    "jpeg": Codec("video", 26, "JPEG/90000", video_launch(
        "videoconvert ! video/x-raw,format=RGB ! videoconvert ! video/x-raw,format=I420,colorimetry=1:4:0:0"
        " ! jpegenc quality=85 ! rtpjpegpay pt=26")),
    "pcmu": Codec("audio", 0, "PCMU/8000", audio_launch(8000, "S16LE", f"mulawenc ! rtppcmupay pt=0 {PTIME}")),
    "pcma": Codec("audio", 8, "PCMA/8000", audio_launch(8000, "S16LE", f"alawenc ! rtppcmapay pt=8 {PTIME}")),
    "l16": Codec("audio", 97, "L16/16000", audio_launch(16000, "S16BE", f"rtpL16pay pt=97 {PTIME}")),
    # Described only: the streams a viewer must leave alone.
    "metadata": Codec("application", 107, "vnd.onvif.metadata/90000"),
    "aac": Codec("audio", 97, "MPEG4-GENERIC/16000/1",
                 fmtp="streamtype=5;profile-level-id=15;mode=AAC-hbr;config=1408;"
                      "sizelength=13;indexlength=3;indexdeltalength=3"),
    "opus": Codec("audio", 98, "opus/48000/2"),
    "g726": Codec("audio", 99, "G726-32/8000"),
    "backchannel": Codec("audio", 0, "PCMU/8000", direction="sendonly"),
}

# ---- The quirk mounts, one row each. base: the Content-Base header ("R" the DESCRIBE
# request URL as received, "R/" the same ending in "/", None none); location: the
# Content-Location header; control: the media's a=control ({n} the media's index,
# {origin} "rtsp://host:port" of the request; None none); refuse: a status or "drop"
# (close the connection unanswered); sprop: "sdp", "none" or "stale"; timeout: the
# session's timeout in seconds, enforced (None: never expires).


@dataclasses.dataclass(frozen=True)
class Mount:
    path: str
    media: tuple
    base: str | None = "R/"
    location: str | None = None
    control: str | None = "trackID={n}"
    refuse: int | str = 404
    rtpmap: bool = True
    lowercase: bool = False
    sprop: str = "sdp"
    timeout: int | None = None


MANY_TAIL = ("metadata", "aac", "metadata", "opus", "metadata", "g726", "backchannel")
MOUNTS = [
    Mount("/relay", ("h264", "pcmu"), base=None, control="streamid={n}", refuse="drop"),
    Mount("/located", ("h264", "pcmu"), base=None, location="{origin}/located/live.sdp"),
    # 500, not 404: GStreamer's RTSP client retries a SETUP refused with 400 or 404 with
    # the control joined field-style, so 404 would hide the fault this mount shows.
    Mount("/cam/realmonitor?channel=1&subtype=0", ("h264", "pcmu"), base="R", refuse=500),
    Mount("/trailing", ("jpeg", "l16")),
    Mount("/absolute", ("h264", "pcmu"), control="{origin}/absolute/media/{n}"),
    Mount("/star", ("h264",), base=None, control="*"),
    Mount("/no_control", ("h264",), base=None, control=None),
    Mount("/static", ("jpeg", "pcmu"), rtpmap=False),
    Mount("/static_pcma", ("jpeg", "pcma"), rtpmap=False),
    Mount("/lowercase", ("h264", "pcmu"), lowercase=True),
    Mount("/no_sprop", ("h264",), sprop="none"),
    Mount("/no_sprop_h265", ("h265",), sprop="none"),
    Mount("/stale_sprop", ("h264",), sprop="stale"),
    Mount("/stale_sprop_h265", ("h265",), sprop="stale"),
    Mount("/timeout", ("h264", "pcmu"), timeout=TIMEOUT_SECONDS),
    Mount("/many", ("metadata", "h264", "h264", "pcmu", "pcma")
          + tuple(MANY_TAIL[i % len(MANY_TAIL)] for i in range(295))),
]

_out_lock = threading.Lock()


def emit(line):
    # Many threads write: one write per line under a lock keeps lines whole.
    with _out_lock:
        try:
            sys.stdout.write(line + "\n")
            sys.stdout.flush()
        except (BrokenPipeError, ValueError):
            pass


def report_failure(where):
    # A fault of this program, not of a client: say so on stderr and carry on.
    print(f"tavrel_rtsp_quirks: {where}: {traceback.format_exc().strip()}", file=sys.stderr, flush=True)


# ---- Encoding at start.


@dataclasses.dataclass
class Track:
    """One stream's packets for one loop, kept in memory. Read-only once made."""
    clock: int
    packets: list  # (offset from the first packet in ns, RTP timestamp offset, packet bytes)
    params: dict  # caps fields that go into the SDP (parameter sets, profile)


def start_encode(launch):
    pipeline = Gst.parse_launch(launch)
    pipeline.set_state(Gst.State.PLAYING)
    return pipeline


def collect(pipeline, clock):
    sink = pipeline.get_by_name("out")
    packets, params, first = [], {}, None
    while True:
        sample = sink.emit("try-pull-sample", 30 * Gst.SECOND)
        if sample is None:
            break
        buf = sample.get_buffer()
        data = buf.extract_dup(0, buf.get_size())
        timestamp = struct.unpack_from(">I", data, 4)[0]
        if first is None:
            first = (buf.pts, timestamp)
        packets.append(((buf.pts - first[0]), (timestamp - first[1]) & 0xFFFFFFFF, data))
        caps = sample.get_caps().get_structure(0)
        for name in ("sprop-parameter-sets", "profile-level-id", "sprop-vps", "sprop-sps", "sprop-pps"):
            if caps.has_field(name):
                params[name] = caps.get_string(name)
    ended = sink.get_property("eos")
    error = pipeline.get_bus().pop_filtered(Gst.MessageType.ERROR)
    pipeline.set_state(Gst.State.NULL)
    if not ended or error or not packets:
        detail = error.parse_error()[0].message if error else "no end of stream"
        raise RuntimeError(f"encoding failed: {detail}")
    return Track(clock, packets, params)


def encode_all(mounts):
    """Every codec that the mounts send, plus the stale parameter sets. Runs the
    pipelines side by side, then takes their packets."""
    wanted = {c for m in mounts for c in m.media if CODECS[c].launch}
    running = {c: start_encode(CODECS[c].launch) for c in sorted(wanted)}
    # The same encoder at another size: one GOP is enough for its parameter sets.
    stale = {c: start_encode(video_launch(chain, *STALE_SIZE, frames=KEY_INTERVAL))
             for c, chain in (("h264", H264), ("h265", H265)) if c in wanted}
    tracks = {c: collect(p, CODECS[c].clock) for c, p in running.items()}
    stale_params = {c: collect(p, CODECS[c].clock).params for c, p in stale.items()}
    return tracks, stale_params


def cache_file(mounts):
    """Where the packets of an earlier start wait: a private folder of this user's,
    a name that changes with this program, GStreamer's version and the codecs.
    None when the folder is not private."""
    wanted = sorted({c for m in mounts for c in m.media})
    with open(__file__, "rb") as f:
        key = hashlib.sha256(f.read() + Gst.version_string().encode() + " ".join(wanted).encode())
    folder = os.path.join(tempfile.gettempdir(), f"tavrel-quirks-{os.getuid()}")
    os.makedirs(folder, mode=0o700, exist_ok=True)
    info = os.lstat(folder)
    if not stat.S_ISDIR(info.st_mode) or info.st_uid != os.getuid() or info.st_mode & 0o077:
        return None
    return os.path.join(folder, key.hexdigest()[:24] + ".packets")


def load_or_encode(mounts):
    """The packets, from the cache when an earlier start left them (encoding takes
    a few seconds; tests start this program often), else encoded and cached."""
    path = cache_file(mounts)
    if path:
        try:
            with open(path, "rb") as f:
                tracks, stale_params = marshal.load(f)
            os.utime(path)
            return {c: Track(*t) for c, t in tracks.items()}, stale_params
        except (OSError, EOFError, ValueError, TypeError):
            pass
    tracks, stale_params = encode_all(mounts)
    if path:
        # Whole or not at all: written aside, then renamed over.
        with tempfile.NamedTemporaryFile(dir=os.path.dirname(path), delete=False) as f:
            marshal.dump(({c: (t.clock, t.packets, t.params) for c, t in tracks.items()}, stale_params), f)
        os.replace(f.name, path)
        # Earlier versions' packets, unused for a day (a reader holds its file open).
        for name in os.listdir(os.path.dirname(path)):
            old = os.path.join(os.path.dirname(path), name)
            try:
                if old != path and time.time() - os.stat(old).st_mtime > 86400:
                    os.unlink(old)
            except OSError:
                pass  # another start took it first
    return tracks, stale_params


# ---- URLs.

ORIGIN = re.compile(r"^[A-Za-z][A-Za-z0-9+.-]*://[^/?#]*")


def origin_of(url):
    m = ORIGIN.match(url)
    return m.group(0) if m else ""


def path_of(url):
    return url[len(origin_of(url)):] or "/"


def join_control(base, control):
    """The URL field clients SETUP for a medium: see the docstring."""
    if control is None or control == "*":
        return base
    if ORIGIN.match(control):
        return control
    return base + control if base.endswith("/") else base + "/" + control


# ---- The canned answers of a mount.


class Described:
    """What one DESCRIBE of a mount said, for the request URL it came for."""

    def __init__(self, mount, request_url, tracks, stale_params):
        self.mount = mount
        origin = origin_of(request_url)
        self.headers = []
        base = request_url
        if mount.base:
            base = request_url if mount.base == "R" else request_url.rstrip("/") + "/"
            self.headers.append(("Content-Base", base))
        if mount.location:
            base = mount.location.format(origin=origin)
            self.headers.append(("Content-Location", base))
        controls = [mount.control.format(n=n, origin=origin) if mount.control else None
                    for n in range(len(mount.media))]
        self.setup_urls = [join_control(base, c) for c in controls]
        self.sdp = self._sdp(controls, tracks, stale_params)

    def _sdp(self, controls, tracks, stale_params):
        m = self.mount
        lines = ["v=0", f"o=- {random.getrandbits(31)} 1 IN IP4 127.0.0.1", f"s=Quirks {m.path}",
                 "c=IN IP4 0.0.0.0", "t=0 0"]
        for codec_name, control in zip(m.media, controls):
            codec = CODECS[codec_name]
            lines.append(f"m={codec.media} 0 RTP/AVP {codec.pt}")
            if m.rtpmap or codec.pt >= 96:
                lines.append(f"a=rtpmap:{codec.pt} {codec.rtpmap.lower() if m.lowercase else codec.rtpmap}")
            fmtp = codec.fmtp or self._parameter_sets(codec_name, tracks, stale_params)
            if fmtp:
                lines.append(f"a=fmtp:{codec.pt} {fmtp}")
            if codec.direction:
                lines.append(f"a={codec.direction}")
            if control is not None:
                lines.append(f"a=control:{control}")
        return "\r\n".join(lines) + "\r\n"

    def _parameter_sets(self, codec_name, tracks, stale_params):
        if codec_name not in ("h264", "h265"):
            return ""
        own = tracks[codec_name].params
        sets = {"sdp": own, "none": {}, "stale": stale_params.get(codec_name, {})}[self.mount.sprop]
        if codec_name == "h264":
            fields = [f"packetization-mode=1;profile-level-id={own['profile-level-id']}"]
            if "sprop-parameter-sets" in sets:
                fields.append(f"sprop-parameter-sets={sets['sprop-parameter-sets']}")
            return ";".join(fields)
        return ";".join(f"{k}={sets[k]}" for k in ("sprop-vps", "sprop-sps", "sprop-pps") if k in sets)


# ---- Sessions.


def udp_pair():
    """Two sockets on 127.0.0.1 at an even port and the next one up."""
    for _ in range(100):
        rtp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        rtp.bind(("127.0.0.1", 0))
        port = rtp.getsockname()[1]
        if port % 2 == 0 and port < 65535:
            rtcp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            try:
                rtcp.bind(("127.0.0.1", port + 1))
                return rtp, rtcp
            except OSError:
                rtcp.close()
        rtp.close()
    raise OSError("no free pair of UDP ports")


class Stream:
    """One set-up medium of a session: where its packets go and how far it got."""

    def __init__(self, index, track, setup_url):
        self.index, self.track, self.setup_url = index, track, setup_url
        self.ssrc = random.getrandbits(32)
        self.first_seq = random.getrandbits(16)
        self.first_ts = random.getrandbits(32)
        self.udp = None  # (rtp socket, rtcp socket, client rtp address, client rtcp address)
        self.channels = None  # interleaved (rtp, rtcp)
        self.sent = self.octets = 0
        self.next = 0  # index of the next packet over all loops

    def close(self):
        if self.udp:
            self.udp[0].close()
            self.udp[1].close()


class Session:
    """A client's session: its streams, and the thread that sends their packets and
    sender reports and, over UDP, reads what the client sends back. The RTSP
    connection's thread adds streams and starts or ends the session; the session's
    thread alone owns the selector and closes the sockets."""

    def __init__(self, server, connection, mount):
        self.server, self.connection, self.mount = server, connection, mount
        self.id = "%016X" % random.getrandbits(64)
        self.lock = threading.Lock()
        self.streams = {}  # index: Stream (under lock)
        self.retired = []  # streams replaced by a SETUP again, to close (under lock)
        self.play_start = None  # monotonic ns of frame 0 (under lock)
        self.last_seen = time.monotonic()  # a float is replaced whole: no lock
        self.ended = threading.Event()
        self.wake_r, self.wake_w = socket.socketpair()
        self.thread = threading.Thread(target=self.run, name=f"session {self.id}", daemon=True)
        self.thread.start()

    def header(self):
        return self.id + (f";timeout={self.mount.timeout}" if self.mount.timeout else "")

    def add_stream(self, stream):
        """False when the session has ended meanwhile (the stream is closed then)."""
        with self.lock:
            if not self.ended.is_set():
                if stream.index in self.streams:
                    self.retired.append(self.streams[stream.index])
                self.streams[stream.index] = stream
                stream = None
        if stream:
            stream.close()
            return False
        self.wake()
        return True

    def play(self):
        with self.lock:
            if self.play_start is None:
                self.play_start = time.monotonic_ns()
        self.wake()

    def touch(self, what):
        self.last_seen = time.monotonic()
        if self.mount.timeout:
            emit(f"KEEPALIVE {self.mount.path} {what}")

    def end(self):
        self.server.forget(self)
        with self.lock:
            self.ended.set()
        self.wake()

    def wake(self):
        try:
            self.wake_w.send(b"x")
        except OSError:
            pass

    def rtp_info(self):
        with self.lock:
            streams = sorted(self.streams.values(), key=lambda s: s.index)
        return ",".join(f"url={s.setup_url};seq={s.first_seq};rtptime={s.first_ts}" for s in streams)

    # -- the session's thread

    def run(self):
        selector = selectors.DefaultSelector()
        watched = {}  # index: Stream whose UDP sockets the selector has
        try:
            selector.register(self.wake_r, selectors.EVENT_READ)
            self._loop(selector, watched)
        except Exception:  # noqa: BLE001 - a fault here must not end the responder
            report_failure(f"session on {self.mount.path}")
        finally:
            self.end()
            with self.lock:
                streams = list(self.streams.values()) + self.retired
            for s in streams:
                s.close()
            selector.close()
            self.wake_r.close()
            self.wake_w.close()

    def _loop(self, selector, watched):
        next_report = None
        while not self.ended.is_set():
            now = time.monotonic_ns()
            if self.mount.timeout and time.monotonic() - self.last_seen > self.mount.timeout:
                emit(f"EXPIRED {self.mount.path}")
                return
            with self.lock:
                start = self.play_start
                streams = dict(self.streams)
                retired, self.retired = self.retired, []
            self._watch(selector, watched, streams, retired)
            sending = [s for s in streams.values() if s.track]
            due = now + 200_000_000
            if start is not None:
                if next_report is None:
                    next_report = now + 500_000_000
                for s in sending:
                    due = min(due, self._send_due(s, start, now))
                if self.server.sender_reports and now >= next_report:
                    for s in sending:
                        if s.sent:
                            self._send(s, sender_report(s, start, now), rtcp=True)
                    next_report = now + int(SENDER_REPORT_SECONDS * 1e9)
                due = min(due, next_report)
            wait = max(0, due - time.monotonic_ns()) / 1e9
            for key, _ in selector.select(wait):
                self._readable(key)

    @staticmethod
    def _watch(selector, watched, streams, retired):
        """Brings the selector in line with the streams and closes the retired ones."""
        for old in retired:
            if watched.get(old.index) is old:
                for sock in old.udp[:2]:
                    selector.unregister(sock)
                del watched[old.index]
            old.close()
        for index, s in streams.items():
            if s.udp and index not in watched:
                selector.register(s.udp[0], selectors.EVENT_READ, ("RTP", s))
                selector.register(s.udp[1], selectors.EVENT_READ, ("RTCP", s))
                watched[index] = s

    def _send_due(self, s, start, now):
        """Sends the stream's packets that are due; returns when the next one is."""
        packets = s.track.packets
        loop_ns = LOOP_SECONDS * 1_000_000_000
        loop_ticks = LOOP_SECONDS * s.track.clock
        while True:
            lap, i = divmod(s.next, len(packets))
            offset, ts, data = packets[i]
            when = start + lap * loop_ns + offset
            if when > now:
                return when
            packet = bytearray(data)
            struct.pack_into(">HII", packet, 2, (s.first_seq + s.next) & 0xFFFF,
                             (s.first_ts + lap * loop_ticks + ts) & 0xFFFFFFFF, s.ssrc)
            if not self._send(s, packet, rtcp=False):
                return now + 1_000_000_000
            s.next += 1
            s.sent += 1
            s.octets += len(packet) - 12

    def _send(self, s, data, rtcp):
        if s.udp:
            try:
                s.udp[1 if rtcp else 0].sendto(data, s.udp[3 if rtcp else 2])
            except OSError:
                pass  # nobody listening there (yet): as a camera, carry on
            return True
        if not self.connection.send_interleaved(s.channels[1 if rtcp else 0], data):
            self.ended.set()
            return False
        return True

    def _readable(self, key):
        if key.data is None:  # woken
            self.wake_r.recv(4096)
            return
        try:
            key.fileobj.recvfrom(65536)
        except OSError:
            return
        if key.data[0] == "RTCP":
            self.touch("RTCP")


def sender_report(s, start, now):
    """An RTCP compound packet: a sender report and a CNAME."""
    elapsed = now - start
    rtp_time = (s.first_ts + elapsed * s.track.clock // 1_000_000_000) & 0xFFFFFFFF
    wall = time.time() + 2208988800  # NTP era 0
    seconds = int(wall)
    fraction = int((wall - seconds) * (1 << 32)) & 0xFFFFFFFF
    report = struct.pack(">BBHIIIIII", 0x80, 200, 6, s.ssrc, seconds & 0xFFFFFFFF, fraction,
                         rtp_time, s.sent & 0xFFFFFFFF, s.octets & 0xFFFFFFFF)
    cname = b"quirks@127.0.0.1"
    chunk = struct.pack(">I", s.ssrc) + bytes([1, len(cname)]) + cname + b"\0"
    chunk += b"\0" * (-len(chunk) % 4)
    sdes = struct.pack(">BBH", 0x81, 202, len(chunk) // 4) + chunk
    return report + sdes


# ---- RTSP.

REASONS = {200: "OK", 400: "Bad Request", 404: "Not Found", 454: "Session Not Found", 500: "Internal Server Error",
           455: "Method Not Valid in This State", 459: "Aggregate Operation Not Allowed",
           461: "Unsupported Transport", 501: "Not Implemented"}
PUBLIC = "OPTIONS, DESCRIBE, SETUP, PLAY, TEARDOWN, GET_PARAMETER"


class Request:
    def __init__(self, method, uri, headers, body):
        self.method, self.uri, self.headers, self.body = method, uri, headers, body

    def header(self, name):
        return self.headers.get(name.lower())

    def session_id(self):
        value = self.header("Session")
        return value.split(";")[0].strip() if value else None


class Refused(Exception):
    """A SETUP the mount does not expect: answered with a status or not at all."""


class Connection(socketserver.StreamRequestHandler):
    """One RTSP connection, on a thread of its own. Interleaved packets from the
    session threads and answers from this thread share the socket under a lock."""

    def setup(self):
        super().setup()
        self.write_lock = threading.Lock()
        self.described = {}  # mount path: Described, from this connection's DESCRIBEs
        self.last_mount = None
        self.sessions = []

    def handle(self):
        try:
            while True:
                request = self.read_request()
                if request is None:
                    return
                try:
                    status, headers, body, *then = self.answer(request)
                except Refused:
                    return  # close unanswered
                self.respond(request, status, headers, body)
                for action in then:
                    action()  # after the answer: a client skips packets that come before it
        except (ConnectionError, OSError):
            pass
        except Exception:  # noqa: BLE001 - one bad client must not end the responder
            report_failure("connection")
        finally:
            for session in self.sessions:
                session.end()

    def read_request(self):
        while True:
            first = self.rfile.read(1)
            if not first:
                return None
            if first == b"$":  # interleaved RTCP from the client: not a keep-alive
                head = self.rfile.read(3)
                if len(head) < 3:
                    return None
                self.rfile.read(struct.unpack(">H", head[1:])[0])
                continue
            line = (first + self.rfile.readline(8192)).decode("utf-8", "replace").strip()
            if line:
                break
        parts = line.split()
        headers = {}
        while True:
            raw = self.rfile.readline(8192)
            if not raw:
                return None
            text = raw.decode("utf-8", "replace").strip()
            if not text:
                break
            name, _, value = text.partition(":")
            headers[name.strip().lower()] = value.strip()
        length = int(headers.get("content-length", "0") or 0)
        body = self.rfile.read(length) if length > 0 else b""
        if len(parts) != 3:
            return Request("", "", headers, body)
        return Request(parts[0].upper(), parts[1], headers, body)

    def respond(self, request, status, headers, body):
        lines = [f"RTSP/1.0 {status} {REASONS.get(status, 'Error')}"]
        if request.header("CSeq") is not None:
            lines.append(f"CSeq: {request.header('CSeq')}")
        lines.append("Server: Quirks/1.0")
        lines += [f"{name}: {value}" for name, value in headers]
        if body:
            lines.append(f"Content-Length: {len(body)}")
        data = ("\r\n".join(lines) + "\r\n\r\n").encode() + body
        with self.write_lock:
            self.wfile.write(data)
            self.wfile.flush()

    def send_interleaved(self, channel, data):
        try:
            with self.write_lock:
                self.wfile.write(struct.pack(">BBH", 0x24, channel, len(data)) + data)
                self.wfile.flush()
            return True
        except (OSError, ValueError):
            return False

    # -- methods

    def answer(self, request):
        server = self.server
        if not request.method:
            return 400, [], b""
        session = None
        if request.session_id():
            session = server.session(request.session_id())
            if session is None:
                return 454, [], b""
            if request.method not in ("SETUP", "PLAY", "TEARDOWN"):
                session.touch(request.method)
            else:
                session.last_seen = time.monotonic()
        handler = {"OPTIONS": self.options, "DESCRIBE": self.describe, "SETUP": self.setup_stream,
                   "PLAY": self.play, "TEARDOWN": self.teardown, "GET_PARAMETER": self.options}.get(request.method)
        if handler is None:
            return 501, [], b""
        return handler(request, session)

    def options(self, request, session):
        return 200, [("Public", PUBLIC)], b""

    def describe(self, request, session):
        mount = self.server.mount_at(path_of(request.uri), exact=True)
        if mount is None:
            return 404, [], b""
        described = Described(mount, request.uri, self.server.tracks, self.server.stale_params)
        self.described[mount.path] = described
        self.last_mount = mount
        return 200, described.headers + [("Content-Type", "application/sdp")], described.sdp.encode()

    def setup_stream(self, request, session):
        mount = self.server.mount_at(path_of(request.uri)) or (session.mount if session else self.last_mount)
        if mount is None:
            return 404, [], b""
        if session and session.mount is not mount:
            return 459, [], b""
        described = self.described.get(mount.path) or Described(
            mount, origin_of(request.uri) + mount.path, self.server.tracks, self.server.stale_params)
        if request.uri not in described.setup_urls:
            emit(f"REFUSED {mount.path} {request.uri}")
            if mount.refuse == "drop":
                raise Refused()
            return mount.refuse, [], b""
        index = described.setup_urls.index(request.uri)
        transport = choose_transport(request.header("Transport") or "")
        if transport is None:
            return 461, [], b""
        stream = Stream(index, self.server.tracks.get(mount.media[index]), request.uri)
        if transport[0] == "udp":
            rtp, rtcp = udp_pair()
            host = self.client_address[0]
            stream.udp = (rtp, rtcp, (host, transport[1]), (host, transport[2]))
            reply = (f"RTP/AVP;unicast;client_port={transport[1]}-{transport[2]};"
                     f"server_port={rtp.getsockname()[1]}-{rtcp.getsockname()[1]}")
        else:
            channels = transport[1] or (2 * index, 2 * index + 1)
            if channels[1] > 255:
                return 461, [], b""
            stream.channels = channels
            reply = f"RTP/AVP/TCP;unicast;interleaved={channels[0]}-{channels[1]}"
        reply += f";ssrc={stream.ssrc:08X};mode=\"PLAY\""
        if session is None:
            session = self.server.new_session(self, mount)
            self.sessions.append(session)
        if not session.add_stream(stream):
            return 454, [], b""
        emit(f"SETUP {mount.path} {request.uri}")
        return 200, [("Transport", reply), ("Session", session.header())], b""

    def play(self, request, session):
        if session is None:
            return 454, [], b""
        emit(f"PLAY {session.mount.path}")
        headers = [("Session", session.header()), ("Range", "npt=0.000-"), ("RTP-Info", session.rtp_info())]
        return 200, headers, b"", session.play

    def teardown(self, request, session):
        if session is None:
            return 454, [], b""
        emit(f"TEARDOWN {session.mount.path}")
        session.end()
        return 200, [("Session", session.header())], b""


def choose_transport(header):
    """("udp", rtp port, rtcp port) or ("tcp", (rtp channel, rtcp channel) or None)
    for the first unicast UDP or TCP choice of a Transport header; None if none."""
    for choice in header.split(","):
        fields = [f.strip() for f in choice.split(";")]
        profile = fields[0].upper()
        params = dict(f.partition("=")[::2] for f in fields[1:])
        if "multicast" in fields:
            continue
        if profile in ("RTP/AVP", "RTP/AVP/UDP"):
            m = re.fullmatch(r"(\d+)(?:-(\d+))?", params.get("client_port", ""))
            if m:
                rtp = int(m.group(1))
                return ("udp", rtp, int(m.group(2)) if m.group(2) else rtp + 1)
        elif profile == "RTP/AVP/TCP":
            m = re.fullmatch(r"(\d+)-(\d+)", params.get("interleaved", ""))
            channels = (int(m.group(1)), int(m.group(2))) if m else None
            if channels and max(channels) > 255:
                continue  # a channel is one byte
            return ("tcp", channels)
    return None


class Responder(socketserver.ThreadingTCPServer):
    allow_reuse_address = True
    daemon_threads = True

    def __init__(self, port, mounts, sender_reports):
        self.mounts, self.sender_reports = mounts, sender_reports
        self.tracks, self.stale_params = {}, {}  # set once before serving, then read-only
        self.sessions_lock = threading.Lock()
        self.sessions = {}  # id: Session (under sessions_lock)
        super().__init__(("127.0.0.1", port), Connection)

    def mount_at(self, path, exact=False):
        best = None
        for m in self.mounts:
            if path in (m.path, m.path + "/") or (not exact and path.startswith(m.path + "/")):
                if best is None or len(m.path) > len(best.path):
                    best = m
        return best

    def new_session(self, connection, mount):
        session = Session(self, connection, mount)
        with self.sessions_lock:
            self.sessions[session.id] = session
        return session

    def session(self, session_id):
        with self.sessions_lock:
            return self.sessions.get(session_id)

    def forget(self, session):
        with self.sessions_lock:
            self.sessions.pop(session.id, None)

    def handle_error(self, request, client_address):
        report_failure("server")


def parse_args():
    parser = argparse.ArgumentParser(description="RTSP responder with the forms field cameras send, on 127.0.0.1")
    parser.add_argument("--port", type=int, default=0, help="0 picks a free port")
    parser.add_argument("--no-sender-reports", action="store_true", help="send no RTCP sender reports")
    return parser.parse_args()


def main():
    args = parse_args()
    # /many set up in full over UDP is 600 sockets per client.
    resource.setrlimit(resource.RLIMIT_NOFILE, (resource.getrlimit(resource.RLIMIT_NOFILE)[1],) * 2)
    Gst.init(None)
    mounts = MOUNTS
    if not Gst.ElementFactory.find("x265enc"):
        mounts = [m for m in MOUNTS if "h265" not in m.media]
        for m in MOUNTS:
            if "h265" in m.media:
                print(f"tavrel_rtsp_quirks: no x265enc, {m.path} left out", file=sys.stderr)
    try:
        # Listening before the encoding: a client of a restart waits rather than being refused.
        server = Responder(args.port, mounts, not args.no_sender_reports)
    except OSError as e:
        print(f"tavrel_rtsp_quirks: cannot listen on 127.0.0.1:{args.port}: {e.strerror}", file=sys.stderr)
        return 1
    try:
        server.tracks, server.stale_params = load_or_encode(mounts)
    except RuntimeError as e:
        print(f"tavrel_rtsp_quirks: {e}", file=sys.stderr)
        return 1
    stop = threading.Event()
    for signum in (signal.SIGTERM, signal.SIGINT):
        signal.signal(signum, lambda *_: stop.set())
    threading.Thread(target=server.serve_forever, name="accept", daemon=True).start()
    emit(f"READY {server.server_address[1]}")
    while not stop.wait(1):
        pass
    # Leave without waiting for connections and sessions: their threads are daemons.
    server.socket.close()
    sys.stdout.flush()
    os._exit(0)


if __name__ == "__main__":
    sys.exit(main())

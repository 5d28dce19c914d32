#!/usr/bin/python3
# Debian's own python3 on purpose: python3-gi (the GStreamer bindings) is installed
# for it only, and another python3 earlier on PATH (pyenv) would not find them.
"""RTSP test server for the RTSP tests, the benchmarks and the demo.

    tavrel_rtsp_server.py [--port N] [--size WxH] [--fps F] [--user U --password P] [--log-sends]
                          [--tls-cert FILE --tls-key FILE]

Serves on 127.0.0.1 (--port 0, the default, picks a free port) until SIGTERM or
SIGINT (exit status 0; 1 when the port is taken). A restart on the same port works
at once, also after SIGKILL. Defaults: 320x240 (even sides), 25 frames per second
(F may be 12.5 or 30000/1001), user "viewer", password "s3cret:@/x" (in a URL:
rtsp://viewer:s3cret%3A%40%2Fx@127.0.0.1:PORT/auth).

Mounts. Every client gets a pipeline of its own: its stream starts with frame 0, a
key frame. The pipeline runs from DESCRIBE on, so the frames made until PLAY leave
together at PLAY. The SDP control of stream N is "stream=N" (SETUP .../MOUNT/stream=N):

    mount            stream=0                 stream=1                  stream=2
    /h264_pcmu       H.264 (pt 96)            PCMU 8000 (pt 0)
    /mpeg4_pcma      MPEG-4 Part 2 (pt 96)    PCMA 8000 (pt 8)
    /jpeg_l16        JPEG (pt 26)             L16 16000 mono (pt 97)
    /h264_aac_pcmu   H.264 (pt 96)            AAC 16000 mono (pt 97)    PCMU 8000 (pt 0)
    /h264_2fps       H.264 at 2 fps (pt 96)
    /ends            H.264 (pt 96)            PCMU 8000 (pt 0)   ends after 3 s (RTCP BYE, both)
    /tcp_only        H.264 (pt 96)            PCMU 8000 (pt 0)   RTP over RTSP only; UDP gets 461
    /auth            H.264 (pt 96)            needs the login (Basic or Digest); else 401
    /h265            H.265 (pt 96)            only with x265enc (else left out, said on stderr)
    /h265_2fps       H.265 at 2 fps (pt 96)   likewise
    /h264            H.264 (pt 96)            video only
    /shared_h264     H.264 (pt 96), a key frame every 2 s; one pipeline shared by every
                     client, so a client that comes later joins in the middle of a GOP
    /shared_h265     likewise H.265 (only with x265enc)
    /shared_mpeg4    likewise MPEG-4 Part 2

With --tls-cert and --tls-key (PEM files) every connection is RTSP over TLS (rtsps://,
RTP interleaved inside it); the mounts are the same.

SIGUSR1 drops the connection of the client that connected last (its sessions end with
it), as a camera that restarts its RTSP service does; the other clients go on.

H.264: constrained baseline, no B-frames, a key frame every second (every 2 s on the
shared mounts), SPS/PPS in the
SDP's sprop-parameter-sets and in band before each key frame, an access unit
delimiter in a packet of its own before each frame. H.265: VPS/SPS/PPS in the SDP.
MPEG-4: the VOL only in the SDP's config=, never in band (each I-VOP starts with a
GOV header); one frame per packet group. Every video frame ends with a marker bit.
AAC: mpeg4-generic, AAC-hbr. Audio: a 1 kHz sine at a quarter of full scale, 20 ms
per packet. /ends sends 3*F video frames and 3 s of sound, then RTCP BYE for each.

The picture (W x H, T = 2*H/3 rounded down to even) after decoding to 24-bit BGR
(BT.601; JPEG full range):
  - rows 0..T-1, never changing: seven colour bars, bar i over columns
    [i*W/7, (i+1)*W/7), in (B, G, R): white (255,255,255), yellow (0,255,255),
    cyan (255,255,0), green (0,255,0), magenta (255,0,255), red (0,0,255),
    blue (255,0,0).
  - rows T..H-1: black (0,0,0) and one white (255,255,255) bar floor(W/7) columns
    wide whose left edge is at column (4*n) mod W in frame n (wrapping around the
    right edge). Consecutive pictures differ only there, and a picture tells its
    frame number mod W/4.
  4 pixels or more from any edge every channel is within 40 of these values
  (measured: at most 11, for each codec, with FFmpeg and with GStreamer decoding).

Lines on stdout, one event each, flushed at once:
  READY <port>               once, when it serves
  SETUP <mount> <control>    each SETUP request, e.g. "SETUP /h264_aac_pcmu stream=1"
  PLAY <mount>               each PLAY request, before its stream is released
  AUTH /auth ok|fail         each request on /auth whose credentials were checked
  SENT <mount> <n> <t_us>    with --log-sends: the last packet (marker bit) of video
                             frame n (0-based, counted per client from its PLAY) was
                             handed to the socket at t_us, CLOCK_MONOTONIC in
                             microseconds (time.monotonic_ns() reads it on Linux).
                             A client's n-th picture is frame n.
"""

import argparse
import ctypes
import os
import signal
import sys
import threading
import time
from fractions import Fraction

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstRtsp", "1.0")
gi.require_version("GstRtspServer", "1.0")
from gi.repository import Gio, GLib, Gst, GstRtsp, GstRtspServer  # noqa: E402

VIDEO = {  # codec: (encoder and payloader, RTP payload type)
    "h264": ("x264enc tune=zerolatency speed-preset=ultrafast bframes=0 key-int-max={key} threads=1"
             " ! rtph264pay name=pay{i} pt=96", 96),
    # max-ptime=0 ends a packet group with each frame; by default frames share packets.
    "mpeg4": ("avenc_mpeg4 name=mpeg4enc gop-size={key} max-bframes=0 bitrate=1000000"
              " ! rtpmp4vpay name=pay{i} pt=96 max-ptime=0", 96),
    # JPEG samples are full range; going through RGB makes them so (an I420 to I420
    # conversion keeps the studio range, and white would decode as 235).
    "jpeg": ("videoconvert ! video/x-raw,format=RGB"
             " ! videoconvert ! video/x-raw,format=I420,colorimetry=1:4:0:0"
             " ! jpegenc quality=85 ! rtpjpegpay name=pay{i} pt=26", 26),
    "h265": ("x265enc tune=zerolatency speed-preset=ultrafast key-int-max={key}"
             " ! rtph265pay name=pay{i} pt=96", 96),
}
AUDIO = {  # codec: (sample rate, sample format, encoder and payloader)
    "pcmu": (8000, "S16LE", "mulawenc ! rtppcmupay name=pay{i} pt=0"),
    "pcma": (8000, "S16LE", "alawenc ! rtppcmapay name=pay{i} pt=8"),
    "l16": (16000, "S16BE", "rtpL16pay name=pay{i} pt=97"),
    "aac": (16000, "S16LE", "voaacenc bitrate=32000 ! rtpmp4gpay name=pay{i} pt=97"),
}
MOUNTS = [  # path, codecs in stream order, options
    ("/h264_pcmu", ["h264", "pcmu"], {}),
    ("/mpeg4_pcma", ["mpeg4", "pcma"], {}),
    ("/jpeg_l16", ["jpeg", "l16"], {}),
    ("/h264_aac_pcmu", ["h264", "aac", "pcmu"], {}),
    ("/h264_2fps", ["h264"], {"fps": Fraction(2)}),
    ("/ends", ["h264", "pcmu"], {"seconds": 3}),
    ("/tcp_only", ["h264", "pcmu"], {"tcp_only": True}),
    ("/auth", ["h264"], {"auth": True}),
    ("/h265", ["h265"], {}),
    ("/h264", ["h264"], {}),
    ("/h265_2fps", ["h265"], {"fps": Fraction(2)}),
    ("/shared_h264", ["h264"], {"shared": True, "gop_seconds": 2}),
    ("/shared_h265", ["h265"], {"shared": True, "gop_seconds": 2}),
    ("/shared_mpeg4", ["mpeg4"], {"shared": True, "gop_seconds": 2}),
]
BAR_STEP = 4  # pixels the bottom bar moves per frame

_out_lock = threading.Lock()


def emit(line):
    # Streaming threads write too: one write per line under a lock keeps lines whole.
    with _out_lock:
        try:
            sys.stdout.write(line + "\n")
            sys.stdout.flush()
        except (BrokenPipeError, ValueError):
            pass


def launch_line(codecs, width, height, fps, seconds, gop_seconds=1):
    top = height * 2 // 3 // 2 * 2
    rate = f"{fps.numerator}/{fps.denominator}"
    # The video ends after the compositor (ended inputs make it add a frame); identity
    # lets eos-after - 1 buffers through.
    last = f" ! identity eos-after={round(seconds * fps) + 1}" if seconds else ""
    parts = []
    for i, codec in enumerate(codecs):
        if codec in VIDEO:
            chain = VIDEO[codec][0].format(i=i, key=max(1, round(fps * gop_seconds)))
            raw = f"video/x-raw,format=I420,width={width},framerate={rate}"
            # Frame 0 waits for both parts (start-time-selection=first); a live compositor
            # waits for a late part only its latency, so give it two frame times.
            wait = int(2 * Gst.SECOND / fps)
            parts.append(
                f"compositor name=mix start-time-selection=first latency={wait} background=black"
                f" sink_1::ypos={top}"
                f" ! {raw},height={height}{last} ! {chain} "
                f"videotestsrc is-live=true pattern=smpte100 ! {raw},height={top} ! mix.sink_0 "
                f"videotestsrc is-live=true pattern=bar horizontal-speed=-{BAR_STEP}"
                f" ! {raw},height={height - top} ! mix.sink_1")
        else:
            sample_rate, fmt, chain = AUDIO[codec]
            audio_frames = f"num-buffers={seconds * 50}" if seconds else ""
            parts.append(
                f"audiotestsrc is-live=true wave=sine freq=1000 volume=0.25"
                f" samplesperbuffer={sample_rate // 50} {audio_frames}"
                f" ! audio/x-raw,format={fmt},rate={sample_rate},channels=1"
                f" ! {chain.format(i=i)}")
    return "( " + " ".join(parts) + " )"


def mount_of(path):
    for mount, _, _ in MOUNTS:
        if path == mount or path.startswith(mount + "/"):
            return mount
    return path


def restore_timestamps(encoder):
    # avenc_mpeg4 emits buffers without valid timestamps (2^63 ns here); without
    # B-frames each output buffer is the oldest input frame not yet encoded. The
    # encoder shifts its output segment (by 1000 hours), so carry running times.
    pending = []

    def segment(pad):
        return pad.get_sticky_event(Gst.EventType.SEGMENT, 0).parse_segment()

    def on_input(pad, info):
        if info.type & Gst.PadProbeType.EVENT_FLUSH:
            pending.clear()  # the encoder drops what it holds
        else:
            buf = info.get_buffer()
            pending.append((segment(pad).to_running_time(Gst.Format.TIME, buf.pts), buf.duration))
        return Gst.PadProbeReturn.OK

    def on_output(pad, info):
        buf = info.get_buffer()
        if pending:
            running_time, buf.duration = pending.pop(0)
            buf.pts = buf.dts = segment(pad).position_from_running_time(Gst.Format.TIME, running_time)
        return Gst.PadProbeReturn.OK

    encoder.get_static_pad("sink").add_probe(Gst.PadProbeType.BUFFER | Gst.PadProbeType.EVENT_FLUSH, on_input)
    encoder.get_static_pad("src").add_probe(Gst.PadProbeType.BUFFER, on_output)


class Sends:
    """Counts the video frames one client's pipeline hands to its socket."""

    def __init__(self, mount, video_pt):
        self.mount, self.video_pt, self.n = mount, video_pt, 0

    def on_rtp(self, pad, info):
        if info.type & Gst.PadProbeType.BUFFER_LIST:
            blist = info.get_buffer_list()
            buffers = [blist.get(i) for i in range(blist.length())]
        else:
            buffers = [info.get_buffer()]
        for buf in buffers:
            head = buf.extract_dup(0, 2)
            if len(head) == 2 and head[1] == 0x80 | self.video_pt:
                emit(f"SENT {self.mount} {self.n} {time.monotonic_ns() // 1000}")
                self.n += 1
        return Gst.PadProbeReturn.OK


def keep_unsynced(sink, _pspec):
    if sink.props.sync:
        sink.props.sync = False


def unseekable(pad, info):
    # A camera cannot seek; a seekable media would flush and restart its sources
    # on a PLAY with a Range (FFmpeg sends npt=0.000-). A seeking query answered
    # untouched says "not seekable".
    if info.get_query().type == Gst.QueryType.SEEKING:
        return Gst.PadProbeReturn.HANDLED
    return Gst.PadProbeReturn.OK


def on_media_configure(factory, media, mount, video_pt, log_sends):
    element = media.get_element()
    for i in range(element.get_children_count()):
        payloader = element.get_by_name(f"pay{i}")
        if payloader:
            payloader.get_static_pad("src").add_probe(Gst.PadProbeType.QUERY_UPSTREAM, unseekable)
    encoder = element.get_by_name("mpeg4enc")
    if encoder:
        restore_timestamps(encoder)
    sends = Sends(mount, video_pt)

    def on_element_added(pipeline, element):
        # The server adds its sinks at SETUP, only for the transport asked for.
        if element.get_factory().get_name() in ("multiudpsink", "appsink"):
            # Out as soon as encoded, as a camera does, rather than held to the clock
            # for the pipeline's latency (2 s at 2 fps). The server turns sync back on
            # for RTP over RTSP at PLAY ("rate control"), hence the notify.
            element.props.sync = False
            element.connect("notify::sync", keep_unsynced)
            if log_sends:
                element.get_static_pad("sink").add_probe(
                    Gst.PadProbeType.BUFFER | Gst.PadProbeType.BUFFER_LIST, sends.on_rtp)

    element.get_parent().connect("element-added", on_element_added)


class Auth(GstRtspServer.RTSPAuth):
    def do_authenticate(self, ctx):
        ok = GstRtspServer.RTSPAuth.do_authenticate(self, ctx)
        path = ctx.uri.abspath if ctx.uri else ""
        header = ctx.request.get_header(GstRtsp.RTSPHeaderField.AUTHORIZATION, 0)
        has_credentials = header[0] == GstRtsp.RTSPResult.OK
        if mount_of(path) == "/auth" and has_credentials:
            role = ctx.token.get_string("media.factory.role") if ctx.token else None
            emit(f"AUTH /auth {'ok' if role == 'viewer' else 'fail'}")
        return ok


def offer_basic_and_digest(auth):
    # The bindings take one method where the C call takes a set (Basic | Digest).
    pointer = ctypes.pythonapi.PyCapsule_GetPointer
    pointer.restype, pointer.argtypes = ctypes.c_void_p, [ctypes.py_object, ctypes.c_char_p]
    lib = ctypes.CDLL("libgstrtspserver-1.0.so.0")
    lib.gst_rtsp_auth_set_supported_methods.argtypes = [ctypes.c_void_p, ctypes.c_int]
    lib.gst_rtsp_auth_set_supported_methods(pointer(auth.__gpointer__, None),
                                            GstRtsp.RTSPAuthMethod.BASIC | GstRtsp.RTSPAuthMethod.DIGEST)


def make_auth(user, password):
    auth = Auth()
    viewer = GstRtspServer.RTSPToken()
    viewer.set_string("media.factory.role", "viewer")
    anonymous = GstRtspServer.RTSPToken()
    anonymous.set_string("media.factory.role", "anonymous")
    auth.add_basic(GstRtspServer.RTSPAuth.make_basic(user, password), viewer)
    auth.add_digest(user, password, viewer)
    auth.set_default_token(anonymous)
    offer_basic_and_digest(auth)
    return auth


def permissions(needs_login):
    perms = GstRtspServer.RTSPPermissions.new()
    perms.add_permission_for_role("viewer", "media.factory.access", True)
    perms.add_permission_for_role("viewer", "media.factory.construct", True)
    # Anonymous may look the mount up but not build it: that answers 401, not 404.
    perms.add_permission_for_role("anonymous", "media.factory.access", True)
    perms.add_permission_for_role("anonymous", "media.factory.construct", not needs_login)
    return perms


def drop_streams_not_set_up(sessmedia):
    # At PLAY the server releases every stream, also one the client did not set up
    # (the declined AAC stream); its packets would meet an unlinked pad and fail the
    # whole media with "not-linked". Dropped behind the release, they cannot.
    media = sessmedia.get_media()
    for i in range(media.n_streams()):
        if sessmedia.get_transport(i) is None:
            rtpbin = media.get_stream(i).get_srcpad().get_peer().get_parent_element()
            rtpbin.get_static_pad(f"send_rtp_src_{i}").add_probe(
                Gst.PadProbeType.BUFFER | Gst.PadProbeType.BUFFER_LIST, lambda *_: Gst.PadProbeReturn.DROP)


_clients = []  # connected clients, oldest first


def drop_newest_client():
    while _clients:
        client = _clients.pop()
        if client.get_connection() is not None:
            client.close()
            break
    return GLib.SOURCE_CONTINUE


def on_client_connected(server, client):
    _clients.append(client)
    client.connect("closed", lambda c: _clients.remove(c) if c in _clients else None)

    def on_setup(client, ctx):
        path = ctx.uri.abspath
        mount = mount_of(path)
        emit(f"SETUP {mount} {path[len(mount):].lstrip('/') or path}")
        return GstRtsp.RTSPStatusCode.OK

    def on_play(client, ctx):
        emit(f"PLAY {mount_of(ctx.uri.abspath)}")
        drop_streams_not_set_up(ctx.sessmedia)
        return GstRtsp.RTSPStatusCode.OK

    client.connect("pre-setup-request", on_setup)
    client.connect("pre-play-request", on_play)


def parse_args():
    parser = argparse.ArgumentParser(description="RTSP test server on 127.0.0.1")
    parser.add_argument("--port", type=int, default=0, help="0 picks a free port")
    parser.add_argument("--size", default="320x240", help="WxH, both even")
    parser.add_argument("--fps", type=Fraction, default=Fraction(25), help="e.g. 25, 12.5 or 30000/1001")
    parser.add_argument("--user", default="viewer")
    parser.add_argument("--password", default="s3cret:@/x")
    parser.add_argument("--log-sends", action="store_true", help="print SENT lines")
    parser.add_argument("--tls-cert", help="PEM certificate: serve RTSP over TLS (with --tls-key)")
    parser.add_argument("--tls-key", help="PEM private key of --tls-cert")
    args = parser.parse_args()
    try:
        args.width, args.height = (int(v) for v in args.size.lower().split("x"))
    except ValueError:
        parser.error("--size must be WxH")
    if bool(args.tls_cert) != bool(args.tls_key):
        parser.error("--tls-cert and --tls-key go together")
    if args.width < 16 or args.height < 16 or args.width % 2 or args.height % 2 or args.fps <= 0:
        parser.error("--size needs even sides of at least 16, --fps a positive rate")
    return args


def main():
    args = parse_args()
    Gst.init(None)
    server = GstRtspServer.RTSPServer()
    server.set_address("127.0.0.1")
    server.set_service(str(args.port))
    auth = make_auth(args.user, args.password)
    if args.tls_cert:
        try:
            auth.set_tls_certificate(Gio.TlsCertificate.new_from_files(args.tls_cert, args.tls_key))
        except GLib.Error as error:
            print(f"tavrel_rtsp_server: {error.message}", file=sys.stderr)
            return 1
    server.set_auth(auth)
    server.connect("client-connected", on_client_connected)
    mounts = server.get_mount_points()
    for path, codecs, opts in MOUNTS:
        if "h265" in codecs and not Gst.ElementFactory.find("x265enc"):
            print(f"tavrel_rtsp_server: no x265enc, {path} left out", file=sys.stderr)
            continue
        factory = GstRtspServer.RTSPMediaFactory()
        factory.set_launch(launch_line(codecs, args.width, args.height, opts.get("fps", args.fps),
                                       opts.get("seconds", 0), opts.get("gop_seconds", 1)))
        factory.set_shared(opts.get("shared", False))
        factory.set_permissions(permissions(opts.get("auth", False)))
        if opts.get("tcp_only"):
            factory.set_protocols(GstRtsp.RTSPLowerTrans.TCP)
        video_pt = next(VIDEO[c][1] for c in codecs if c in VIDEO)
        factory.connect("media-configure", on_media_configure, path, video_pt, args.log_sends)
        mounts.add_factory(path, factory)

    if server.attach(None) == 0:
        print(f"tavrel_rtsp_server: cannot listen on 127.0.0.1:{args.port}", file=sys.stderr)
        return 1
    loop = GLib.MainLoop()
    for signum in (signal.SIGTERM, signal.SIGINT):
        GLib.unix_signal_add(GLib.PRIORITY_HIGH, signum, loop.quit)
    GLib.unix_signal_add(GLib.PRIORITY_HIGH, signal.SIGUSR1, drop_newest_client)
    emit(f"READY {server.get_bound_port()}")
    loop.run()
    # Close the connections, then leave without waiting for streaming threads.
    server.client_filter(lambda server, client: GstRtspServer.RTSPFilterResult.REMOVE)
    sys.stdout.flush()
    os._exit(0)


if __name__ == "__main__":
    sys.exit(main())

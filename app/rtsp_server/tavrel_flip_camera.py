#!/usr/bin/python3
# Debian's own python3 on purpose: python3-gi is installed for it only.
"""A camera for measuring latency to the screen: its whole picture flips between
black and white, and it says when the first packet of each flipped frame leaves.

    tavrel_flip_camera.py [--port N] [--size WxH] [--fps F] [--min-ms A] [--max-ms B] [--seed S]

Serves rtsp://127.0.0.1:PORT/flip (H.264, pt 96, video only) until SIGTERM or SIGINT;
--port 0 (the default) picks a free port. Every client gets a pipeline of its own.
Defaults: 1280x720, 25 frames per second, a flip every 500-700 ms.

The frames come at a steady rate from a live test source; the flips are timed by the
wall clock at random intervals between A and B ms, so they do not lock to the frame
clock. H.264: x264 zerolatency, ultrafast, no B-frames, a key frame every second,
SPS/PPS in band before each key frame; every frame leaves as soon as it is encoded
(the sinks do not sync to the clock).

Which frame shows a new colour is read from the frame itself at the encoder's input
(its luma), not assumed from when the source was told to change. Its RTP timestamp is
taken at the payloader, and the first packet carrying that timestamp is logged when it
reaches the network sink's input pad: the sink sends each packet in that same call with
nothing in between (no clock wait, no queue), so that is the moment of sending.

Lines on stdout, one event each, flushed at once:
  READY <port>                  once, when it serves
  PLAY <client>                 a client (numbered from 1, one pipeline each) plays
  FLIP <client> white|black <t_us>
                                the first RTP packet of the first frame of that colour
                                left for that client at t_us, CLOCK_MONOTONIC in
                                microseconds (time.monotonic_ns() reads it on Linux)
"""

import argparse
import os
import random
import signal
import sys
import threading
import time
from fractions import Fraction

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstRtspServer", "1.0")
from gi.repository import GLib, Gst, GstRtspServer  # noqa: E402

_out_lock = threading.Lock()


def emit(line):
    with _out_lock:
        try:
            sys.stdout.write(line + "\n")
            sys.stdout.flush()
        except (BrokenPipeError, ValueError):
            pass


def launch_line(width, height, fps):
    rate = f"{fps.numerator}/{fps.denominator}"
    key = max(1, round(fps))
    return (f"( videotestsrc name=src is-live=true pattern=black"
            f" ! video/x-raw,format=I420,width={width},height={height},framerate={rate}"
            f" ! x264enc name=enc tune=zerolatency speed-preset=ultrafast bframes=0 key-int-max={key} threads=1"
            f" ! rtph264pay name=pay0 pt=96 config-interval=-1 )")


def rtp_timestamp(buf):
    head = buf.extract_dup(4, 4)
    return int.from_bytes(head, "big") if len(head) == 4 else None


def running_time(pad, buf):
    # The encoder shifts its output segment (by 1000 hours): compare running times.
    segment = pad.get_sticky_event(Gst.EventType.SEGMENT, 0).parse_segment()
    return segment.to_running_time(Gst.Format.TIME, buf.pts)


def buffers_of(info):
    if info.type & Gst.PadProbeType.BUFFER_LIST:
        blist = info.get_buffer_list()
        return [blist.get(i) for i in range(blist.length())]
    return [info.get_buffer()]


class Flips:
    """One client's pipeline: flips its source, follows each flipped frame to the socket."""

    def __init__(self, client, source, rng, min_ms, max_ms, fps):
        self.client, self.source, self.rng = client, source, rng
        self.frame_ns = int(Gst.SECOND / fps)
        self.min_ms, self.max_ms = min_ms, max_ms
        self.white = False
        self.shown = None  # colour of the last frame seen at the encoder
        self.by_time = {}  # running time of a flipped frame -> colour
        self.by_rtp = {}  # RTP timestamp of a flipped frame -> colour
        self.timer = GLib.timeout_add(self.next_interval(), self.flip)

    def next_interval(self):
        return self.rng.randint(self.min_ms, self.max_ms)

    def flip(self):
        self.white = not self.white
        self.source.set_property("pattern", "white" if self.white else "black")
        self.timer = GLib.timeout_add(self.next_interval(), self.flip)
        return GLib.SOURCE_REMOVE

    def stop(self):
        if self.timer:
            GLib.source_remove(self.timer)
            self.timer = 0

    def drop_late(self, pad, info):
        # Frames made while the server held the stream (DESCRIBE to PLAY) would leave
        # in one burst at PLAY, stale; a camera sends only what it sees from PLAY on.
        clock = self.source.get_clock()
        if clock is not None:
            now = clock.get_time() - self.source.get_base_time()
            if now - running_time(pad, info.get_buffer()) > self.frame_ns:
                return Gst.PadProbeReturn.DROP
        return Gst.PadProbeReturn.OK

    def on_encoder_input(self, pad, info):
        buf = info.get_buffer()
        ok, mapped = buf.map(Gst.MapFlags.READ)
        if ok:
            white = mapped.data[0] > 128  # the top-left luma; the picture is one colour
            buf.unmap(mapped)
            if self.shown is not None and white != self.shown:
                self.by_time[running_time(pad, buf)] = "white" if white else "black"
            self.shown = white
        return Gst.PadProbeReturn.OK

    def on_payloaded(self, pad, info):
        for buf in buffers_of(info):
            colour = self.by_time.pop(running_time(pad, buf), None)
            if colour:
                self.by_rtp[rtp_timestamp(buf)] = colour
        return Gst.PadProbeReturn.OK

    def on_send(self, pad, info):
        for buf in buffers_of(info):
            colour = self.by_rtp.pop(rtp_timestamp(buf), None) if self.by_rtp else None
            if colour:
                emit(f"FLIP {self.client} {colour} {time.monotonic_ns() // 1000}")
        return Gst.PadProbeReturn.OK


def keep_unsynced(sink, _pspec):
    if sink.props.sync:
        sink.props.sync = False


def unseekable(pad, info):
    # FFmpeg's PLAY carries a Range; a seekable media would flush and restart.
    if info.get_query().type == Gst.QueryType.SEEKING:
        return Gst.PadProbeReturn.HANDLED
    return Gst.PadProbeReturn.OK


class Camera:
    def __init__(self, args):
        self.args = args
        self.rng = random.Random(args.seed)
        self.clients = 0

    def on_media_configure(self, factory, media):
        self.clients += 1
        element = media.get_element()
        source = element.get_by_name("src")
        flips = Flips(self.clients, source, self.rng, self.args.min_ms, self.args.max_ms, self.args.fps)
        source.get_static_pad("src").add_probe(Gst.PadProbeType.BUFFER, flips.drop_late)
        element.get_by_name("enc").get_static_pad("sink").add_probe(Gst.PadProbeType.BUFFER, flips.on_encoder_input)
        pay = element.get_by_name("pay0").get_static_pad("src")
        pay.add_probe(Gst.PadProbeType.BUFFER | Gst.PadProbeType.BUFFER_LIST, flips.on_payloaded)
        pay.add_probe(Gst.PadProbeType.QUERY_UPSTREAM, unseekable)
        media.connect("unprepared", lambda _media: flips.stop())
        media.connect("new-state", lambda _media, state: state == Gst.State.PLAYING and
                      emit(f"PLAY {flips.client}"))

        def on_element_added(_pipeline, sink):
            # The server adds its sinks at SETUP, for the transport asked for.
            if sink.get_factory().get_name() in ("multiudpsink", "appsink"):
                sink.props.sync = False
                sink.connect("notify::sync", keep_unsynced)
                sink.get_static_pad("sink").add_probe(
                    Gst.PadProbeType.BUFFER | Gst.PadProbeType.BUFFER_LIST, flips.on_send)

        element.get_parent().connect("element-added", on_element_added)


def parse_args():
    parser = argparse.ArgumentParser(description="flipping RTSP camera on 127.0.0.1")
    parser.add_argument("--port", type=int, default=0, help="0 picks a free port")
    parser.add_argument("--size", default="1280x720", help="WxH, both even")
    parser.add_argument("--fps", type=Fraction, default=Fraction(25))
    parser.add_argument("--min-ms", type=int, default=500, help="shortest time between flips")
    parser.add_argument("--max-ms", type=int, default=700, help="longest time between flips")
    parser.add_argument("--seed", type=int, default=None)
    args = parser.parse_args()
    try:
        args.width, args.height = (int(v) for v in args.size.lower().split("x"))
    except ValueError:
        parser.error("--size must be WxH")
    if args.width < 16 or args.height < 16 or args.width % 2 or args.height % 2 or args.fps <= 0:
        parser.error("--size needs even sides of at least 16, --fps a positive rate")
    if not 0 < args.min_ms <= args.max_ms:
        parser.error("need 0 < --min-ms <= --max-ms")
    return args


def main():
    args = parse_args()
    Gst.init(None)
    camera = Camera(args)
    server = GstRtspServer.RTSPServer()
    server.set_address("127.0.0.1")
    server.set_service(str(args.port))
    factory = GstRtspServer.RTSPMediaFactory()
    factory.set_launch(launch_line(args.width, args.height, args.fps))
    factory.connect("media-configure", camera.on_media_configure)
    server.get_mount_points().add_factory("/flip", factory)
    if server.attach(None) == 0:
        print(f"tavrel_flip_camera: cannot listen on 127.0.0.1:{args.port}", file=sys.stderr)
        return 1
    loop = GLib.MainLoop()
    for signum in (signal.SIGTERM, signal.SIGINT):
        GLib.unix_signal_add(GLib.PRIORITY_HIGH, signum, loop.quit)
    emit(f"READY {server.get_bound_port()}")
    loop.run()
    server.client_filter(lambda server, client: GstRtspServer.RTSPFilterResult.REMOVE)
    sys.stdout.flush()
    os._exit(0)  # without waiting for streaming threads


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/python3
# Debian's own python3 on purpose: python3-gi (the GStreamer bindings) is installed
# for it only, and another python3 earlier on PATH (pyenv) would not find them.
"""RTSP server of pre-encoded H.264 files, looped without re-encoding: cameras
that cost next to nothing, for load tests and benchmarks.

    tavrel_rtsp_file_server.py [--port N] [--fps F] FILE [FILE...]

Each FILE (an H.264 elementary stream, or any container GStreamer parses) is read
once at start and served at the mount "/" + its name without extension
(movie.h264 -> /movie). Its first picture must be a key frame. Every client gets
its own stream, video only, RTP payload type 96, starting with the file's first
picture; at the end the file starts again at once, and the presentation (and RTP)
timestamps go on increasing, one frame interval per picture (1/F s; default 25
frames per second), whatever the file says. Pictures leave paced at that rate.
SPS and PPS come in the SDP and in band before every key frame.

Serves on 127.0.0.1 (--port 0, the default, picks a free port) until SIGTERM or
SIGINT (exit status 0; 1 when a file cannot be read or the port is taken).

Lines on stdout, one event each, flushed at once:
  FILE <mount> <pictures> <width>x<height>   for each file, once it is read
  READY <port>                                once, when it serves
  LOOP <mount> <n>                            a client's stream queues the file's
                                              first picture again for the n-th time
                                              (1, 2 ...), up to a second before it leaves
"""

import argparse
import os
import signal
import sys
import threading
from fractions import Fraction

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstApp", "1.0")
gi.require_version("GstRtspServer", "1.0")
from gi.repository import GLib, Gst, GstApp, GstRtspServer  # noqa: E402,F401

_out_lock = threading.Lock()


def emit(line):
    # Streaming threads write too: one write per line under a lock keeps lines whole.
    with _out_lock:
        try:
            sys.stdout.write(line + "\n")
            sys.stdout.flush()
        except (BrokenPipeError, ValueError):
            pass


class Pictures:
    """One file's access units in memory, in decoding order."""

    def __init__(self, path):
        # config-interval=-1 puts SPS and PPS before every key frame, so a stream
        # that starts again at the top is whole without the SDP.
        pipeline = Gst.parse_launch(
            "filesrc name=src ! parsebin ! h264parse config-interval=-1"
            " ! video/x-h264,stream-format=byte-stream,alignment=au ! appsink name=out sync=false")
        pipeline.get_by_name("src").props.location = path
        sink = pipeline.get_by_name("out")
        pipeline.set_state(Gst.State.PLAYING)
        bus = pipeline.get_bus()
        self.buffers, caps = [], None
        try:
            while not sink.is_eos():
                # An error upstream never reaches the sink: the bus says it.
                message = bus.pop_filtered(Gst.MessageType.ERROR)
                if message is not None:
                    raise ValueError(message.parse_error()[0].message)
                sample = sink.try_pull_sample(Gst.SECOND // 10)
                if sample is not None:
                    caps = caps or sample.get_caps()
                    self.buffers.append(sample.get_buffer())
        finally:
            pipeline.set_state(Gst.State.NULL)
        if not self.buffers:
            raise ValueError("no H.264 pictures")
        if self.buffers[0].has_flags(Gst.BufferFlags.DELTA_UNIT):
            raise ValueError("the first picture is not a key frame")
        structure = caps.get_structure(0)
        self.width = structure.get_value("width")
        self.height = structure.get_value("height")


class Feeder:
    """One client's stream: the file's pictures again and again, timestamped on."""

    def __init__(self, mount, pictures, fps):
        self.mount, self.pictures = mount, pictures
        self.interval = Gst.util_uint64_scale(Gst.SECOND, fps.denominator, fps.numerator)
        self.n = 0
        # A second's worth at a time: Python runs once a second, not once a picture;
        # the sinks still let each picture go at its time.
        self.batch = max(1, round(fps))

    def on_need_data(self, src, _length):
        count = len(self.pictures.buffers)
        for _ in range(self.batch):
            if self.n and self.n % count == 0:
                emit(f"LOOP {self.mount} {self.n // count}")
            # A copy shares the memory of the stored picture; only its timestamps are its own.
            buf = self.pictures.buffers[self.n % count].copy()
            buf.pts = buf.dts = self.n * self.interval
            buf.duration = self.interval
            self.n += 1
            src.push_buffer(buf)


def unseekable(pad, info):
    # A camera cannot seek: a seeking query answered untouched says "not seekable",
    # so a PLAY with a Range (FFmpeg sends npt=0.000-) does not restart the stream.
    if info.get_query().type == Gst.QueryType.SEEKING:
        return Gst.PadProbeReturn.HANDLED
    return Gst.PadProbeReturn.OK


def on_media_configure(factory, media, mount, pictures, fps):
    element = media.get_element()
    src = element.get_by_name("src")
    src.set_property("caps", Gst.Caps.from_string(
        "video/x-h264,stream-format=byte-stream,alignment=au"
        f",width={pictures.width},height={pictures.height},framerate={fps.numerator}/{fps.denominator}"))
    src.set_property("format", Gst.Format.TIME)
    src.set_property("max-bytes", 0)  # a batch of 1080p pictures may exceed the default
    feeder = Feeder(mount, pictures, fps)
    src.connect("need-data", feeder.on_need_data)
    element.get_by_name("pay0").get_static_pad("src").add_probe(Gst.PadProbeType.QUERY_UPSTREAM, unseekable)
    media._feeder = feeder  # lives as long as the media


def parse_args():
    parser = argparse.ArgumentParser(description="RTSP server of looped H.264 files on 127.0.0.1")
    parser.add_argument("--port", type=int, default=0, help="0 picks a free port")
    parser.add_argument("--fps", type=Fraction, default=Fraction(25), help="e.g. 25, 12.5 or 30000/1001")
    parser.add_argument("files", nargs="+", metavar="FILE")
    args = parser.parse_args()
    if args.fps <= 0:
        parser.error("--fps needs a positive rate")
    return args


def main():
    args = parse_args()
    Gst.init(None)
    server = GstRtspServer.RTSPServer()
    server.set_address("127.0.0.1")
    server.set_service(str(args.port))
    mounts = server.get_mount_points()
    for path in args.files:
        mount = "/" + os.path.splitext(os.path.basename(path))[0]
        try:
            pictures = Pictures(path)
        except (ValueError, GLib.Error) as error:
            print(f"tavrel_rtsp_file_server: {path}: {error}", file=sys.stderr)
            return 1
        emit(f"FILE {mount} {len(pictures.buffers)} {pictures.width}x{pictures.height}")
        factory = GstRtspServer.RTSPMediaFactory()
        factory.set_launch("( appsrc name=src ! rtph264pay name=pay0 pt=96 )")
        factory.connect("media-configure", on_media_configure, mount, pictures, args.fps)
        mounts.add_factory(mount, factory)

    if server.attach(None) == 0:
        print(f"tavrel_rtsp_file_server: cannot listen on 127.0.0.1:{args.port}", file=sys.stderr)
        return 1
    loop = GLib.MainLoop()
    for signum in (signal.SIGTERM, signal.SIGINT):
        GLib.unix_signal_add(GLib.PRIORITY_HIGH, signum, loop.quit)
    emit(f"READY {server.get_bound_port()}")
    loop.run()
    # Close the connections, then leave without waiting for streaming threads.
    server.client_filter(lambda server, client: GstRtspServer.RTSPFilterResult.REMOVE)
    sys.stdout.flush()
    os._exit(0)


if __name__ == "__main__":
    sys.exit(main())

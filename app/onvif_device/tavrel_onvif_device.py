#!/usr/bin/python3
"""ONVIF test device for the ONVIF tests, the benchmark and the demo.

    tavrel_onvif_device.py [--port N] [--discovery-port N] [--main URL] [--sub URL]
                           [--user U --password P] [--clock-offset SECONDS]
                           [--media2-only] [--http-digest] [--soap-off]
                           [--answer-twice] [--garbage-first]
                           [--name NAME] [--hardware HW] [--location LOC] [--uuid UUID]
                           [--tls-cert PEM --tls-key PEM]

A camera's ONVIF side on 127.0.0.1 only, until SIGTERM or SIGINT. Nothing it sends
leaves the machine: the SOAP server listens on 127.0.0.1, the discovery socket joins
the group 239.255.255.250 on 127.0.0.1 only, and probes from any other address are
ignored. --port 0 and --discovery-port 0 (the defaults) pick free ports.

Discovery: answers WS-Discovery Probe messages (SOAP over UDP) sent to the group on
the discovery port, or straight to 127.0.0.1 on it, with one ProbeMatches whose
endpoint reference is urn:uuid:UUID, whose XAddrs is the device service URL and
whose scopes carry the name, hardware, location and profiles. A Probe whose Types
name neither NetworkVideoTransmitter nor Device gets no answer.
  --answer-twice    each answer goes out twice (as many cameras send it)
  --garbage-first   before each answer: a datagram that is not XML, a cut-off
                    ProbeMatches and a well-formed SOAP message that is no answer

SOAP (HTTP/1.1 POST, SOAP 1.2), shaped like real cameras' answers (the prefixes
SOAP-ENV, tds, trt, tr2, tt, ter and a dozen namespace declarations):
  /onvif/device_service   GetSystemDateAndTime (no login), GetServices,
                          GetCapabilities, GetDeviceInformation
  /onvif/media_service    Media ver10: GetProfiles, GetStreamUri
  /onvif/media2_service   Media2 ver20: GetProfiles, GetStreamUri
Two profiles: token "Profile_1" named "MainStream" (stream URL --main) and token
"Profile_2" named "SubStream" (--sub).

Login: the media calls need a WS-Security UsernameToken with PasswordDigest
(base64 of SHA-1 of nonce, created and password) whose Created lies within
300 s of the device's clock and whose nonce was not used before; any call that
carries a token has it checked. A refused token gets HTTP 400 with the SOAP fault
ter:NotAuthorized. Defaults: user "viewer", password "s3cret:@/x" (those of the
RTSP test server's /auth mount).
  --clock-offset S  the device's clock runs S seconds ahead (negative: behind)
  --media2-only     no Media ver10: GetServices lists only Media2, GetCapabilities
                    has no Media part, the ver10 path answers ActionNotSupported
  --http-digest     every call but GetSystemDateAndTime also needs HTTP Digest
                    (MD5, qop=auth): 401 with a challenge first
  --soap-off        discovery works, but every POST gets "404 Not Found" with an
                    HTML page (a camera with ONVIF switched off)
  --tls-cert, --tls-key  SOAP over HTTPS with this certificate and key; every
                    service address the device hands out is then https://

Standard input, one command a line:
  main URL | sub URL    hand out another stream URL from now on

Lines on stdout, one event each, flushed at once:
  READY <http-port> <discovery-port>
  PROBE <from-port>                   each probe answered
  CALL <operation> ok|unauthorized|challenged|unsupported|off
                                      each SOAP call and what it got
"""

import argparse
import base64
import datetime
import hashlib
import http.server
import os
import secrets
import signal
import socket
import ssl
import socketserver
import struct
import sys
import threading
import uuid
import xml.etree.ElementTree as ET

GROUP = "239.255.255.250"
SOAP12 = "http://www.w3.org/2003/05/soap-envelope"
WSSE = "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd"
WSU = "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd"
DEVICE = "http://www.onvif.org/ver10/device/wsdl"
MEDIA = "http://www.onvif.org/ver10/media/wsdl"
MEDIA2 = "http://www.onvif.org/ver20/media/wsdl"
DISCOVERY = "http://schemas.xmlsoap.org/ws/2005/04/discovery"
ADDRESSING = "http://schemas.xmlsoap.org/ws/2004/08/addressing"
TIME_WINDOW_S = 300

# What real cameras declare on every answer, needed or not.
NAMESPACES = (
    'xmlns:SOAP-ENV="http://www.w3.org/2003/05/soap-envelope" '
    'xmlns:SOAP-ENC="http://www.w3.org/2003/05/soap-encoding" '
    'xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" '
    'xmlns:xsd="http://www.w3.org/2001/XMLSchema" '
    'xmlns:wsa5="http://www.w3.org/2005/08/addressing" '
    'xmlns:c14n="http://www.w3.org/2001/10/xml-exc-c14n#" '
    'xmlns:wsu="http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd" '
    'xmlns:ds="http://www.w3.org/2000/09/xmldsig#" '
    'xmlns:wsse="http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd" '
    'xmlns:tt="http://www.onvif.org/ver10/schema" '
    'xmlns:tds="http://www.onvif.org/ver10/device/wsdl" '
    'xmlns:trt="http://www.onvif.org/ver10/media/wsdl" '
    'xmlns:tr2="http://www.onvif.org/ver20/media/wsdl" '
    'xmlns:tev="http://www.onvif.org/ver10/events/wsdl" '
    'xmlns:ter="http://www.onvif.org/ver10/error"'
)

_out_lock = threading.Lock()


def emit(line):
    with _out_lock:
        try:
            sys.stdout.write(line + "\n")
            sys.stdout.flush()
        except (BrokenPipeError, ValueError):
            pass


def esc(text):
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;").replace('"', "&quot;")


def envelope(body, header=""):
    return (f'<?xml version="1.0" encoding="UTF-8"?>\n<SOAP-ENV:Envelope {NAMESPACES}>'
            f"{f'<SOAP-ENV:Header>{header}</SOAP-ENV:Header>' if header else ''}"
            f"<SOAP-ENV:Body>{body}</SOAP-ENV:Body></SOAP-ENV:Envelope>")


def fault(subcode, reason):
    return envelope(
        "<SOAP-ENV:Fault><SOAP-ENV:Code><SOAP-ENV:Value>SOAP-ENV:Sender</SOAP-ENV:Value>"
        f"<SOAP-ENV:Subcode><SOAP-ENV:Value>{subcode}</SOAP-ENV:Value></SOAP-ENV:Subcode></SOAP-ENV:Code>"
        f'<SOAP-ENV:Reason><SOAP-ENV:Text xml:lang="en">{esc(reason)}</SOAP-ENV:Text></SOAP-ENV:Reason>'
        "</SOAP-ENV:Fault>")


def local(tag):
    return tag.rsplit("}", 1)[-1]


def namespace(tag):
    return tag[1:].split("}", 1)[0] if tag.startswith("{") else ""


class Device:
    def __init__(self, args):
        self.args = args
        self.lock = threading.Lock()
        self.streams = {"Profile_1": args.main, "Profile_2": args.sub}  # guarded by lock
        self.nonces = set()  # guarded by lock
        self.digest_nonces = set()  # guarded by lock
        self.http_port = 0

    def now(self):
        return datetime.datetime.now(datetime.timezone.utc) + datetime.timedelta(seconds=self.args.clock_offset)

    def url(self, path):
        scheme = "https" if self.args.tls_cert else "http"
        return f"{scheme}://127.0.0.1:{self.http_port}{path}"

    # ---- login ---------------------------------------------------------

    def check_token(self, root):
        """None without a token, else whether it is right."""
        token = root.find(f"{{{SOAP12}}}Header/{{{WSSE}}}Security/{{{WSSE}}}UsernameToken")
        if token is None:
            return None
        user = token.findtext(f"{{{WSSE}}}Username") or ""
        password = token.find(f"{{{WSSE}}}Password")
        nonce = token.findtext(f"{{{WSSE}}}Nonce") or ""
        created = token.findtext(f"{{{WSU}}}Created") or ""
        if password is None or not (password.get("Type") or "").endswith("#PasswordDigest"):
            return False
        try:
            raw_nonce = base64.b64decode(nonce, validate=True)
            when = datetime.datetime.fromisoformat(created.replace("Z", "+00:00"))
        except ValueError:
            return False
        if when.tzinfo is None or abs((when - self.now()).total_seconds()) > TIME_WINDOW_S:
            return False
        expected = base64.b64encode(
            hashlib.sha1(raw_nonce + created.encode() + self.args.password.encode()).digest()).decode()
        if user != self.args.user or (password.text or "").strip() != expected:
            return False
        with self.lock:
            if nonce in self.nonces:
                return False
            self.nonces.add(nonce)
        return True

    def digest_challenge(self):
        nonce = secrets.token_hex(16)
        with self.lock:
            self.digest_nonces.add(nonce)
        return f'Digest realm="tavrel-onvif", qop="auth", nonce="{nonce}", algorithm=MD5'

    def check_digest(self, header, method, uri):
        if not header or not header.startswith("Digest "):
            return False
        params = {}
        for part in header[7:].split(","):
            name, _, value = part.strip().partition("=")
            params[name.lower()] = value.strip('"')
        with self.lock:
            if params.get("nonce") not in self.digest_nonces:
                return False
        h = lambda text: hashlib.md5(text.encode()).hexdigest()  # noqa: E731
        ha1 = h(f"{self.args.user}:tavrel-onvif:{self.args.password}")
        ha2 = h(f"{method}:{params.get('uri', '')}")
        expected = h(f"{ha1}:{params.get('nonce')}:{params.get('nc')}:{params.get('cnonce')}:auth:{ha2}")
        return params.get("username") == self.args.user and params.get("uri") == uri and \
            params.get("response") == expected

    # ---- answers -------------------------------------------------------

    def date_and_time(self):
        t = self.now()
        part = (f"<tt:Time><tt:Hour>{t.hour}</tt:Hour><tt:Minute>{t.minute}</tt:Minute>"
                f"<tt:Second>{t.second}</tt:Second></tt:Time><tt:Date><tt:Year>{t.year}</tt:Year>"
                f"<tt:Month>{t.month}</tt:Month><tt:Day>{t.day}</tt:Day></tt:Date>")
        return ("<tds:GetSystemDateAndTimeResponse><tds:SystemDateAndTime>"
                "<tt:DateTimeType>Manual</tt:DateTimeType><tt:DaylightSavings>false</tt:DaylightSavings>"
                "<tt:TimeZone><tt:TZ>GMT0</tt:TZ></tt:TimeZone>"
                f"<tt:UTCDateTime>{part}</tt:UTCDateTime><tt:LocalDateTime>{part}</tt:LocalDateTime>"
                "</tds:SystemDateAndTime></tds:GetSystemDateAndTimeResponse>")

    def services(self):
        def service(ns, path, major, minor):
            return (f"<tds:Service><tds:Namespace>{ns}</tds:Namespace><tds:XAddr>{self.url(path)}</tds:XAddr>"
                    f"<tds:Version><tt:Major>{major}</tt:Major><tt:Minor>{minor}</tt:Minor></tds:Version>"
                    "</tds:Service>")
        listed = service(DEVICE, "/onvif/device_service", 2, 60)
        if not self.args.media2_only:
            listed += service(MEDIA, "/onvif/media_service", 2, 60)
        listed += service("http://www.onvif.org/ver10/events/wsdl", "/onvif/event_service", 2, 60)
        listed += service(MEDIA2, "/onvif/media2_service", 2, 60)
        return f"<tds:GetServicesResponse>{listed}</tds:GetServicesResponse>"

    def capabilities(self):
        media = "" if self.args.media2_only else (
            f"<tt:Media><tt:XAddr>{self.url('/onvif/media_service')}</tt:XAddr><tt:StreamingCapabilities>"
            "<tt:RTPMulticast>false</tt:RTPMulticast><tt:RTP_TCP>true</tt:RTP_TCP>"
            "<tt:RTP_RTSP_TCP>true</tt:RTP_RTSP_TCP></tt:StreamingCapabilities></tt:Media>")
        return ("<tds:GetCapabilitiesResponse><tds:Capabilities>"
                f"<tt:Device><tt:XAddr>{self.url('/onvif/device_service')}</tt:XAddr></tt:Device>"
                f"<tt:Events><tt:XAddr>{self.url('/onvif/event_service')}</tt:XAddr>"
                "<tt:WSSubscriptionPolicySupport>false</tt:WSSubscriptionPolicySupport></tt:Events>"
                f"{media}</tds:Capabilities></tds:GetCapabilitiesResponse>")

    def device_information(self):
        return ("<tds:GetDeviceInformationResponse><tds:Manufacturer>Tavrel</tds:Manufacturer>"
                f"<tds:Model>{esc(self.args.hardware)}</tds:Model><tds:FirmwareVersion>1.0</tds:FirmwareVersion>"
                "<tds:SerialNumber>0001</tds:SerialNumber><tds:HardwareId>1</tds:HardwareId>"
                "</tds:GetDeviceInformationResponse>")

    def profiles(self, media2):
        if media2:
            items = "".join(
                f'<tr2:Profiles token="{token}" fixed="true"><tr2:Name>{name}</tr2:Name>'
                f'<tr2:Configurations><tr2:VideoSource token="VideoSource_1"><tt:Name>VideoSource_1</tt:Name>'
                f"<tt:UseCount>2</tt:UseCount><tt:SourceToken>VideoSourceToken</tt:SourceToken>"
                f'<tt:Bounds x="0" y="0" width="320" height="240"></tt:Bounds></tr2:VideoSource>'
                f"</tr2:Configurations></tr2:Profiles>"
                for token, name in (("Profile_1", "MainStream"), ("Profile_2", "SubStream")))
            return f"<tr2:GetProfilesResponse>{items}</tr2:GetProfilesResponse>"
        items = "".join(
            f'<trt:Profiles token="{token}" fixed="true"><tt:Name>{name}</tt:Name>'
            f'<tt:VideoSourceConfiguration token="VideoSource_1"><tt:Name>VideoSource_1</tt:Name>'
            f"<tt:UseCount>2</tt:UseCount><tt:SourceToken>VideoSourceToken</tt:SourceToken>"
            f'<tt:Bounds x="0" y="0" width="320" height="240"></tt:Bounds></tt:VideoSourceConfiguration>'
            f'<tt:VideoEncoderConfiguration token="VideoEncoder_{i}"><tt:Name>VideoEncoder_{i}</tt:Name>'
            f"<tt:UseCount>1</tt:UseCount><tt:Encoding>H264</tt:Encoding>"
            f"<tt:Resolution><tt:Width>320</tt:Width><tt:Height>240</tt:Height></tt:Resolution>"
            f"</tt:VideoEncoderConfiguration></trt:Profiles>"
            for i, (token, name) in enumerate((("Profile_1", "MainStream"), ("Profile_2", "SubStream")), 1))
        return f"<trt:GetProfilesResponse>{items}</trt:GetProfilesResponse>"

    def stream_uri(self, media2, request):
        token = request.findtext(f"{{{MEDIA2 if media2 else MEDIA}}}ProfileToken") or ""
        with self.lock:
            url = self.streams.get(token)
        if url is None:
            return None
        if media2:
            return f"<tr2:GetStreamUriResponse><tr2:Uri>{esc(url)}</tr2:Uri></tr2:GetStreamUriResponse>"
        return ("<trt:GetStreamUriResponse><trt:MediaUri>"
                f"<tt:Uri>{esc(url)}</tt:Uri><tt:InvalidAfterConnect>false</tt:InvalidAfterConnect>"
                "<tt:InvalidAfterReboot>false</tt:InvalidAfterReboot><tt:Timeout>PT0S</tt:Timeout>"
                "</trt:MediaUri></trt:GetStreamUriResponse>")

    def answer(self, path, body, authorization):
        """(HTTP status, extra headers, body text) for one POST."""
        if self.args.soap_off:
            emit("CALL ? off")
            return 404, {}, "<html><body><h1>404 Not Found</h1></body></html>"
        try:
            root = ET.fromstring(body)
            request = root.find(f"{{{SOAP12}}}Body")[0]
        except (ET.ParseError, TypeError, IndexError):
            return 400, {}, fault("ter:InvalidArgVal", "not a SOAP 1.2 request")
        operation, service = local(request.tag), namespace(request.tag)
        expected = {"/onvif/device_service": DEVICE, "/onvif/media_service": MEDIA,
                    "/onvif/media2_service": MEDIA2}.get(path)
        if expected is None or service != expected or (expected == MEDIA and self.args.media2_only):
            emit(f"CALL {operation} unsupported")
            return 400, {}, fault("ter:ActionNotSupported", "no such service here")
        if operation != "GetSystemDateAndTime" and self.args.http_digest and \
                not self.check_digest(authorization, "POST", path):
            emit(f"CALL {operation} challenged")
            return 401, {"WWW-Authenticate": self.digest_challenge()}, "<html><body>401</body></html>"
        token = self.check_token(root) if operation != "GetSystemDateAndTime" else None
        pre_auth = operation in ("GetSystemDateAndTime", "GetServices", "GetCapabilities")
        if token is False or (token is None and not pre_auth):
            emit(f"CALL {operation} unauthorized")
            return 400, {}, fault("ter:NotAuthorized", "Sender not Authorized")
        media2 = service == MEDIA2
        answers = {
            "GetSystemDateAndTime": self.date_and_time,
            "GetServices": self.services,
            "GetCapabilities": self.capabilities,
            "GetDeviceInformation": self.device_information,
            "GetProfiles": lambda: self.profiles(media2),
            "GetStreamUri": lambda: self.stream_uri(media2, request),
        }
        make = answers.get(operation)
        text = make() if make else None
        if text is None:
            emit(f"CALL {operation} unsupported")
            if operation == "GetStreamUri":
                return 400, {}, fault("ter:InvalidArgVal", "no such profile")
            return 400, {}, fault("ter:ActionNotSupported", "not supported")
        emit(f"CALL {operation} ok")
        return 200, {}, envelope(text)

    # ---- discovery -----------------------------------------------------

    def probe_matches(self, relates_to):
        scopes = " ".join((
            "onvif://www.onvif.org/type/video_encoder",
            "onvif://www.onvif.org/type/NetworkVideoTransmitter",
            "onvif://www.onvif.org/Profile/Streaming",
            "onvif://www.onvif.org/Profile/T",
            f"onvif://www.onvif.org/name/{quote(self.args.name)}",
            f"onvif://www.onvif.org/hardware/{quote(self.args.hardware)}",
            f"onvif://www.onvif.org/location/{quote(self.args.location)}",
        ))
        header = (
            f'<wsa:MessageID xmlns:wsa="{ADDRESSING}">uuid:{uuid.uuid4()}</wsa:MessageID>'
            f'<wsa:RelatesTo xmlns:wsa="{ADDRESSING}">{esc(relates_to)}</wsa:RelatesTo>'
            f'<wsa:To xmlns:wsa="{ADDRESSING}">{ADDRESSING}/role/anonymous</wsa:To>'
            f'<wsa:Action xmlns:wsa="{ADDRESSING}">{DISCOVERY}/ProbeMatches</wsa:Action>'
            f'<wsd:AppSequence xmlns:wsd="{DISCOVERY}" InstanceId="1" MessageNumber="1"/>')
        body = (
            f'<wsd:ProbeMatches xmlns:wsd="{DISCOVERY}" xmlns:wsadis="{ADDRESSING}" '
            f'xmlns:dn="http://www.onvif.org/ver10/network/wsdl">'
            f"<wsd:ProbeMatch><wsadis:EndpointReference><wsadis:Address>urn:uuid:{self.args.uuid}"
            f"</wsadis:Address></wsadis:EndpointReference><wsd:Types>dn:NetworkVideoTransmitter tds:Device</wsd:Types>"
            f"<wsd:Scopes>{esc(scopes)}</wsd:Scopes>"
            f"<wsd:XAddrs>{self.url('/onvif/device_service')}</wsd:XAddrs>"
            f"<wsd:MetadataVersion>1</wsd:MetadataVersion></wsd:ProbeMatch></wsd:ProbeMatches>")
        return envelope(body, header)

    def on_probe(self, data, sender, reply):
        if sender[0] != "127.0.0.1":
            return
        try:
            root = ET.fromstring(data)
            probe = root.find(f"{{{SOAP12}}}Body/{{{DISCOVERY}}}Probe")
            message_id = root.findtext(f"{{{SOAP12}}}Header/{{{ADDRESSING}}}MessageID") or ""
        except ET.ParseError:
            return
        if probe is None:
            return
        types = (probe.findtext(f"{{{DISCOVERY}}}Types") or "").split()
        if types and not any(t.split(":")[-1] in ("NetworkVideoTransmitter", "Device") for t in types):
            return
        emit(f"PROBE {sender[1]}")
        answer = self.probe_matches(message_id).encode()
        if self.args.garbage_first:
            for junk in (b"\x00\x01 not xml at all <<<", answer[: len(answer) // 2],
                         envelope("<tds:GetSystemDateAndTime/>").encode()):
                reply.sendto(junk, sender)
        for _ in range(2 if self.args.answer_twice else 1):
            reply.sendto(answer, sender)


def quote(text):
    return "".join(c if c.isalnum() or c in "-._~" else "%%%02X" % b for c in text for b in c.encode())[:200] \
        if text else ""


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "tavrel-onvif-device/1.0"

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if 0 < length <= 1 << 20 else b""
        status, headers, text = self.server.device.answer(self.path, body, self.headers.get("Authorization"))
        data = text.encode()
        self.send_response(status)
        kind = "text/html" if text.startswith("<html") else "application/soap+xml; charset=utf-8"
        self.send_header("Content-Type", kind)
        for name, value in headers.items():
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def log_message(self, *args):
        pass


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def discovery_sockets(port):
    unicast = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    unicast.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    unicast.bind(("127.0.0.1", port))
    port = unicast.getsockname()[1]
    group = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    group.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    group.bind((GROUP, port))  # only what is sent to the group
    group.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
                     struct.pack("4s4s", socket.inet_aton(GROUP), socket.inet_aton("127.0.0.1")))
    return unicast, group, port


def serve_discovery(device, listen, reply):
    while True:
        try:
            data, sender = listen.recvfrom(65536)
            device.on_probe(data, sender, reply)
        except OSError:
            return


def read_commands(device):
    for line in sys.stdin:
        words = line.split()
        if len(words) == 2 and words[0] in ("main", "sub"):
            with device.lock:
                device.streams["Profile_1" if words[0] == "main" else "Profile_2"] = words[1]


def parse_args():
    parser = argparse.ArgumentParser(description="ONVIF test device on 127.0.0.1")
    parser.add_argument("--port", type=int, default=0, help="SOAP port; 0 picks a free one")
    parser.add_argument("--discovery-port", type=int, default=0, help="WS-Discovery port; 0 picks a free one")
    parser.add_argument("--main", default="rtsp://127.0.0.1:8554/h264_pcmu", help="stream URL of Profile_1")
    parser.add_argument("--sub", default="rtsp://127.0.0.1:8554/jpeg_l16", help="stream URL of Profile_2")
    parser.add_argument("--user", default="viewer")
    parser.add_argument("--password", default="s3cret:@/x")
    parser.add_argument("--clock-offset", type=float, default=0.0, help="seconds the device's clock is ahead")
    parser.add_argument("--media2-only", action="store_true")
    parser.add_argument("--http-digest", action="store_true")
    parser.add_argument("--soap-off", action="store_true")
    parser.add_argument("--answer-twice", action="store_true")
    parser.add_argument("--garbage-first", action="store_true")
    parser.add_argument("--name", default="Tavrel test camera")
    parser.add_argument("--hardware", default="TV-ONVIF-1")
    parser.add_argument("--location", default="lab")
    parser.add_argument("--uuid", default=str(uuid.uuid4()))
    parser.add_argument("--tls-cert", help="PEM certificate: SOAP over HTTPS")
    parser.add_argument("--tls-key", help="PEM key of --tls-cert")
    return parser.parse_args()


def main():
    args = parse_args()
    device = Device(args)
    try:
        server = Server(("127.0.0.1", args.port), Handler)
        if args.tls_cert:
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(args.tls_cert, args.tls_key)
            server.socket = context.wrap_socket(server.socket, server_side=True)
        unicast, group, discovery_port = discovery_sockets(args.discovery_port)
    except OSError as error:
        print(f"tavrel_onvif_device: {error}", file=sys.stderr)
        return 1
    server.device = device
    device.http_port = server.server_address[1]
    for listen in (unicast, group):
        threading.Thread(target=serve_discovery, args=(device, listen, unicast), daemon=True).start()
    threading.Thread(target=read_commands, args=(device,), daemon=True).start()
    threading.Thread(target=server.serve_forever, daemon=True).start()
    stop = threading.Event()
    for signum in (signal.SIGTERM, signal.SIGINT):
        signal.signal(signum, lambda *_: stop.set())
    emit(f"READY {device.http_port} {discovery_port}")
    stop.wait()
    sys.stdout.flush()
    os._exit(0)


if __name__ == "__main__":
    sys.exit(main())

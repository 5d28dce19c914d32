// The test camera: serves a synthetic multipart stream on 127.0.0.1 until
// SIGTERM or SIGINT.
#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

extern "C" {
#include <libavutil/log.h>
}

#include "app/camera/test_camera.h"

namespace {
// Prints the option summary to stderr; main shows it whenever ParseArgs fails and then exits with
// status 2.
void Usage() {
  std::fprintf(stderr,
               "usage: tavrel-camera [options]\n"
               "  --port N                 port on 127.0.0.1 (0: any free port; default 8080)\n"
               "  --size WxH               picture size (default 320x240, at least 32x32)\n"
               "  --fps N                  ticks per second (default 25)\n"
               "  --quality N              JPEG quantiser scale 2..31 (default 4)\n"
               "  --tint NAME              colour of the picture: grey (default), red, green, blue, magenta\n"
               "  --mix K,K,...            parts per tick: jpeg i420 nv12 pcmu pcma raw (default jpeg,pcmu)\n"
               "  --mix-from N K,K,...     from tick N on, send this mix instead\n"
               "  --loop N                 repeat the first N ticks, each made once (cheap, for load tests)\n"
               "  --boundary TEXT          multipart boundary (default TavrelFrame)\n"
               "  --line-end crlf|cr|lf    line ends of the answer (default crlf)\n"
               "  --tls-cert FILE          serve https with this certificate (PEM)\n"
               "  --tls-key FILE           its private key (PEM; default: in the --tls-cert file)\n"
               "  --auth USER:PASSWORD     require these Basic credentials (401 otherwise)\n"
               "  --auth-digest USER:PASSWORD  require a Digest login with these credentials instead\n"
               "  --digest-algorithm A     md5, sha256, both (default: SHA-256 offered first), md5-sess\n"
               "                           or sha256-sess (the session key kept per nonce)\n"
               "  --digest-nonce-uses N    a nonce takes N answers, later ones are stale (default 0: any)\n"
               "  --close-after N          close each connection after N parts\n"
               "  --close-mid-part         with --close-after: send half of one more part first\n"
               "  --never-answer           accept and read the request, never answer\n"
               "  --stall-after N          after N parts send half of the next and stall\n"
               "  --http11                 answer with an HTTP/1.1 status line\n"
               "  --reason TEXT            reason phrase of the 200 answer (default OK; empty: none)\n"
               "  --refuse STATUS          answer every request with this status (401, 503 Busy ...) and close\n"
               "  --no-length              parts without Content-Length (each ends at the next boundary)\n"
               "  --quoted-boundary        quote the boundary parameter and add another after it\n"
               "  --compact-headers        part headers in lower case, no blank after the colon\n"
               "  --unknown-every N        every N ticks, first a part of an unknown type\n"
               "  --negative-length-at N   part N announces a negative length\n"
               "  --oversized-length-at N  part N announces a length of 999999999\n");
}

// Accepts only a whole decimal number from 0 to 1000000; "12a", "" and "-1" fail and leave value
// unchanged.
bool ReadInt(const char* text, int& value) {
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || v < 0 || v > 1000000) return false;
  value = static_cast<int>(v);
  return true;
}

// Replaces mix with the comma-separated kinds; an unknown or empty name, like the middle of
// "jpeg,,pcmu", fails, and so does an empty list.
bool ReadMix(const char* text, std::vector<EPartKind>& mix) {
  mix.clear();
  std::stringstream list(text);
  std::string name;
  while (std::getline(list, name, ',')) {
    EPartKind kind;
    if (!ParsePartKind(name, kind)) return false;
    mix.push_back(kind);
  }
  return !mix.empty();
}

// Port and mix get their defaults here; every other field keeps the value the options struct
// starts with unless its flag appears. An unknown flag, a missing value or a value out of range
// makes the whole parse fail, and a repeated flag overwrites the earlier one.
bool ParseArgs(int argc, char** argv, CTestCameraOptions& o) {
  o.port = 8080;
  o.mix = {EPartKind::Jpeg, EPartKind::Pcmu};
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // next moves i past the value only when one exists and gives null after the last argument,
    // which every branch treats as failure.
    auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    int n = 0;
    if (a == "--port") {
      const char* v = next();
      if (!v || !ReadInt(v, n) || n > 65535) return false;
      o.port = static_cast<uint16_t>(n);
    } else if (a == "--size") {
      const char* v = next();
      // Both dimensions must lie in 32..8192.
      if (!v || std::sscanf(v, "%dx%d", &o.width, &o.height) != 2 || o.width < 32 || o.height < 32 ||
          o.width > 8192 || o.height > 8192)
        return false;
    } else if (a == "--fps") {
      const char* v = next();
      if (!v || !ReadInt(v, o.fps) || o.fps < 1 || o.fps > 1000) return false;
    } else if (a == "--quality") {
      const char* v = next();
      if (!v || !ReadInt(v, o.jpegQuality) || o.jpegQuality < 2 || o.jpegQuality > 31) return false;
    } else if (a == "--tint") {
      const char* v = next();
      if (!v || !test_picture::ParseTint(v, o.tint)) return false;
    } else if (a == "--mix") {
      const char* v = next();
      if (!v || !ReadMix(v, o.mix)) return false;
    } else if (a == "--mix-from") {
      const char* tick = next();
      const char* v = next();
      // Takes two values, the starting tick then the kind list: "--mix-from 100 i420" switches to
      // I420 from tick 100 on.
      if (!tick || !v || !ReadInt(tick, o.laterMixFromTick) || !ReadMix(v, o.laterMix)) return false;
    } else if (a == "--loop") {
      const char* v = next();
      if (!v || !ReadInt(v, o.loopTicks) || o.loopTicks < 1) return false;
    } else if (a == "--boundary") {
      const char* v = next();
      if (!v || !*v) return false;
      o.boundary = v;
    } else if (a == "--line-end") {
      const char* v = next();
      if (!v) return false;
      const std::string le = v;
      // An unknown name maps to an empty string, which the next line rejects.
      o.lineEnd = le == "crlf" ? "\r\n" : le == "cr" ? "\r" : le == "lf" ? "\n" : "";
      if (o.lineEnd.empty()) return false;
    } else if (a == "--tls-cert" || a == "--tls-key") {
      // One branch serves both TLS flags; the conditional picks which string receives the path.
      const char* v = next();
      if (!v || !*v) return false;
      (a == "--tls-cert" ? o.tlsCertFile : o.tlsKeyFile) = v;
    } else if (a == "--auth" || a == "--auth-digest") {
      const char* v = next();
      // Splits at the first colon, so "me:a:b" gives user me and password a:b; an empty user is
      // rejected while an empty password is allowed.
      const char* colon = v ? std::strchr(v, ':') : nullptr;
      if (!colon || colon == v) return false;
      (a == "--auth" ? o.user : o.digestUser).assign(v, colon);
      (a == "--auth" ? o.password : o.digestPassword) = colon + 1;
    } else if (a == "--digest-algorithm") {
      const char* v = next();
      // A missing value becomes an empty name, which matches no algorithm and fails.
      const std::string name = v ? v : "";
      if (name == "md5") o.digestAlgorithms = {"MD5"};
      else if (name == "sha256") o.digestAlgorithms = {"SHA-256"};
      else if (name == "both") o.digestAlgorithms = {"SHA-256", "MD5"};
      else if (name == "md5-sess") o.digestAlgorithms = {"MD5-sess"};
      else if (name == "sha256-sess") o.digestAlgorithms = {"SHA-256-sess"};
      else return false;
    } else if (a == "--digest-nonce-uses") {
      const char* v = next();
      if (!v || !ReadInt(v, o.digestNonceUses)) return false;
    } else if (a == "--close-after") {
      const char* v = next();
      if (!v || !ReadInt(v, o.closeAfterParts)) return false;
    } else if (a == "--close-mid-part") {
      o.closeMidPart = true;
    } else if (a == "--never-answer") {
      o.neverAnswer = true;
    } else if (a == "--stall-after") {
      const char* v = next();
      if (!v || !ReadInt(v, o.stallAfterParts)) return false;
    } else if (a == "--http11") {
      o.http11 = true;
    } else if (a == "--reason") {
      const char* v = next();
      if (!v) return false;
      o.reason = v;
    } else if (a == "--refuse") {
      const char* v = next();
      // Needs three digits followed by the end or a space, so "503" and "503 Busy" pass while
      // "5031" and "50" fail; v[3] exists because the length is at least 3.
      if (!v || std::strlen(v) < 3 || !std::isdigit(static_cast<unsigned char>(v[0])) ||
          !std::isdigit(static_cast<unsigned char>(v[1])) || !std::isdigit(static_cast<unsigned char>(v[2])) ||
          (v[3] != '\0' && v[3] != ' '))
        return false;
      o.refuse = v;
    } else if (a == "--no-length") {
      o.noLength = true;
    } else if (a == "--quoted-boundary") {
      o.quotedBoundary = true;
    } else if (a == "--compact-headers") {
      o.compactHeaders = true;
    } else if (a == "--unknown-every") {
      const char* v = next();
      if (!v || !ReadInt(v, o.unknownEvery)) return false;
    } else if (a == "--negative-length-at") {
      const char* v = next();
      if (!v || !ReadInt(v, o.negativeLengthAt)) return false;
    } else if (a == "--oversized-length-at") {
      const char* v = next();
      if (!v || !ReadInt(v, o.oversizedLengthAt)) return false;
    } else {
      // Any other argument, including a stray value, is an error.
      return false;
    }
  }
  // A key file without a certificate file is rejected; a certificate alone means its key is read
  // from the same file.
  return o.tlsKeyFile.empty() || !o.tlsCertFile.empty();
}
}  // namespace

int main(int argc, char** argv) {
  CTestCameraOptions options;
  if (!ParseArgs(argc, argv, options)) {
    Usage();
    return 2;
  }
  // Limits FFmpeg's own log output to errors, so encoder messages do not mix into the program's
  // output.
  av_log_set_level(AV_LOG_ERROR);

  // Every thread inherits the blocked signals; main takes them with sigwait.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  // Built only after the mask is set, because the threads Start creates take their mask from this
  // thread when they are created.
  CTestCamera camera(options);
  if (!camera.Start()) {
    std::fprintf(stderr, "tavrel-camera: %s\n", camera.StartError().c_str());
    return 1;
  }
  // Prints the port actually bound, which differs from the request when --port 0 was given; the
  // flush lets a process reading stdout through a pipe, where it is fully buffered, see the line
  // at once.
  std::printf("listening on 127.0.0.1:%u\n", static_cast<unsigned>(camera.Port()));
  std::fflush(stdout);

  int received = 0;
  // Blocks until SIGTERM or SIGINT arrives; Stop then ends the connections and joins every thread
  // before main returns 0.
  sigwait(&signals, &received);
  camera.Stop();
  return 0;
}

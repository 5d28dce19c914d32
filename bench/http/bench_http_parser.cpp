// Pushes a camera's multipart stream of large JPEG parts through the HTTP
// receiver's OnData in 10000-byte chunks, as the receive thread does, and
// prints its speed beside that of plain memcpy of the same bytes; also for
// parts without Content-Length, whose end is found by the next boundary.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "http/http_client_connection.h"
#include "session/data_sink.h"

namespace {
// Chunk size of the receive thread's reads; the last chunk of a stream may be shorter.
constexpr size_t kChunk = 10000;
// Room for one frame. The 1 MB parts fit, and TimeMemcpy uses a target of the same size.
constexpr uint32_t kFrameBufferSize = 5000000;
constexpr int kRuns = 5;

// Counts parts and touches nothing else: the figure is the parser's own.
class CountingSink : public IDataSink {
 public:
  void Configure(const CFrameInfo&) override {}
  // Counts add up over all kRuns runs of TimeParser, which is why the part count is divided by
  // kRuns afterwards.
  void PushFrame(const CFrameInfo& info) override {
    ++parts;
    bytes += info.size;
  }
  void PushData(int64_t, const uint8_t*, uint32_t) override {}
  void MarkDiscontinuity() override {}
  size_t parts = 0;
  size_t bytes = 0;
};

// Appends whole parts until the string reaches totalBytes, so it can run over by up to one part.
// With 100 KB parts and a 64 MiB target, each part takes 102,469 bytes with its headers, giving
// about 655 parts.
std::vector<uint8_t> MakeStream(size_t partSize, size_t totalBytes, bool withLength) {
  const std::string boundary = "TavrelFrame";
  std::string s = "HTTP/1.0 200 OK\r\nContent-Type: multipart/x-mixed-replace; boundary=" + boundary + "\r\n\r\n";
  // A fixed seed gives every case and run the same bytes.
  std::mt19937 rng(7);
  std::string body(partSize, '\0');
  for (auto& c : body) c = static_cast<char>(rng());
  // The body is given JPEG start and end markers around random bytes.
  body[0] = '\xff', body[1] = '\xd8', body[partSize - 2] = '\xff', body[partSize - 1] = '\xd9';
  while (s.size() < totalBytes) {
    s += "--" + boundary + "\r\nContent-Type: image/jpeg\r\n";
    if (withLength) s += "Content-Length: " + std::to_string(partSize) + "\r\n";
    s += "\r\n";
    s += body;
    s += "\r\n";
  }
  // A closing delimiter after the last part, so that in the no-length case that part's end is
  // found by a boundary too.
  s += "--" + boundary + "\r\n";
  return std::vector<uint8_t>(s.begin(), s.end());
}

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// A new receiver per run keeps parser state from carrying over, and the fastest of kRuns runs is
// kept. parts is written only when the sink is a CountingSink.
double TimeParser(const std::vector<uint8_t>& stream, size_t& parts, IDataSink* sink) {
  double best = 1e9;
  for (int run = 0; run < kRuns; ++run) {
    CHTTPClientConnection receiver;
    CReceiverParams params;
    params.frameBufferSize = kFrameBufferSize;
    params.sinks["image/jpeg"] = sink;
    receiver.Initialize(params);
    const auto t0 = std::chrono::steady_clock::now();
    for (size_t i = 0; i < stream.size(); i += kChunk) {
      const size_t n = std::min(kChunk, stream.size() - i);
      receiver.OnData(stream.data() + i, static_cast<int32_t>(n));
    }
    best = std::min(best, Seconds(std::chrono::steady_clock::now() - t0));
  }
  if (auto* counting = dynamic_cast<CountingSink*>(sink)) parts = counting->parts / kRuns;
  return best;
}

// Wraps to the buffer's start whenever the next chunk would not fit: 5,000,000 / 10000 gives 500
// chunks per pass.
double TimeMemcpy(const std::vector<uint8_t>& stream) {
  std::vector<uint8_t> target(kFrameBufferSize);
  double best = 1e9;
  volatile uint8_t sink = 0;
  for (int run = 0; run < kRuns; ++run) {
    size_t at = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (size_t i = 0; i < stream.size(); i += kChunk) {
      const size_t n = std::min(kChunk, stream.size() - i);
      if (at + n > target.size()) at = 0;
      std::memcpy(target.data() + at, stream.data() + i, n);
      at += n;
    }
    best = std::min(best, Seconds(std::chrono::steady_clock::now() - t0));
    // Reading a byte into a volatile gives the copies an observed result.
    sink = sink + target[at / 2];
  }
  return best;
}
}  // namespace

int main() {
  std::printf("%-16s %8s %6s %12s %12s %8s %16s %8s\n", "parts", "stream", "parts", "OnData", "memcpy", "ratio",
              "OnData+CDataSink", "ratio");
  struct Case {
    const char* name;
    size_t partSize;
    bool withLength;
  };
  for (const Case& c : {Case{"100 KB", 100 * 1024, true}, Case{"1 MB", 1024 * 1024, true},
                        Case{"1 MB, no length", 1024 * 1024, false}}) {
    const auto stream = MakeStream(c.partSize, 64u * 1024 * 1024, c.withLength);
    const double mb = static_cast<double>(stream.size()) / 1e6;
    CountingSink counting;
    size_t parts = 0;
    const double parser = TimeParser(stream, parts, &counting);
    // With the real sink: one more copy of each body into its frame.
    CFrameQueue queue(20);
    queue.AttachReader();
    CDataSink dataSink(&queue);
    size_t unused = 0;
    const double withSink = TimeParser(stream, unused, &dataSink);
    const double copy = TimeMemcpy(stream);
    // MB/s is stream megabytes over the best seconds. For a ratio, a parser time of 0.2 s against
    // a copy time of 0.02 s prints 10.00x.
    std::printf("%-16s %6.0fMB %6zu %8.0f MB/s %8.0f MB/s %7.2fx %11.0f MB/s %7.2fx\n", c.name, mb, parts, mb / parser, mb / copy, parser / copy,
                mb / withSink, withSink / copy);
  }
  std::printf("ratio: time of OnData over time of memcpy of the same bytes in 10000-byte chunks (copies of the data)\n");
  return 0;
}

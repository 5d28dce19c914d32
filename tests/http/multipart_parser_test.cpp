#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/http_client_connection.h"
#include "http_test_util.h"

namespace {
using namespace http_test;

struct Part {
  std::string type;
  std::string body;
  std::string length;  // as announced; empty: the body's size
};

std::string Response(const std::string& boundary, const std::string& le = "\r\n",
                     const std::string& status = "HTTP/1.0 200 OK") {
  return status + le + "Content-Type: multipart/x-mixed-replace;boundary=" + boundary + le + "Server: cam" + le + le;
}

std::string PartBytes(const std::string& boundary, const Part& p, const std::string& le = "\r\n") {
  return "--" + boundary + le + "Content-Type: " + p.type + le +
         "Content-Length: " + (p.length.empty() ? std::to_string(p.body.size()) : p.length) + le + le + p.body + le;
}

// A receiver without transport, fed by hand.
struct Fed {
  explicit Fed(uint32_t bufferSize = 5000000) { EXPECT_TRUE(receiver.Initialize(queues.Params("", bufferSize))); }
  void Feed(const std::string& bytes) {
    receiver.OnData(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int32_t>(bytes.size()));
  }
  std::vector<std::pair<std::string, std::string>> All() {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& f : queues.Video()) out.emplace_back(f.mediaType, ToString(f.data));
    for (const auto& f : queues.Audio()) out.emplace_back(f.mediaType, ToString(f.data));
    return out;
  }
  SessionQueues queues;
  CHTTPClientConnection receiver;
};

using Frames = std::vector<std::pair<std::string, std::string>>;

TEST(MultipartParser, DeliversAPartOnlyOnceAByteAfterItsBodyArrived) {
  Fed fed;
  fed.Feed(Response("myboundary") + "--myboundary\r\nContent-Type: image/jpeg\r\nContent-Length: 5\r\n\r\nABCDE");
  EXPECT_TRUE(fed.queues.Video().empty());  // the body ends at the last byte held
  fed.Feed("\r");
  ASSERT_EQ(fed.queues.Video().size(), 1u);
  const ReceivedFrame& f = fed.queues.Video()[0];
  EXPECT_EQ(f.mediaType, "image/jpeg");
  EXPECT_EQ(f.timestamp, 0);
  EXPECT_EQ(ToString(f.data), "ABCDE");
  EXPECT_TRUE(fed.queues.Audio().empty());
}

TEST(MultipartParser, ReadsEveryLineEndStyleStatusVersionAndBoundaryCase) {
  struct Case {
    const char* what;
    std::string le, status, boundary, before;
  };
  const Case cases[] = {
      {"crlf", "\r\n", "HTTP/1.0 200 OK", "myboundary", ""},
      {"cr", "\r", "HTTP/1.0 200 OK", "myboundary", ""},
      {"lf", "\n", "HTTP/1.0 200 OK", "myboundary", ""},
      {"mixed-case boundary", "\r\n", "HTTP/1.0 200 OK", "MyBoundary--X", ""},
      {"http/1.1 answer", "\r\n", "HTTP/1.1 200 OK", "b0undary", ""},
      {"bytes before the status line", "\n", "HTTP/1.0 200 OK", "xyzzy", "garbage HTTP/1.0 404\r\n"},
  };
  const Part parts[] = {{"image/jpeg", "\xff\xd8jpeg\r\n\r\n--body\xff\xd9", ""},
                        {"Image/X-Raw", "image-width: 2\r\n\r\nYYYY", ""},
                        {"audio/pcmu", std::string("\x00\x7f\xff", 3), ""},
                        {"audio/pcma", "a", ""},
                        {"audio/raw", "", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Fed fed;
    std::string stream = c.before + Response(c.boundary, c.le, c.status);
    for (const auto& p : parts) stream += PartBytes(c.boundary, p, c.le);
    fed.Feed(stream);
    EXPECT_EQ(fed.All(), (Frames{{"image/jpeg", parts[0].body},
                                 {"image/x-raw", parts[1].body},
                                 {"audio/pcmu", parts[2].body},
                                 {"audio/pcma", "a"},
                                 {"audio/raw", ""}}));
  }
}

TEST(MultipartParser, ResultDoesNotDependOnHowTheStreamIsChunked) {
  const std::string b = "Bnd";
  const std::string stream = Response(b) + PartBytes(b, {"image/jpeg", "J1\r\n\r\nxx", ""}) +
                             PartBytes(b, {"audio/pcmu", "AU", ""}) + PartBytes(b, {"image/x-raw", "R", ""});
  const Frames expected{{"image/jpeg", "J1\r\n\r\nxx"}, {"image/x-raw", "R"}, {"audio/pcmu", "AU"}};
  // Every split into two chunks, and every split into three with a short middle.
  for (size_t i = 0; i <= stream.size(); ++i) {
    for (size_t j = i; j <= std::min(stream.size(), i + 20); ++j) {
      Fed fed(4096);
      fed.Feed(stream.substr(0, i));
      fed.Feed(stream.substr(i, j - i));
      fed.Feed(stream.substr(j));
      ASSERT_EQ(fed.All(), expected) << "split at " << i << " and " << j;
    }
  }
  Fed bytewise;
  for (char c : stream) bytewise.Feed(std::string(1, c));
  EXPECT_EQ(bytewise.All(), expected);
}

TEST(MultipartParser, SkipsPartsWithoutSinkOrWithBadHeaders) {
  const std::string b = "frame";
  struct Case {
    const char* what;
    std::string badPart;
  };
  const std::string body(40, 'Q');
  const Case cases[] = {
      {"unknown type", PartBytes(b, {"application/x-unknown", body, ""})},
      {"upper-case type with no sink", PartBytes(b, {"video/h264", body, ""})},
      {"negative length", PartBytes(b, {"image/jpeg", body, "-5"})},
      {"very negative length", PartBytes(b, {"image/jpeg", body, "-99999999999999999999"})},
      {"length beyond the buffer", PartBytes(b, {"image/jpeg", body, "999999999"})},
      {"length beyond 32 bits", PartBytes(b, {"image/jpeg", body, "99999999999999999999"})},
      {"no content length", "--" + b + "\r\nContent-Type: image/jpeg\r\n\r\n" + body + "\r\n"},
      {"no content type", "--" + b + "\r\nContent-Length: 40\r\n\r\n" + body + "\r\n"},
      {"header without blank after colon", "--" + b + "\r\nContent-Type:image/jpeg\r\nContent-Length: 40\r\n\r\n" +
                                               body + "\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Fed fed(4096);
    fed.Feed(Response(b) + PartBytes(b, {"image/jpeg", "first", ""}) + c.badPart);
    fed.Feed(PartBytes(b, {"image/jpeg", "second", ""}) + PartBytes(b, {"audio/pcma", "third", ""}));
    EXPECT_EQ(fed.All(), (Frames{{"image/jpeg", "first"}, {"image/jpeg", "second"}, {"audio/pcma", "third"}}));
  }
}

TEST(MultipartParser, APartLargerThanTheBufferIsLostAndTheStreamGoesOn) {
  const std::string b = "frame";
  Fed fed(1000);
  fed.Feed(Response(b));
  const std::string big(5000, 'B');
  const std::string stream = PartBytes(b, {"image/jpeg", big, ""}) + PartBytes(b, {"image/jpeg", "small", ""}) +
                             PartBytes(b, {"audio/raw", "tail", ""});
  for (size_t i = 0; i < stream.size(); i += 700) fed.Feed(stream.substr(i, 700));
  EXPECT_EQ(fed.All(), (Frames{{"image/jpeg", "small"}, {"audio/raw", "tail"}}));
}

TEST(MultipartParser, APartThatFillsTheBufferExactlyStillArrives) {
  const std::string b = "frame";
  const std::string header = "--" + b + "\r\nContent-Type: image/jpeg\r\nContent-Length: 100\r\n\r\n";
  // From its boundary on, the part and the one byte after its body fill the buffer exactly.
  Fed fed(static_cast<uint32_t>(header.size() - 2 + 100 + 1));
  fed.Feed(Response(b));
  const std::string body(100, 'x');
  // Arrives in one chunk larger than the whole buffer.
  fed.Feed(header + body + "\r\n" + PartBytes(b, {"image/jpeg", "next", ""}) + "-");
  EXPECT_EQ(fed.All(), (Frames{{"image/jpeg", body}, {"image/jpeg", "next"}}));
}

TEST(MultipartParser, RefusedOrNonMultipartAnswersDeliverNothing) {
  const std::string parts = PartBytes("b1", {"image/jpeg", "x", ""}) + PartBytes("b1", {"image/jpeg", "y", ""});
  const std::string answers[] = {
      "HTTP/1.0 401 Unauthorized\r\nContent-Type: multipart/x-mixed-replace; boundary=b1\r\n\r\n",
      "HTTP/1.0 404 Not Found\r\nContent-Type: multipart/x-mixed-replace; boundary=b1\r\n\r\n",
      "HTTP/1.0 200 OKAY\r\nContent-Type: multipart/x-mixed-replace; boundary=b1\r\n\r\n",
      "HTTP/1.0 200 OK\r\nContent-Type: image/jpeg\r\n\r\n",
      "HTTP/1.0 200 OK\r\nContent-Type: multipart/x-mixed-replace; boundary=\r\n\r\n",
      "HTTP/2.0 200 OK\r\nContent-Type: multipart/x-mixed-replace; boundary=b1\r\n\r\n",
  };
  for (const auto& a : answers) {
    SCOPED_TRACE(a);
    Fed fed;
    fed.Feed(a + parts);
    EXPECT_TRUE(fed.All().empty());
  }
}

TEST(MultipartParser, DeliversEveryCompletePartOfOneChunkAtOnce) {
  Fed fed;
  std::string stream = Response("b");
  for (int i = 0; i < 50; ++i) stream += PartBytes("b", {i % 2 ? "audio/pcmu" : "image/jpeg", std::to_string(i), ""});
  fed.Feed(stream);
  EXPECT_EQ(fed.queues.Video().size(), 25u);
  EXPECT_EQ(fed.queues.Audio().size(), 25u);
  EXPECT_EQ(ToString(fed.queues.Audio().back().data), "49");
}

TEST(MultipartParser, AReconnectDropsTheStalePartAndReadsTheNewResponseHeader) {
  Fed fed;
  fed.Feed(Response("old") + PartBytes("old", {"image/jpeg", "one", ""}) +
           "--old\r\nContent-Type: image/jpeg\r\nContent-Length: 50\r\n\r\nhalf of a bo");
  fed.receiver.OnReconnect();
  // The new answer's header would otherwise be taken as the stale body.
  fed.Feed(Response("new") + PartBytes("new", {"image/jpeg", "two", ""}) + PartBytes("new", {"audio/pcmu", "3", ""}));
  EXPECT_EQ(fed.All(), (Frames{{"image/jpeg", "one"}, {"image/jpeg", "two"}, {"audio/pcmu", "3"}}));
}

TEST(MultipartParser, AsksForAudioWithoutBreakingThePath) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://1.2.3.4/video", "http://1.2.3.4/video?audio"},
      {"http://1.2.3.4/video?res=1", "http://1.2.3.4/video?res=1&audio"},
      {"http://1.2.3.4/audio/stream", "http://1.2.3.4/audio/stream"},
      {"http://1.2.3.4/v?audio=0", "http://1.2.3.4/v?audio=0"},
      {"http://1.2.3.4/AUDIO", "http://1.2.3.4/AUDIO?audio"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(CHTTPClientConnection::WithAudioRequest(in), out);
}

}  // namespace

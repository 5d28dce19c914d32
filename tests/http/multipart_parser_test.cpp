/*
 * Tests the multipart/x-mixed-replace reading of CHTTPClientConnection with no transport: bytes
 * are handed to OnData by hand, the connection's end to OnEnd, and a new connection is announced
 * with OnReconnect. Response, PartBytes and PartWithoutLength build the bytes a camera sends, and
 * Fed turns each returned CAnswerVerdict into plain fields: the refusal reason and its challenges,
 * the drop reasons and a count of media verdicts. Frames reach the SessionQueues given at
 * Initialize, and Fed::All reads them back as type and body pairs. Most tests feed one stream
 * whole, split at every position and byte by byte, and require the same result from each.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/http_client_connection.h"
#include "http_test_util.h"

namespace {
using namespace http_test;

// One part to write into a stream. Setting length lets a test announce a Content-Length that
// differs from the body, such as "-5" or one past 32 bits, while the body bytes stay as they are.
struct Part {
  std::string type;
  std::string body;
  std::string length;  // as announced; empty: the body's size
};

// Builds the status line and the response header, ending in the blank line, with le as every line
// end. Response("b") gives "HTTP/1.0 200 OK\r\nContent-Type:
// multipart/x-mixed-replace;boundary=b\r\nServer: cam\r\n\r\n".
std::string Response(const std::string& boundary, const std::string& le = "\r\n",
                     const std::string& status = "HTTP/1.0 200 OK") {
  return status + le + "Content-Type: multipart/x-mixed-replace;boundary=" + boundary + le + "Server: cam" + le + le;
}

// Writes the part's boundary line, its two headers, a blank line, the body and one line end. With
// boundary "b" and {"image/jpeg", "ABCDE", ""} that is "--b\r\nContent-Type:
// image/jpeg\r\nContent-Length: 5\r\n\r\nABCDE\r\n".
std::string PartBytes(const std::string& boundary, const Part& p, const std::string& le = "\r\n") {
  return "--" + boundary + le + "Content-Type: " + p.type + le +
         "Content-Length: " + (p.length.empty() ? std::to_string(p.body.size()) : p.length) + le + le + p.body + le;
}

// A receiver without transport, fed by hand.
struct Fed {
  // The second argument of Params is the frame buffer size, the bound on a part's body that the
  // drop tests use. The URL is empty because nothing connects. A failed Initialize fails the test,
  // but the object is still built.
  explicit Fed(uint32_t bufferSize = 5000000) { EXPECT_TRUE(receiver.Initialize(queues.Params("", bufferSize))); }
  void Feed(const std::string& bytes) {
    // The chunk's size is passed as int32_t, and every chunk fed here is far below that range.
    const CAnswerVerdict v =
        receiver.OnData(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int32_t>(bytes.size()));
    Note(v);
  }
  // The connection has ended.
  void End() { Note(receiver.OnEnd()); }
  // Collects one verdict. Drop reasons are appended in order. A later refusal overwrites the
  // reason and challenges of an earlier one, and a verdict with no refusal leaves them as they
  // are, which is why the reconnect test clears refusal by hand.
  void Note(const CAnswerVerdict& v) {
    if (!v.dropped.empty()) dropped.push_back(v.dropped);
    if (v.kind == CAnswerVerdict::Refused) {
      refusal = v.reason;
      challenges = v.challenges;
    }
    if (v.kind == CAnswerVerdict::Media) ++mediaVerdicts;
  }
  // Lists every video frame and then every audio frame. The order within each kind is the order of
  // arrival, but the order between kinds is lost, so the expected lists name the image parts
  // first.
  std::vector<std::pair<std::string, std::string>> All() {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& f : queues.Video()) out.emplace_back(f.mediaType, ToString(f.data));
    for (const auto& f : queues.Audio()) out.emplace_back(f.mediaType, ToString(f.data));
    return out;
  }
  SessionQueues queues;
  CHTTPClientConnection receiver;
  std::string refusal;
  std::vector<std::string> challenges;
  std::vector<std::string> dropped;  // why parts were dropped, in order
  int mediaVerdicts = 0;
};

using Frames = std::vector<std::pair<std::string, std::string>>;

// A body whose Content-Length is met exactly at the end of the held bytes is not delivered yet;
// one more byte releases it.
TEST(MultipartParser, DeliversAPartOnlyOnceAByteAfterItsBodyArrived) {
  Fed fed;
  fed.Feed(Response("myboundary") + "--myboundary\r\nContent-Type: image/jpeg\r\nContent-Length: 5\r\n\r\nABCDE");
  EXPECT_TRUE(fed.queues.Video().empty());  // the body ends at the last byte held
  // A single byte past the body is enough; the full line end or the next boundary is not needed.
  fed.Feed("\r");
  ASSERT_EQ(fed.queues.Video().size(), 1u);
  const ReceivedFrame& f = fed.queues.Video()[0];
  EXPECT_EQ(f.mediaType, "image/jpeg");
  EXPECT_EQ(f.timestamp, 0);
  EXPECT_EQ(ToString(f.data), "ABCDE");
  EXPECT_TRUE(fed.queues.Audio().empty());
}

// A part as some cameras send it: no Content-Length, the body ends where the
// line of the next boundary begins.
std::string PartWithoutLength(const std::string& boundary, const Part& p, const std::string& le = "\r\n") {
  // Writes a part with no Content-Length. The line end after the body belongs to the next
  // boundary's line, so with boundary "b" the bytes "JPEG\r\n--b" give the body "JPEG".
  return "--" + boundary + le + "Content-Type: " + p.type + le + le + p.body + le;
}

TEST(MultipartParser, ReadsTheStreamsCamerasSend) {
  // The bodies hold line ends, a "--body" that does not match the boundary, a NUL byte (kept by
  // the length 3 given to std::string) and an empty body. The type "Image/X-Raw" is expected back
  // as "image/x-raw".
  const Part parts[] = {{"image/jpeg", "\xff\xd8jpeg\r\n\r\n--body\xff\xd9", ""},
                        {"Image/X-Raw", "image-width: 2\r\n\r\nYYYY", ""},
                        {"audio/pcmu", std::string("\x00\x7f\xff", 3), ""},
                        {"audio/pcma", "a", ""},
                        {"audio/raw", "", ""}};
  const Frames all{{"image/jpeg", parts[0].body},
                   {"image/x-raw", parts[1].body},
                   {"audio/pcmu", parts[2].body},
                   {"audio/pcma", "a"},
                   {"audio/raw", ""}};
  // The five parts after a response header, then the next boundary line.
  const auto stream = [&](const std::string& header, const std::string& boundary, const std::string& le = "\r\n",
                          bool withLength = true) {
    // The closing boundary line lets the last part end even when no length is given for it.
    std::string s = header;
    for (const auto& p : parts) s += withLength ? PartBytes(boundary, p, le) : PartWithoutLength(boundary, p, le);
    return s + "--" + boundary + le;
  };
  // Unlike Response, the whole Content-Type value is free, so a case can test quoting, spaces and
  // parameters after the boundary.
  const auto header = [](const std::string& status, const std::string& contentType, const std::string& le = "\r\n") {
    return status + le + "Content-Type: " + contentType + le + "Server: cam" + le + le;
  };
  const std::string mixed = "multipart/x-mixed-replace;boundary=";
  // Holds "--", a line end followed by "--boun" and the text "d1--". Only the complete "--bound1"
  // at the start of a line may end a body that has no length.
  const std::string body = "a\r\n--\r\n--boun\r\nd1--";  // line ends and hyphens, but not the boundary
  struct Case {
    const char* what;
    std::string stream;
    Frames expected;
  };
  const Case cases[] = {
      {"crlf", stream(Response("myboundary"), "myboundary"), all},
      {"cr", stream(Response("myboundary", "\r"), "myboundary", "\r"), all},
      {"lf", stream(Response("myboundary", "\n"), "myboundary", "\n"), all},
      {"mixed-case boundary", stream(Response("MyBoundary--X"), "MyBoundary--X"), all},
      {"http/1.1 answer", stream(Response("b0undary", "\r\n", "HTTP/1.1 200 OK"), "b0undary"), all},
      {"bytes before the status line",
       "garbage HTTP/1.0 404\r\n" + stream(Response("xyzzy", "\n"), "xyzzy", "\n"), all},
      {"reason phrase Ok", stream(Response("b", "\r\n", "HTTP/1.0 200 Ok"), "b"), all},
      {"long reason phrase", stream(Response("b", "\r\n", "HTTP/1.1 200 Everything is fine"), "b"), all},
      {"no reason phrase", stream(Response("b", "\r\n", "HTTP/1.1 200"), "b"), all},
      {"quoted boundary and a parameter after it",
       stream(header("HTTP/1.0 200 OK", "multipart/x-mixed-replace; boundary=\"quoted bnd\"; charset=x"),
              "quoted bnd"),
       all},
      {"boundary and a parameter after it", stream(header("HTTP/1.0 200 OK", mixed + "tok;charset=x"), "tok"), all},
      {"blanks around the boundary", stream(header("HTTP/1.0 200 OK", mixed + " tok2 ;x=1"), "tok2"), all},
      {"parameter name in upper case",
       stream(header("HTTP/1.0 200 OK", "multipart/x-mixed-replace;BOUNDARY=AbC"), "AbC"), all},
      {"boundary declared with its hyphens", stream(Response("--xyz"), "--xyz"), all},
      {"header names in any case, no blank after the colon",
       Response("b") + "--b\r\ncontent-type:image/jpeg\r\nCONTENT-LENGTH:5\r\n\r\nABCDE\r\n" +
           "--b\r\nCONTENT-TYPE:\taudio/PCMU\r\ncontent-Length:2\r\n\r\nAU\r\n--b\r\n",
       {{"image/jpeg", "ABCDE"}, {"audio/pcmu", "AU"}}},
      {"blanks around the colon",
       Response("b") + "--b\r\nContent-Type  :  image/jpeg \r\nContent-Length :\t5\r\n\r\nABCDE\r\n--b\r\n",
       {{"image/jpeg", "ABCDE"}}},
      {"no content length, crlf", stream(Response("nolen"), "nolen", "\r\n", false), all},
      {"no content length, lf", stream(Response("nolen", "\n"), "nolen", "\n", false), all},
      {"no content length, cr", stream(Response("nolen", "\r"), "nolen", "\r", false), all},
      {"with and without length in turn",
       Response("bound1") + PartWithoutLength("bound1", {"image/jpeg", body, ""}) +
           PartBytes("bound1", {"audio/pcma", body, ""}) + PartWithoutLength("bound1", {"image/x-raw", "", ""}) +
           PartWithoutLength("bound1", {"audio/raw", "r", ""}) + "--bound1--\r\n",
       {{"image/jpeg", body}, {"image/x-raw", ""}, {"audio/pcma", body}, {"audio/raw", "r"}}},
      {"no line end before the next boundary",
       Response("bnd") + "--bnd\r\nContent-Type: image/jpeg\r\n\r\nJPEG--bnd\r\n", {{"image/jpeg", "JPEG"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    {
      // Fed the stream in one chunk, the stream gives exactly one media verdict and no refusal.
      Fed whole(4096);
      whole.Feed(c.stream);
      EXPECT_EQ(whole.All(), c.expected);
      EXPECT_EQ(whole.mediaVerdicts, 1);
      EXPECT_EQ(whole.refusal, "");
    }
    // Every two-chunk split is tried. ASSERT stops at the first split that fails, so a fault does
    // not report once per position.
    for (size_t i = 1; i < c.stream.size(); ++i) {
      Fed split(4096);
      split.Feed(c.stream.substr(0, i));
      split.Feed(c.stream.substr(i));
      ASSERT_EQ(split.All(), c.expected) << "split at " << i;
    }
    // Fed one byte at a time, every header line and boundary straddles a chunk edge.
    Fed bytewise(4096);
    for (char ch : c.stream) bytewise.Feed(std::string(1, ch));
    EXPECT_EQ(bytewise.All(), c.expected);
  }
}

TEST(MultipartParser, ResultDoesNotDependOnHowTheStreamIsChunked) {
  const std::string b = "Bnd";
  const std::string stream = Response(b) + PartBytes(b, {"image/jpeg", "J1\r\n\r\nxx", ""}) +
                             PartBytes(b, {"audio/pcmu", "AU", ""}) + PartBytes(b, {"image/x-raw", "R", ""});
  const Frames expected{{"image/jpeg", "J1\r\n\r\nxx"}, {"image/x-raw", "R"}, {"audio/pcmu", "AU"}};
  // Every split into two chunks, and every split into three with a short middle.
  for (size_t i = 0; i <= stream.size(); ++i) {
    // j runs at most 20 past i, so the middle chunk is short. That tests the cut points near each
    // other while keeping the receiver count near 21 times the stream's length.
    for (size_t j = i; j <= std::min(stream.size(), i + 20); ++j) {
      Fed fed(4096);
      fed.Feed(stream.substr(0, i));
      fed.Feed(stream.substr(i, j - i));
      fed.Feed(stream.substr(j));
      ASSERT_EQ(fed.All(), expected) << "split at " << i << " and " << j;
    }
  }
  // This case uses Fed's default buffer of 5000000 bytes instead of 4096.
  Fed bytewise;
  for (char c : stream) bytewise.Feed(std::string(1, c));
  EXPECT_EQ(bytewise.All(), expected);
}

// Each bad part is skipped and reading picks up again at the next boundary. The good part before
// it and the two after it must still arrive.
TEST(MultipartParser, SkipsPartsWithoutSinkOrWithBadHeaders) {
  const std::string b = "frame";
  struct Case {
    const char* what;
    std::string badPart;
  };
  // 40 'Q' bytes hold no boundary, so only the bad header makes these parts fail.
  const std::string body(40, 'Q');
  // The two twenty-digit lengths do not fit in 64 bits, either way of the sign, and "999999999" is
  // far past the 4096-byte buffer.
  const Case cases[] = {
      {"unknown type", PartBytes(b, {"application/x-unknown", body, ""})},
      {"upper-case type with no sink", PartBytes(b, {"video/h264", body, ""})},
      {"negative length", PartBytes(b, {"image/jpeg", body, "-5"})},
      {"very negative length", PartBytes(b, {"image/jpeg", body, "-99999999999999999999"})},
      {"length beyond the buffer", PartBytes(b, {"image/jpeg", body, "999999999"})},
      {"length beyond 32 bits", PartBytes(b, {"image/jpeg", body, "99999999999999999999"})},
      {"no content type", "--" + b + "\r\nContent-Length: 40\r\n\r\n" + body + "\r\n"},
      {"a name that only begins like content-type",
       "--" + b + "\r\nContent-Typeface: image/jpeg\r\nContent-Length: 40\r\n\r\n" + body + "\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Fed fed(4096);
    // The bad part comes in the same chunk as the first part, and the parts after it come in a
    // later chunk, so skipping must continue across chunks.
    fed.Feed(Response(b) + PartBytes(b, {"image/jpeg", "first", ""}) + c.badPart);
    fed.Feed(PartBytes(b, {"image/jpeg", "second", ""}) + PartBytes(b, {"audio/pcma", "third", ""}));
    EXPECT_EQ(fed.All(), (Frames{{"image/jpeg", "first"}, {"image/jpeg", "second"}, {"audio/pcma", "third"}}));
  }
}

// FrameBufferSize bounds a body: one of that size arrives, a larger one is
// dropped, says its size, and the stream goes on. Without Content-Length the
// size is counted as the body goes by, also when it outgrows the buffer.
TEST(MultipartParser, APartLargerThanTheFrameBufferIsDroppedWithItsSizeAndTheStreamGoesOn) {
  const std::string b = "frame";
  constexpr uint32_t kFrameBufferSize = 1000;
  struct Case {
    size_t body;
    bool dropped;
  };
  // 1000 is exactly the frame buffer size and still arrives; 1001 is the first size that is
  // dropped.
  for (const Case c : {Case{1000, false}, Case{1001, true}, Case{5000, true}, Case{12000, true}, Case{100000, true}}) {
    for (const bool withLength : {true, false}) {
      for (const size_t chunk : {1u, 7u, 700u, 10000u}) {
        // Feeding one byte at a time is skipped only for the 100000-byte body, the one case above
        // 12000, to keep the run short.
        if (chunk == 1 && c.body > 12000) continue;
        SCOPED_TRACE(std::to_string(c.body) + (withLength ? " with length" : " without length") + ", chunks of " +
                     std::to_string(chunk));
        // Bytes that hold line ends, hyphens and most of the boundary, but never all of it.
        std::string big;
        while (big.size() < c.body) big += "\r\n--fram\r\nBB";
        // The cut to the exact size may fall inside the repeated pattern, so the last bytes can be
        // a partial "\r\n--fram".
        big.resize(c.body);
        Fed fed(kFrameBufferSize);
        fed.Feed(Response(b));
        // The stream ends with "--frame" and no line end. The "tail" part without a length must
        // still be released by it.
        const std::string stream =
            PartBytes(b, {"audio/raw", "head", ""}) +
            (withLength ? PartBytes(b, {"image/x-raw", big, ""}) : PartWithoutLength(b, {"image/x-raw", big, ""})) +
            PartBytes(b, {"image/jpeg", "small", ""}) + PartWithoutLength(b, {"audio/raw", "tail", ""}) + "--" + b;
        // A 10000-byte chunk is larger than the streams with small bodies, so those are fed in one
        // piece.
        for (size_t i = 0; i < stream.size(); i += chunk) fed.Feed(stream.substr(i, chunk));
        if (c.dropped) {
          EXPECT_EQ(fed.All(), (Frames{{"image/jpeg", "small"}, {"audio/raw", "head"}, {"audio/raw", "tail"}}));
          // Exactly one reason is given, even when the size is counted without a Content-Length.
          // For 1001 it reads "...: 1001 bytes, FrameBufferSize 1000".
          EXPECT_EQ(fed.dropped, std::vector<std::string>{"picture larger than the frame buffer: " +
                                                          std::to_string(c.body) + " bytes, FrameBufferSize 1000"});
        } else {
          EXPECT_EQ(fed.All(), (Frames{{"image/x-raw", big},
                                       {"image/jpeg", "small"},
                                       {"audio/raw", "head"},
                                       {"audio/raw", "tail"}}));
          EXPECT_TRUE(fed.dropped.empty());
        }
      }
    }
  }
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

TEST(MultipartParser, AnAnswerThatIsNoStreamSaysWhyAndDeliversNothing) {
  const std::string parts = PartBytes("b1", {"image/jpeg", "x", ""}) + PartBytes("b1", {"image/jpeg", "y", ""});
  const std::string multipart = "Content-Type: multipart/x-mixed-replace; boundary=b1\r\n\r\n";
  struct Case {
    std::string answer;
    std::string refusal;  // empty: not a refusal, only nothing to read
  };
  // The cases cover statuses other than 200, which refuse with their code and reason phrase, and
  // answers that refuse as "not a multipart stream". They also cover status lines that are skipped
  // with no refusal. The \x01 and \xff bytes come back as '?', and the 200-byte reason is cut to
  // 60 characters.
  const Case cases[] = {
      {"HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"cam\"\r\n\r\n", "401 Unauthorized"},
      {"HTTP/1.1 404 Not Found\r\n" + multipart, "404 Not Found"},
      {"HTTP/1.0 503\r\n\r\n", "503"},
      {"HTTP/1.0 302 Found\nLocation: /other\n\n", "302 Found"},
      {"HTTP/1.0 403 \x01" "Forbidden\xff \r\n\r\n", "403 ?Forbidden?"},
      {"HTTP/1.0 500 " + std::string(200, 'E') + "\r\n\r\n", "500 " + std::string(60, 'E')},
      {"HTTP/1.0 200 OK\r\nContent-Type: image/jpeg\r\n\r\n", "not a multipart stream"},
      {"HTTP/1.0 200 OK\r\nContent-Type: multipart/x-mixed-replace; boundary=\r\n\r\n", "not a multipart stream"},
      {"HTTP/1.0 200 OK\r\nContent-Type: multipart/x-mixed-replace; boundary=\"\"\r\n\r\n", "not a multipart stream"},
      // Not a status line this parser reads, or not at the start: ignored, as any bytes before a status line.
      {"HTTP/2.0 200 OK\r\n" + multipart, ""},
      {"HTTP/1.0 2000 OK\r\n" + multipart, ""},
      {"HTTP/1.0 20 OK\r\n" + multipart, ""},
      {"HTTP/1.0 200OK\r\n" + multipart, ""},
      {"junk HTTP/1.0 401 Unauthorized\r\n" + multipart, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer.substr(0, 40));
    const std::string stream = c.answer + parts;
    Fed whole;
    whole.Feed(stream);
    EXPECT_TRUE(whole.All().empty());
    EXPECT_EQ(whole.refusal, c.refusal);
    EXPECT_EQ(whole.mediaVerdicts, 0);
    // Wherever the answer is cut, the same refusal must follow, with nothing delivered.
    for (size_t i = 1; i < stream.size(); ++i) {
      Fed split(4096);
      split.Feed(stream.substr(0, i));
      split.Feed(stream.substr(i));
      ASSERT_EQ(split.refusal, c.refusal) << "split at " << i;
      ASSERT_TRUE(split.All().empty());
    }
  }
  // A new connection may answer differently.
  Fed fed;
  // A 503 refuses the first connection. OnReconnect then starts the next connection fresh, and
  // refusal is cleared here because Note does not reset it.
  fed.Feed("HTTP/1.0 503 Service Unavailable\r\n\r\n");
  EXPECT_EQ(fed.refusal, "503 Service Unavailable");
  fed.receiver.OnReconnect();
  fed.refusal.clear();
  fed.Feed(Response("b1") + parts);
  EXPECT_EQ(fed.All(), (Frames{{"image/jpeg", "x"}, {"image/jpeg", "y"}}));
  EXPECT_EQ(fed.refusal, "");
}

// Challenges are collected from every WWW-Authenticate line in order, matched in any case. Each
// value is kept as written after the colon, with the blank after the colon dropped.
TEST(MultipartParser, ARefusalCarriesTheChallengesOfItsHeader) {
  const std::string answer =
      "HTTP/1.0 401 Unauthorized\r\nServer: cam\r\nWWW-Authenticate: Digest realm=\"a\", nonce=\"N/1==\"\r\n"
      "www-authenticate:Basic realm=\"a\"\r\n\r\nlogin required";
  const std::vector<std::string> challenges = {"Digest realm=\"a\", nonce=\"N/1==\"", "Basic realm=\"a\""};
  for (size_t i = 1; i < answer.size(); ++i) {
    Fed fed(4096);
    fed.Feed(answer.substr(0, i));
    fed.Feed(answer.substr(i));
    ASSERT_EQ(fed.refusal, "401 Unauthorized") << "split at " << i;
    ASSERT_EQ(fed.challenges, challenges) << "split at " << i;
  }
  // Cut short by the camera's close: the lines that arrived whole count.
  Fed cut;
  // The last challenge line is cut off. No refusal comes before End, and End then reports only the
  // lines that arrived whole.
  cut.Feed("HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Digest nonce=\"n\"\r\nWWW-Authenticate: Digest nonce=\"cu");
  EXPECT_EQ(cut.refusal, "");
  cut.End();
  EXPECT_EQ(cut.refusal, "401 Unauthorized");
  EXPECT_EQ(cut.challenges, (std::vector<std::string>{"Digest nonce=\"n\""}));
  Fed statusOnly;
  // A status line ended by a lone LF, followed by the connection's end, is enough for a refusal.
  statusOnly.Feed("HTTP/1.0 503 Busy\n");
  statusOnly.End();
  EXPECT_EQ(statusOnly.refusal, "503 Busy");
  // A header too long to read refuses without its challenges, in a large
  // buffer or a small one.
  for (const uint32_t size : {5000000u, 4096u}) {
    Fed endless(size);
    // The 20000-byte header line refuses at once, without End, in the 5000000-byte buffer as well,
    // so this header limit is not the frame buffer size.
    endless.Feed("HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Digest nonce=\"n\"\r\nX: " + std::string(20000, 'x'));
    EXPECT_EQ(endless.refusal, "401 Unauthorized");
    EXPECT_TRUE(endless.challenges.empty());
  }
  // The end of a stream is no refusal.
  Fed stream;
  // The connection ends inside the next part's header. The media verdict already given stands, and
  // End adds no refusal.
  stream.Feed(Response("b") + PartBytes("b", {"image/jpeg", "x", ""}) + "--b\r\nContent-Type: image/jpeg\r\n");
  stream.End();
  EXPECT_EQ(stream.refusal, "");
  EXPECT_EQ(stream.mediaVerdicts, 1);
}

TEST(MultipartParser, DeliversEveryCompletePartOfOneChunkAtOnce) {
  Fed fed;
  std::string stream = Response("b");
  // Parts alternate, with even numbers as video and odd as audio, giving 25 of each; the last
  // audio part is number 49.
  for (int i = 0; i < 50; ++i) stream += PartBytes("b", {i % 2 ? "audio/pcmu" : "image/jpeg", std::to_string(i), ""});
  fed.Feed(stream);
  EXPECT_EQ(fed.queues.Video().size(), 25u);
  EXPECT_EQ(fed.queues.Audio().size(), 25u);
  EXPECT_EQ(ToString(fed.queues.Audio().back().data), "49");
}

TEST(MultipartParser, AReconnectDropsTheStalePartAndReadsTheNewResponseHeader) {
  Fed fed;
  // The stale part announces 50 bytes but only 12 arrive before the reconnect.
  fed.Feed(Response("old") + PartBytes("old", {"image/jpeg", "one", ""}) +
           "--old\r\nContent-Type: image/jpeg\r\nContent-Length: 50\r\n\r\nhalf of a bo");
  fed.receiver.OnReconnect();
  // The new answer's header would otherwise be taken as the stale body.
  fed.Feed(Response("new") + PartBytes("new", {"image/jpeg", "two", ""}) + PartBytes("new", {"audio/pcmu", "3", ""}));
  // The part "one", completed before the reconnect, stays delivered.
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
  // By these cases, "audio" is added as a query item, with "?" or "&" as the URL needs. A URL that
  // already holds a lowercase "audio" in its path or query is left alone, while "/AUDIO" still
  // gets one, so the match is case sensitive.
  for (const auto& [in, out] : cases) EXPECT_EQ(CHTTPClientConnection::WithAudioRequest(in), out);
}

}  // namespace

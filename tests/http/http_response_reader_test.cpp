// HTTP answers of cameras' SOAP endpoints as they arrive: every way a body
// is framed, cut into pieces at every byte, and what is not HTTP.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/http_response_reader.h"

namespace {
using EState = CHttpResponseReader::EState;

struct CRead {
  EState state;
  int status = 0;
  std::string statusLine;
  std::string body;
};

// Fed in the pieces given, then the end of the connection when close is set.
CRead Read(const std::vector<std::string>& pieces, bool close) {
  CHttpResponseReader reader;
  for (const std::string& piece : pieces) reader.Add(piece);
  if (close) reader.Finish();
  return {reader.State(), reader.Status(), reader.StatusLine(), reader.Body()};
}

// Every split of one answer into two pieces, and byte by byte, reads alike.
void ExpectEverySplit(const std::string& answer, bool close, EState state, int status, const std::string& body) {
  std::vector<std::vector<std::string>> splits = {{answer}};
  for (size_t at = 1; at < answer.size(); ++at) splits.push_back({answer.substr(0, at), answer.substr(at)});
  std::vector<std::string> bytes;
  for (const char c : answer) bytes.emplace_back(1, c);
  splits.push_back(bytes);
  for (const auto& pieces : splits) {
    const CRead r = Read(pieces, close);
    ASSERT_EQ(r.state, state) << answer << " in " << pieces.size() << " pieces, first " << pieces[0].size();
    if (state != EState::Complete) continue;
    ASSERT_EQ(r.status, status) << answer;
    ASSERT_EQ(r.body, body) << answer;
  }
}
}  // namespace

TEST(HttpResponseReader, EveryFramingInEverySplit) {
  struct Case {
    std::string answer;
    bool close;  // the camera closes the connection after it
    int status;
    std::string body;
  };
  const std::string soap = "<s:Envelope/>";
  const Case cases[] = {
      {"HTTP/1.1 200 OK\r\nContent-Type: application/soap+xml\r\nContent-Length: 13\r\n\r\n" + soap, false, 200, soap},
      // What follows the body is not part of it.
      {"HTTP/1.1 200 OK\r\ncontent-length:  13 \r\n\r\n" + soap + "garbage", false, 200, soap},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;ext=1\r\n<s:En\r\n8\r\nvelope/>\r\n0\r\nX-T: 1\r\n\r\n",
       false, 200, soap},
      {"HTTP/1.0 500 Internal Server Error\r\nServer: cam\r\n\r\n" + soap, true, 500, soap},
      {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 400 Bad Request\r\nContent-Length: 2\r\n\r\nno", false, 400, "no"},
      // Bare line feeds and no reason phrase, as small web servers send them.
      {"HTTP/1.1 401\nWWW-Authenticate: Digest realm=\"r\"\nContent-Length: 0\n\n", false, 401, ""},
      {"HTTP/1.1 204 No Content\r\n\r\n", false, 204, ""},
  };
  for (const Case& c : cases) ExpectEverySplit(c.answer, c.close, EState::Complete, c.status, c.body);

  const CRead r = Read({"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"}, false);
  EXPECT_EQ(r.statusLine, "404 Not Found");
  CHttpResponseReader reader;
  reader.Add("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest a=1\r\n  , b=2\r\nContent-Length: 0\r\n\r\n");
  EXPECT_EQ(reader.Header(), "WWW-Authenticate: Digest a=1\r\n  , b=2\r\nContent-Length: 0\r\n");
}

TEST(HttpResponseReader, WhatIsNotAWholeHttpAnswer) {
  struct Case {
    std::string answer;
    bool close;
  };
  const Case cases[] = {
      {"<html>hello</html>", true},
      {"HTTP/1.1 2000 OK\r\n\r\n", true},
      {"HTTP/2 200 OK\r\n\r\n", true},
      {"HTTP/1.1 200 OK\r\nContent-Length: 13\r\n\r\n<s:Env", true},  // cut short
      {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\nabcdef", false},
      {"HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\n", false},
      {"HTTP/1.1 200 OK\r\nContent-Length: 99999999999\r\n\r\n", false},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", false},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabcX\r\n0\r\n\r\n", false},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nffffffffff\r\n", false},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n", true},  // no last chunk
  };
  for (const Case& c : cases) ExpectEverySplit(c.answer, c.close, EState::Bad, 0, "");

  // A header block or a body that never ends is given up, not kept.
  CHttpResponseReader header;
  EXPECT_EQ(header.Add("HTTP/1.1 200 OK\r\n" + std::string(CHttpResponseReader::kMaxHeaderBytes, 'x')), EState::Bad);
  CHttpResponseReader body;
  body.Add("HTTP/1.1 200 OK\r\n\r\n");
  EState state = EState::Incomplete;
  for (size_t sent = 0; sent <= CHttpResponseReader::kMaxBodyBytes && state == EState::Incomplete; sent += 65536)
    state = body.Add(std::string(65536, 'b'));
  EXPECT_EQ(state, EState::Bad);
}

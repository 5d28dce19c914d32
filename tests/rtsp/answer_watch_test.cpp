// Which challenges of a 401 answer reach GStreamer's client: a hostile
// camera's malformed ones crashed it.
#include "rtsp/answer_watch.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(AnswerWatchTest, OnlyShortWholeChallengesReachTheClient) {
  const std::string manyParams = "Digest realm=\"c\", nonce=\"n\"" + std::string(40, ',');
  const struct {
    std::string challenge;
    bool usable;
  } cases[] = {
      {"Basic realm=\"cam\"", true},
      {"Basic", true},
      {"Digest realm=\"cam\", nonce=\"abc\", qop=\"auth\"", true},
      {"digest realm=\"cam\", nonce=\"abc\", algorithm=SHA-256", true},
      {"Digest", false},
      {"Digest realm=\"cam\"", false},
      {"Digest realm=\"cam\", nonce=\"n", false},  // a quote left open
      {"Digest realm=\"cam\", nonce=\"" + std::string(2000, 'n') + "\"", false},
      {manyParams, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.challenge.substr(0, 60));
    EXPECT_EQ(IsUsableChallenge(c.challenge), c.usable);
  }
}

}  // namespace

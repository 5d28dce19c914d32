#pragma once
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

// The test camera's Digest login: issues challenges (one per algorithm, in
// the order given, sharing a fresh nonce) and checks the answers a request
// carries, hashing with FFmpeg's hash functions so that the client's own
// code is not what checks it. Any client thread may call it.
class CDigestLogin {
 public:
  enum class EVerdict {
    Accepted,
    Rejected,  // no answer, a wrong one, or a nonce count that does not grow
    Stale,     // right, but on a nonce that has served its answers
  };

  static constexpr const char* kRealm = "tavrel camera";

  // algorithms: "MD5", "SHA-256", "MD5-sess" and/or "SHA-256-sess".
  // nonceUses > 0: a nonce accepts that many answers, later ones are stale
  // (0: no limit).
  CDigestLogin(std::string user, std::string password, std::vector<std::string> algorithms, int nonceUses);

  // The request as received, from its request line to the blank line.
  EVerdict Check(const std::string& request);
  // The WWW-Authenticate lines of a 401 answer, each ending in CR LF.
  std::string Challenge(bool stale);
  // How many challenges said stale=true.
  int StaleChallenges() const { return staleChallenges_.load(); }

 private:
  struct CNonce {
    int uses = 0;
    uint32_t lastCount = 0;
    std::string sessionKey;  // "-sess": the first accepted answer's HA1
  };

  const std::string user_, password_;
  const std::vector<std::string> algorithms_;
  const int nonceUses_;
  const std::string opaque_;
  std::atomic<int> staleChallenges_{0};

  std::mutex lock_;  // guards nonces_ and issued_
  std::map<std::string, CNonce> nonces_;
  uint32_t issued_ = 0;
};

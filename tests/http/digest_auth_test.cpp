#include <glib.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "http/auth_challenge.h"
#include "http/digest_auth.h"
#include "http/http_authenticator.h"

namespace {

// The example of RFC 7616 (section 3.9.1) with its worked answers, RFC 2617's
// example, and answers of the other forms checked against Python's hashlib.
TEST(DigestAuth, ResponsesMatchTheWorkedExamples) {
  const std::string nonce7616 = "7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v";
  const std::string cnonce7616 = "f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ";
  struct Case {
    const char* what;
    EDigestHash hash;
    bool session;
    std::string user, realm, password, nonce, qop, cnonce;
    uint32_t nc;
    const char* response;
    std::string sessionCnonce = "";
  };
  const Case cases[] = {
      {"RFC 7616 MD5", EDigestHash::Md5, false, "Mufasa", "http-auth@example.org", "Circle of Life", nonce7616,
       "auth", cnonce7616, 1, "8ca523f5e9506fed4657c9700eebdbec"},
      {"RFC 7616 SHA-256", EDigestHash::Sha256, false, "Mufasa", "http-auth@example.org", "Circle of Life", nonce7616,
       "auth", cnonce7616, 1, "753927fa0e85d155564e2e272a28d1802ca10daf4496794697cf8db5856cb6c1"},
      {"RFC 2617 MD5", EDigestHash::Md5, false, "Mufasa", "testrealm@host.com", "Circle Of Life",
       "dcd98b7102dd2f0e8b11d0f600bfb0c093", "auth", "0a4f113b", 1, "6629fae49393a05397450978507c4ef1"},
      {"no qop", EDigestHash::Md5, false, "Mufasa", "testrealm@host.com", "Circle Of Life",
       "dcd98b7102dd2f0e8b11d0f600bfb0c093", "", "", 1, "670fd8c2df070c60b045671b8b24ff02"},
      {"SHA-256-sess, nc 10", EDigestHash::Sha256, true, "Mufasa", "http-auth@example.org", "Circle of Life",
       nonce7616, "auth", cnonce7616, 10, "748317db84c65271b7674b657f77b6d9e80249588df09466740f18f44e8d43d2"},
      // A later answer on the same nonce: its own cnonce, the first answer's session key.
      {"MD5-sess, nc 2 on the first answer's key", EDigestHash::Md5, true, "Mufasa", "testrealm@host.com",
       "Circle Of Life", "dcd98b7102dd2f0e8b11d0f600bfb0c093", "auth", "0a4f113b", 2,
       "b6c4dc26b473ad804920753962a3bafc", "c0ffee11"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CDigestInput in;
    in.hash = c.hash;
    in.session = c.session;
    in.user = c.user;
    in.realm = c.realm;
    in.password = c.password;
    in.method = "GET";
    in.uri = "/dir/index.html";
    in.nonce = c.nonce;
    in.qop = c.qop;
    in.nonceCount = c.nc;
    in.cnonce = c.cnonce;
    in.sessionCnonce = c.sessionCnonce;
    EXPECT_EQ(CDigestAuth::Response(in), c.response);
  }
}

// The RFC 7616 server's challenges, answered as its example shows.
TEST(DigestAuth, AnswersTheRfcChallengeWithEveryParameterItNeeds) {
  const std::string header =
      "\r\nWWW-Authenticate: Digest\r\n"
      "    realm=\"http-auth@example.org\",\r\n"
      "    qop=\"auth, auth-int\",\r\n"
      "    algorithm=SHA-256,\r\n"
      "    nonce=\"7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v\",\r\n"
      "    opaque=\"FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS\"\r\n"
      "WWW-Authenticate: Digest\r\n"
      "    realm=\"http-auth@example.org\",\r\n"
      "    qop=\"auth, auth-int\",\r\n"
      "    algorithm=MD5,\r\n"
      "    nonce=\"7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v\",\r\n"
      "    opaque=\"FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS\"\r\n";
  std::vector<CAuthChallenge> challenges;
  for (const auto& value : CAuthChallenge::HeaderValues(header, "www-authenticate"))
    for (auto& c : CAuthChallenge::Parse(value)) challenges.push_back(std::move(c));
  ASSERT_EQ(challenges.size(), 2u);
  CDigestAuth digest;
  ASSERT_TRUE(CDigestAuth::Choose(challenges, digest));
  EXPECT_EQ(digest.Hash(), EDigestHash::Sha256);
  EXPECT_EQ(digest.Authorization("Mufasa", "Circle of Life", "GET", "/dir/index.html", 1,
                                 "f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ"),
            "Digest username=\"Mufasa\", realm=\"http-auth@example.org\", "
            "nonce=\"7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v\", uri=\"/dir/index.html\", algorithm=SHA-256, "
            "response=\"753927fa0e85d155564e2e272a28d1802ca10daf4496794697cf8db5856cb6c1\", "
            "opaque=\"FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS\", qop=auth, nc=00000001, "
            "cnonce=\"f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ\"");
  // A user name that would end the header line gets no answer at all.
  EXPECT_EQ(digest.Authorization("Mu\r\nX: 1", "pw", "GET", "/", 1, "c"), "");
  // Quotes and backslashes in a user name are escaped.
  EXPECT_NE(digest.Authorization("a\"b\\", "pw", "GET", "/", 1, "c").find("username=\"a\\\"b\\\\\""),
            std::string::npos);
}

TEST(AuthChallenge, ReadsChallengesAsCamerasSendThem) {
  using Params = std::vector<std::pair<std::string, std::string>>;
  struct Expected {
    std::string scheme;
    Params params;
    std::string token68;
  };
  struct Case {
    std::string value;
    std::vector<Expected> challenges;
  };
  const Case cases[] = {
      {"Digest realm=\"cam\", nonce=\"abc\", qop=\"auth\"",
       {{"Digest", {{"realm", "cam"}, {"nonce", "abc"}, {"qop", "auth"}}, ""}}},
      // Several challenges on one line, names in any case, blanks around "=".
      {"Basic realm=\"x\", DIGEST Realm = \"y\" ,NONCE=n1",
       {{"Basic", {{"realm", "x"}}, ""}, {"DIGEST", {{"realm", "y"}, {"nonce", "n1"}}, ""}}},
      // Bare values that are no tokens, escapes inside quotes, a comma inside quotes.
      {"Digest nonce=ab/c==, realm=\"a\\\"b\\\\c, d\", stale=TRUE",
       {{"Digest", {{"nonce", "ab/c=="}, {"realm", "a\"b\\c, d"}, {"stale", "TRUE"}}, ""}}},
      {"Negotiate abc+/d==, Basic", {{"Negotiate", {}, "abc+/d=="}, {"Basic", {}, ""}}},
      // The first of a parameter sent twice; empty list elements.
      {",, Digest nonce=a,, nonce=b ,", {{"Digest", {{"nonce", "a"}}, ""}}},
      // What cannot be read is left out.
      {"realm=orphan, Digest nonce=\"unclosed", {{"Digest", {{"nonce", "unclosed"}}, ""}}},
      {"Digest junk here, nonce=x", {{"Digest", {{"nonce", "x"}}, ""}}},
      {"\"quoted\", Digest nonce=x", {{"Digest", {{"nonce", "x"}}, ""}}},
      {"\"quoted\" Digest nonce=x", {}},  // one element, and no challenge
      {"", {}},
      {"   ", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const auto got = CAuthChallenge::Parse(c.value);
    ASSERT_EQ(got.size(), c.challenges.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].scheme, c.challenges[i].scheme);
      EXPECT_EQ(got[i].params, c.challenges[i].params);
      EXPECT_EQ(got[i].token68, c.challenges[i].token68);
    }
  }
}

TEST(AuthChallenge, FindsEveryHeaderLineOfAName) {
  const std::string header =
      "\r\nServer: cam\r\nwww-authenticate : Basic realm=\"a\"\r\nX-Other: 1\r\n"
      "WWW-Authenticate: Digest nonce=n,\r\n\trealm=r\nWWW-Authenticate-Not: no\r\n";
  EXPECT_EQ(CAuthChallenge::HeaderValues(header, "WWW-Authenticate"),
            (std::vector<std::string>{"Basic realm=\"a\"", "Digest nonce=n, realm=r"}));
  EXPECT_TRUE(CAuthChallenge::HeaderValues("", "WWW-Authenticate").empty());
}

// Which challenge is answered: the strongest one this client speaks.
TEST(DigestAuth, ChoosesTheStrongestChallengeItCanAnswer) {
  struct Case {
    std::string value;
    bool found;
    EDigestHash hash;
    bool session;
    std::string nonce;
  };
  const Case cases[] = {
      {"Digest nonce=a, Digest algorithm=SHA-256, nonce=b", true, EDigestHash::Sha256, false, "b"},
      {"Digest algorithm=sha-256-sess, qop=auth, nonce=a", true, EDigestHash::Sha256, true, "a"},
      {"Digest algorithm=MD5-sess, qop=\"auth-int,auth\", nonce=a", true, EDigestHash::Md5, true, "a"},
      {"Digest algorithm=SHA-512-256, nonce=a, Digest algorithm=MD5, nonce=b", true, EDigestHash::Md5, false, "b"},
      {"Digest realm=r, nonce=a, qop=auth-int", false, EDigestHash::Md5, false, ""},
      {"Digest algorithm=MD5-sess, nonce=a", false, EDigestHash::Md5, false, ""},  // -sess needs a cnonce
      {"Digest realm=r", false, EDigestHash::Md5, false, ""},
      {"Digest nonce=\"\"", false, EDigestHash::Md5, false, ""},
      {"Basic realm=r", false, EDigestHash::Md5, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    CDigestAuth digest;
    ASSERT_EQ(CDigestAuth::Choose(CAuthChallenge::Parse(c.value), digest), c.found);
    if (!c.found) continue;
    EXPECT_EQ(digest.Hash(), c.hash);
    EXPECT_EQ(digest.Session(), c.session);
    EXPECT_EQ(digest.Nonce(), c.nonce);
  }
  CDigestAuth digest;
  ASSERT_TRUE(CDigestAuth::Choose(CAuthChallenge::Parse("Digest nonce=a, stale=true"), digest));
  EXPECT_TRUE(digest.Stale());
  // A nonce with a line end could never be echoed.
  EXPECT_FALSE(CDigestAuth::Choose(CAuthChallenge::Parse("Digest nonce=\"a\r\nX: 1\""), digest));
}

// When the next request goes at once, and what it carries.
TEST(HttpAuthenticator, AnswersEachChallengeOnceAndWaitsOnAWrongPassword) {
  const std::vector<std::string> first = {"Digest realm=\"r\", qop=\"auth\", nonce=\"n1\", opaque=\"o\""};
  const std::vector<std::string> again = {"Digest realm=\"r\", qop=\"auth\", nonce=\"n2\", opaque=\"o\""};
  const std::vector<std::string> stale = {"Digest realm=\"r\", qop=\"auth\", nonce=\"n3\", stale=true"};
  // The value of one field of an Authorization line.
  const auto field = [](const std::string& line, const std::string& name) {
    const size_t at = line.find(", " + name + "=");
    if (at == std::string::npos) return std::string();
    const size_t from = at + name.size() + 3;
    const size_t to = line.find_first_of(",\r", from);
    return line.substr(from, to - from);
  };

  CHttpAuthenticator auth(true, "admin", "secret", "/video?audio");
  EXPECT_EQ(auth.NextAuthorization(), "") << "nothing before the camera asks";
  EXPECT_TRUE(auth.Refused(first)) << "a Digest challenge: answered at once";
  std::string line = auth.NextAuthorization();
  EXPECT_EQ(line.rfind("Authorization: Digest username=\"admin\", realm=\"r\", nonce=\"n1\", uri=\"/video?audio\"", 0), 0u)
      << line;
  EXPECT_EQ(field(line, "nc"), "00000001");
  const std::string cnonce = field(line, "cnonce");
  EXPECT_EQ(cnonce.size(), 34u);  // 32 hex digits in quotes
  EXPECT_EQ(line.find("secret"), std::string::npos);
  EXPECT_FALSE(auth.Refused(again)) << "an answer refused without stale: a wrong password, so the pause";
  line = auth.NextAuthorization();
  EXPECT_NE(line.find("nonce=\"n2\""), std::string::npos);
  EXPECT_EQ(field(line, "nc"), "00000001");
  EXPECT_NE(field(line, "cnonce"), cnonce);
  EXPECT_FALSE(auth.Refused(again)) << "the same nonce refused again";
  EXPECT_EQ(field(auth.NextAuthorization(), "nc"), "00000002");
  auth.Accepted();
  // A nonce that let pictures through is retired: the new challenge is answered at once.
  EXPECT_TRUE(auth.Refused(first));
  EXPECT_FALSE(auth.NextAuthorization().empty());
  EXPECT_FALSE(auth.Refused(again));
  // Stale: the password was right, so at once; but a camera that calls
  // every answer stale gets a pause all the same.
  int atOnce = 0;
  for (int i = 0; i < 10; ++i) {
    auth.NextAuthorization();
    if (!auth.Refused(stale)) break;
    ++atOnce;
  }
  EXPECT_EQ(atOnce, CHttpAuthenticator::kMaxAnswersAtOnce);
  // A camera that asks for Basic instead gets Basic, at once.
  auth.NextAuthorization();
  EXPECT_TRUE(auth.Refused({"Basic realm=\"cam\""}));
  EXPECT_EQ(auth.NextAuthorization(), "Authorization: Basic YWRtaW46c2VjcmV0\r\n");
  EXPECT_EQ(auth.Scheme(), ELoginScheme::Basic);

  // A user name that cannot go into an answer gets none, and its refusal waits.
  CHttpAuthenticator control(true, "ad\x01min", "pw", "/video");
  EXPECT_TRUE(control.Refused(first));
  EXPECT_EQ(control.NextAuthorization(), "");
  EXPECT_FALSE(control.Refused(first));

  // Without credentials nothing is sent and nothing goes at once.
  CHttpAuthenticator none(false, "", "", "/video");
  EXPECT_EQ(none.NextAuthorization(), "");
  EXPECT_FALSE(none.Refused(first));
  EXPECT_EQ(none.NextAuthorization(), "");
}

// What the first refusal asks for decides the next request: the password
// goes in Basic form only to a camera that asks for Basic and offers
// nothing better.
TEST(HttpAuthenticator, SendsBasicOnlyWhenTheCameraAsksForIt) {
  const std::string basic = "Authorization: Basic YWRtaW46c2VjcmV0\r\n";
  const std::string digest = "Digest realm=\"r\", qop=\"auth\", nonce=\"n1\"";
  struct Case {
    const char* what;
    std::vector<std::string> challenges;
    bool atOnce;
    std::string next;  // "Digest": a Digest answer
    ELoginScheme scheme;
  };
  const Case cases[] = {
      {"Basic", {"Basic realm=\"cam\""}, true, basic, ELoginScheme::Basic},
      {"Basic before Digest, on two lines", {"Basic realm=\"cam\"", digest}, true, "Digest", ELoginScheme::Digest},
      {"Basic and Digest on one line", {"Basic realm=\"cam\", " + digest}, true, "Digest", ELoginScheme::Digest},
      {"a Digest it cannot answer, and Basic", {"Digest nonce=a, qop=auth-int", "basic realm=x"}, true, basic,
       ELoginScheme::Basic},
      {"a Digest it cannot answer", {"Digest nonce=a, algorithm=SHA-512-256"}, false, "", ELoginScheme::Unknown},
      {"another scheme", {"Negotiate abc=="}, false, "", ELoginScheme::Unknown},
      {"no challenge (503, 404 ...)", {}, false, "", ELoginScheme::Unknown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CHttpAuthenticator auth(true, "admin", "secret", "/video");
    ASSERT_EQ(auth.NextAuthorization(), "");
    EXPECT_EQ(auth.Refused(c.challenges), c.atOnce);
    EXPECT_EQ(auth.Scheme(), c.scheme);
    const std::string next = auth.NextAuthorization();
    if (c.next == "Digest") {
      EXPECT_EQ(next.rfind("Authorization: Digest username=\"admin\"", 0), 0u) << next;
    } else {
      EXPECT_EQ(next, c.next);
    }
    // Refused again after its answer: a wrong password, so the pause.
    if (!next.empty()) {
      EXPECT_FALSE(auth.Refused(c.challenges));
    }
  }

  // What the camera asked for on an earlier connection: Basic goes at once,
  // Digest waits for the camera's challenge (a nonce is needed).
  CHttpAuthenticator knownBasic(true, "admin", "secret", "/video", ELoginScheme::Basic);
  EXPECT_EQ(knownBasic.NextAuthorization(), basic);
  EXPECT_FALSE(knownBasic.Refused({"Basic realm=\"cam\""})) << "Basic refused after Basic: a wrong password";
  // The camera now asks for Digest: it gets Digest at once, and no more Basic.
  EXPECT_TRUE(knownBasic.Refused({digest}));
  EXPECT_EQ(knownBasic.NextAuthorization().rfind("Authorization: Digest ", 0), 0u);
  EXPECT_EQ(knownBasic.Scheme(), ELoginScheme::Digest);
  // A camera that stops asking for anything this client answers gets nothing.
  CHttpAuthenticator gone(true, "admin", "secret", "/video", ELoginScheme::Basic);
  gone.NextAuthorization();
  EXPECT_FALSE(gone.Refused({"Negotiate abc=="}));
  EXPECT_EQ(gone.NextAuthorization(), "");
  CHttpAuthenticator knownDigest(true, "admin", "secret", "/video", ELoginScheme::Digest);
  EXPECT_EQ(knownDigest.NextAuthorization(), "");
}

// The cnonce comes from the system's random source. GLib's generator is a
// Mersenne Twister that anyone in the process may seed, and whose output a
// camera could work out from enough of it.
TEST(HttpAuthenticator, TheCnonceIsNotGLibsGeneratorsNextNumbers) {
  const std::vector<std::string> challenge = {"Digest realm=\"r\", qop=\"auth\", nonce=\"n1\""};
  const auto cnonceOf = [](const std::string& line) {
    const size_t at = line.find("cnonce=\"") + 8;
    return line.substr(at, line.find('"', at) - at);
  };
  g_random_set_seed(20240601);
  char predicted[33];
  std::snprintf(predicted, sizeof predicted, "%08x%08x%08x%08x", g_random_int(), g_random_int(), g_random_int(),
                g_random_int());
  g_random_set_seed(20240601);
  CHttpAuthenticator auth(true, "admin", "secret", "/video");
  auth.Refused(challenge);
  const std::string first = cnonceOf(auth.NextAuthorization());
  EXPECT_NE(first, predicted);
  EXPECT_EQ(first.size(), 32u);
  EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos) << first;
  EXPECT_NE(cnonceOf(auth.NextAuthorization()), first);
}

}  // namespace

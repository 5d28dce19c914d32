/*
 * Makes a throw-away set of test certificates in a fresh temporary folder with the openssl
 * command-line program: one self-signed certificate, one CA and four leaves signed by it, each
 * with the SHA-256 fingerprint that openssl prints. The constructor runs the steps in order. The
 * first failing step ends the chain and leaves its command and openssl's log in Error(). The CA
 * must be made before the leaves, which are signed with its key. SharedCertificates builds the set
 * once per program, and its destructor removes the folder at exit.
 */
#pragma once
// Certificates made at test time by the openssl program, in a temporary
// folder of their own, for TLS tests of any receiver. Each certificate's
// fingerprint is the one openssl computes, independently of our code.
#include <stdlib.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace test_certificates {

struct CCertificate {
  std::string certFile;  // PEM
  std::string keyFile;   // PEM, unencrypted
  // As `openssl x509 -fingerprint -sha256` prints it: "AB:CD:..." (95 characters).
  std::string fingerprint;

  // 64 lower-case hexadecimal digits, the form a pin is kept in.
  std::string Digits() const {
    // Drops every colon and lowers each letter, so "AB:CD" becomes "abcd"; 95 characters give 64
    // digits.
    std::string digits;
    for (const char c : fingerprint)
      if (c != ':') digits += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return digits;
  }
};

class CTestCertificates {
 public:
  CTestCertificates() {
    // mkdtemp replaces the trailing XXXXXX in place, so the template must be a writable array.
    char folder[] = "/tmp/tavrel-certs-XXXXXX";
    if (mkdtemp(folder) == nullptr) {
      error_ = "no temporary folder";
      return;
    }
    folder_ = folder;
    // && stops at the first failing step, so error_ holds that step's reason and ok_ stays false.
    ok_ = WriteConfig() && MakeSelfSigned() && MakeCa() &&
          MakeLeaf("leaf", "127.0.0.1", "leaf_ip", "-days 30", leaf_) &&
          MakeLeaf("other", "camera.example", "leaf_other", "-days 30", otherHost_) &&
          MakeLeaf("expired", "127.0.0.1", "leaf_ip", "-startdate 20200101000000Z -enddate 20210101000000Z",
                   expired_) &&
          MakeLeaf("future", "127.0.0.1", "leaf_ip", "-startdate 20990101000000Z -enddate 21000101000000Z",
                   notYetValid_);
  }
  ~CTestCertificates() {
    std::error_code ignored;
    // The error_code overload ignores removal failures instead of throwing from a destructor.
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
  }
  // Not copyable: a copy's destructor would remove the folder that the other object still uses.
  CTestCertificates(const CTestCertificates&) = delete;
  CTestCertificates& operator=(const CTestCertificates&) = delete;

  bool Ok() const { return ok_; }
  // What failed, with openssl's output.
  std::string Error() const { return error_; }
  const std::string& Folder() const { return folder_; }

  // Self-signed, for IP address 127.0.0.1.
  const CCertificate& SelfSigned() const { return selfSigned_; }
  // The test CA (certificate only), as TAVREL_CA_FILE names it.
  const CCertificate& Ca() const { return ca_; }
  // From the test CA, for 127.0.0.1, valid now.
  const CCertificate& Leaf() const { return leaf_; }
  // From the test CA, for the host name camera.example only.
  const CCertificate& OtherHost() const { return otherHost_; }
  // From the test CA, for 127.0.0.1, valid in 2020 only.
  const CCertificate& Expired() const { return expired_; }
  // From the test CA, for 127.0.0.1, valid from 2099.
  const CCertificate& NotYetValid() const { return notYetValid_; }

 private:
  std::string Path(const std::string& name) const { return folder_ + "/" + name; }

  bool Run(const std::string& command) {
    const std::string log = Path("openssl.log");
    // Both output streams go to one log, which each command overwrites; it is read back into
    // error_ only on a non-zero status.
    if (std::system((command + " >" + log + " 2>&1").c_str()) == 0) return true;
    std::ifstream in(log);
    error_ = command + "\n" + std::string(std::istreambuf_iterator<char>(in), {});
    return false;
  }

  bool Fingerprint(CCertificate& c) {
    // openssl prints one line: a label, '=', then the colon-separated digits. Only that first line
    // is read.
    FILE* p = popen(("openssl x509 -in " + c.certFile + " -noout -fingerprint -sha256").c_str(), "r");
    if (p == nullptr) return false;
    char line[256] = {};
    const bool read = std::fgets(line, sizeof line, p) != nullptr;
    pclose(p);
    const std::string text = read ? line : "";
    const size_t equals = text.find('=');
    if (equals == std::string::npos) {
      error_ = "no fingerprint for " + c.certFile + ": " + text;
      return false;
    }
    // 32 bytes as two hex digits each, joined by 31 colons: 64 + 31 = 95. Taking exactly 95 also
    // drops the trailing newline, and a shorter result fails the step.
    c.fingerprint = text.substr(equals + 1, 95);
    return c.fingerprint.size() == 95;
  }

  bool WriteConfig() {
    // An empty database and a starting serial, both of which openssl ca needs.
    std::ofstream(Path("index.txt"));
    std::ofstream(Path("serial")) << "1000\n";
    std::ofstream config(Path("openssl.cnf"));
    config << "[req]\ndistinguished_name = dn\n[dn]\n"
           << "[self_signed]\nbasicConstraints = critical, CA:FALSE\n"
           << "keyUsage = critical, digitalSignature, keyEncipherment\nextendedKeyUsage = serverAuth\n"
           << "subjectAltName = IP:127.0.0.1\n"
           << "[ca_root]\nbasicConstraints = critical, CA:TRUE\nkeyUsage = critical, keyCertSign, cRLSign\n"
           << "subjectKeyIdentifier = hash\n"
           << "[leaf_ip]\nbasicConstraints = critical, CA:FALSE\n"
           << "keyUsage = critical, digitalSignature, keyEncipherment\nextendedKeyUsage = serverAuth\n"
           << "subjectAltName = IP:127.0.0.1\nauthorityKeyIdentifier = keyid\n"
           << "[leaf_other]\nbasicConstraints = critical, CA:FALSE\n"
           << "keyUsage = critical, digitalSignature, keyEncipherment\nextendedKeyUsage = serverAuth\n"
           << "subjectAltName = DNS:camera.example\nauthorityKeyIdentifier = keyid\n"
           << "[ca]\ndefault_ca = test_ca\n"
           << "[test_ca]\ndatabase = " << Path("index.txt") << "\nnew_certs_dir = " << folder_
           << "\nserial = " << Path("serial") << "\ndefault_md = sha256\npolicy = any_name\nunique_subject = no\n"
           << "[any_name]\ncommonName = supplied\n";
    // The stream's state tells whether the whole config was written.
    return static_cast<bool>(config);
  }

  std::string NewKey(const std::string& name) const {
    // A P-256 EC key, written unencrypted (-nodes) beside its certificate.
    return "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " + Path(name + ".key");
  }

  bool MakeSelfSigned() {
    // The fingerprint stays empty until Fingerprint() fills it in.
    selfSigned_ = {Path("self.pem"), Path("self.key"), ""};
    return Run("openssl req -x509 -config " + Path("openssl.cnf") + " -extensions self_signed " + NewKey("self") +
               " -out " + selfSigned_.certFile + " -days 30 -subj /CN=127.0.0.1") &&
           Fingerprint(selfSigned_);
  }

  bool MakeCa() {
    // Must run before any MakeLeaf, which signs with ca_'s key file.
    ca_ = {Path("ca.pem"), Path("ca.key"), ""};
    return Run("openssl req -x509 -config " + Path("openssl.cnf") + " -extensions ca_root " + NewKey("ca") +
               " -out " + ca_.certFile + " -days 30 -subj '/CN=Tavrel Test CA'") &&
           Fingerprint(ca_);
  }

  bool MakeLeaf(const std::string& name, const std::string& host, const std::string& extensions,
                const std::string& validity, CCertificate& leaf) {
    leaf = {Path(name + ".pem"), Path(name + ".key"), ""};
    // Two steps: a request with a new key and the host as its common name, then signing by the CA
    // with the named extensions section and the given validity options.
    return Run("openssl req -new -config " + Path("openssl.cnf") + " " + NewKey(name) + " -out " +
               Path(name + ".csr") + " -subj /CN=" + host) &&
           Run("openssl ca -batch -notext -config " + Path("openssl.cnf") + " -cert " + ca_.certFile + " -keyfile " +
               ca_.keyFile + " -extensions " + extensions + " " + validity + " -in " + Path(name + ".csr") +
               " -out " + leaf.certFile) &&
           Fingerprint(leaf);
  }

  std::string folder_;
  bool ok_ = false;
  std::string error_;
  CCertificate selfSigned_, ca_, leaf_, otherHost_, expired_, notYetValid_;
};

// One set for the whole test program, made on first use and removed at exit.
inline const CTestCertificates& SharedCertificates() {
  // Built on the first call, with thread-safe initialisation as C++ guarantees for a local static,
  // and destroyed at program exit, which removes the folder.
  static const CTestCertificates certificates;
  return certificates;
}

}  // namespace test_certificates

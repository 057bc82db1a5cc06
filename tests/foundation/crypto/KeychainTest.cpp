#include "foundation/crypto/Keychain.h"
#include "foundation/crypto/OpenSSL.h"
#include "tests/support/Identities.h"
#include "tests/support/Test.h"

namespace foundation {
namespace {

class KeychainTest : public testing::Test {
 protected:
  fs::path write(const fs::path& name, std::string_view content,
                 fs::perms mode = fs::perms(0600)) const {
    const fs::path path = folder_.write(name, keepForFuzzing("Keychain", content));
    fs::permissions(path, mode);
    return path;
  }
  /// What this command of `openssl` makes of the family's PEM text.
  std::string madeBy(const std::string& command) const {
    return outputOf(
        {"sh", "-c", "openssl " + command + " -in $0", folder_.write("made/from", family_.pem())});
  }
  bool holdsTheLeafsKey(const fs::path& path) const {
    const auto keychain = Keychain::open(path);
    EXPECT_EQ(problemOf(keychain), "");
    return keychain && keychain->identityForCertificate(family_.leaf.certificate());
  }
  static std::string problemWith(const fs::path& path) { return problemOf(Keychain::open(path)); }

  TemporaryFolder folder_;
  Family family_ = makeFamily();
};

TEST_F(KeychainTest, PEMFileHoldsAnyNumberOfKeysAndCertificates) {
  const auto other = makeLeaf(family_.intermediate, {.key = KeyKind::rsa});
  const auto path =
      write("all.pem", "Bag Attributes\n    friendlyName: M\xfcller\n" + family_.pem() +
                           "-----BEGIN X509 CRL-----\nAAAA\n-----END X509 CRL-----\n" +
                           other.certificatePEM() + "\r\n" + other.keyPEM());
  const auto keychain = Keychain::open(path);
  ASSERT_EQ(problemOf(keychain), "");
  EXPECT_EQ(keychain->certificates().size(), 4u);
  ASSERT_EQ(keychain->identities().size(), 2u);
  EXPECT_EQ(keychain->identities()[0].certificate.der(), family_.leaf.der());
  EXPECT_EQ(keychain->identities()[1].certificate.der(), other.der());
  EXPECT_FALSE(keychain->identityForCertificate(family_.root.certificate()));
}

/// As other programs write it: no passphrase differs from an empty one.
std::string withoutPassphrase(const Identity& identity) {
  const Handle<PKCS12, PKCS12_free> file(
      PKCS12_create(nullptr, nullptr, identity.privateKey.native(), identity.certificate.native(),
                    nullptr, 0, 0, 0, 0, 0));
  return encoded(file.get(), i2d_PKCS12);
}

TEST_F(KeychainTest, EncryptedFilesOpenWithTheirPassphraseOnly) {
  const std::string none = "cannot be opened without a passphrase: there is no .password file";
  const std::string wrong =
      "cannot be opened with the passphrase in the .password file beside it: wrong passphrase";
  const std::string passphrase = " -passout 'pass:p\u00e4ss word'";
  for (const std::string command :
       {"pkcs12 -export", "pkcs12 -export -legacy", "pkcs8 -topk8", "pkey -traditional -aes256"}) {
    const auto file = write("locked", madeBy(command + passphrase));
    EXPECT_THAT(problemWith(file), HasSubstr(none)) << command;
    write("locked.password", "wr0ng-guess\n");
    EXPECT_THAT(problemWith(file), AllOf(HasSubstr(wrong), Not(HasSubstr("wr0ng-guess"))));
    write("locked.password", "p\u00e4ss word\r\nsecond line\n");
    EXPECT_TRUE(holdsTheLeafsKey(file)) << command;
    fs::remove(folder_ / "locked.password");
  }
  EXPECT_TRUE(holdsTheLeafsKey(write("open", withoutPassphrase(family_.leaf.identity()))));
  for (const std::string command : {"pkcs12 -export", "pkcs12 -export -legacy"}) {
    const auto file = write("open", madeBy(command + " -passout pass:"));
    EXPECT_TRUE(holdsTheLeafsKey(file)) << command;
    write("open.password", "\n");
    EXPECT_TRUE(holdsTheLeafsKey(file)) << command;
    fs::remove(folder_ / "open.password");
  }
  const std::string aMacs = "login.keychain-db: a Mac's own keychain file";
  EXPECT_THAT(problemWith(write("login.keychain-db", std::string("kych\0\1\0\0", 8))),
              HasSubstr(aMacs));
  EXPECT_THAT(logOf([&] { EXPECT_TRUE(Keychain::open(folder_.path())); }), HasSubstr(aMacs));
}

TEST_F(KeychainTest, FolderIsReadByNameAndUnreadableFilesArePassedOver) {
  const ScopedEnvironment home("HOME", folder_.path().c_str());
  EXPECT_TRUE(Keychain::defaultSearchList().certificates().empty());
  const auto second = makeLeaf(family_.intermediate);
  const std::pair<const char*, std::string> files[] = {
      {"2.p12", withoutPassphrase(second.identity())},
      {"1.pem", family_.leaf.certificatePEM() + family_.leaf.keyPEM()},
      {"3.cer", std::string(family_.leaf.der().text())},
      {"4.CRT", family_.root.certificatePEM()},
      {"5.der", std::string(family_.intermediate.der().text())},
      {"0.pem", "-----BEGIN CERTIFICATE-----\nnonsense\n-----END CERTIFICATE-----\n"},
      {".hidden.pem", family_.root.keyPEM()},
      {"notes.txt", family_.root.keyPEM()},
      {"folder.pem/file", ""}};
  for (const auto& [name, content] : files) write(fs::path("Library/Keychains") / name, content);
  std::optional<Keychain> keychain;
  const std::string log = logOf([&] { keychain = Keychain::defaultSearchList(); });
  ASSERT_EQ(keychain->certificates().size(), 4u) << "the leaf is listed twice";
  EXPECT_EQ(keychain->certificates()[0].der(), family_.leaf.der());
  EXPECT_EQ(keychain->certificates()[1].der(), second.der());
  EXPECT_EQ(keychain->identities().size(), 2u);
  EXPECT_EQ(keychain->privateKeys().size(), 2u);
  EXPECT_THAT(log, HasSubstr("Keychains/0.pem"));
  EXPECT_EQ(std::ranges::count(log, '\n'), 2) << log;
}

TEST_F(KeychainTest, KeyThatOthersCanReadIsUsedWithOneWarning) {
  constexpr fs::perms kPublic{0644};
  const auto path = write("open.pem", madeBy("pkcs8 -topk8 -passout pass:secret"), kPublic);
  write("open.pem.password", "secret", kPublic);
  write("certificates.pem", family_.root.certificatePEM(), kPublic);
  const std::string log = logOf([&] {
    EXPECT_TRUE(holdsTheLeafsKey(path));
    EXPECT_TRUE(holdsTheLeafsKey(path));
    EXPECT_TRUE(Keychain::open(folder_ / "certificates.pem"));
  });
  EXPECT_THAT(log, HasSubstr("open.pem holds a private key"));
  EXPECT_THAT(log, HasSubstr("open.pem.password holds a passphrase"));
  EXPECT_EQ(std::ranges::count(log, '\n'), 2) << log;
}

TEST_F(KeychainTest, DamagedFilesAreErrorsThatNameThem) {
  const std::string whole = madeBy("pkcs12 -export -passout pass:right");
  const std::string pem = family_.leaf.keyPEM();
  std::string flipped = whole;
  flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 1);
  write("damaged.password", "wr0ng-guess\n");
  for (const std::string& content :
       {std::string(), std::string("hello"), whole, whole.substr(0, whole.size() / 2), flipped,
        std::string("\x30\x80"), pem.substr(0, pem.size() / 2),
        std::string("-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n")}) {
    const auto keychain = Keychain::open(write("damaged", content));
    EXPECT_THAT(problemOf(keychain), HasSubstr(folder_ / "damaged")) << content;
    EXPECT_THAT(keychain.error().description(), Not(HasSubstr("wr0ng-guess")));
  }
  EXPECT_THAT(problemWith(folder_ / "missing.pem"), HasSubstr("missing.pem"));
  const auto large = write("large.pem", family_.pem());
  fs::resize_file(large, 16 * 1024 * 1024 + 1);
  EXPECT_THAT(problemWith(large), HasSubstr("16777217 bytes"));
}

TEST_F(KeychainTest, ASessionReadsEachFileOnce) {
  const auto path = write("identity.pem", family_.leaf.keyPEM());
  {
    const KeychainSession session;
    const KeychainSession inner;
    EXPECT_TRUE(holdsTheLeafsKey(path));
    write("identity.pem", "no key any more");
    EXPECT_TRUE(holdsTheLeafsKey(path));
    EXPECT_EQ(Keychain::open(folder_.path())->privateKeys().size(), 1u);
  }
  EXPECT_NE(problemWith(path), "") << "a session that has ended is forgotten";
}

TEST_F(KeychainTest, TheIterationsOfASessionAreBounded) {
  const KeychainSession session(10'000);
  const std::string content = madeBy("pkcs8 -topk8 -passout pass: -iter 4096");
  for (const char* name : {"1.pem", "2.pem"}) {
    EXPECT_THAT(problemWith(write(name, content)), Not(HasSubstr("iterations")));
  }
  EXPECT_THAT(problemWith(write("3.pem", content)),
              HasSubstr("3.pem: block 1 (ENCRYPTED PRIVATE KEY) asks for 4096 key derivation "
                        "iterations, more than are left for all key files of a run"));
  for (const std::string options : {"-keypbe NONE -certpbe NONE", "-certpbe NONE -nomaciter",
                                    "-keypbe NONE -nomaciter", "-keypbe NONE -legacy -nomaciter"}) {
    const auto file = madeBy("pkcs12 -export -passout pass: -iter 4096 " + options);
    // The session remembers what it has read from a path.
    EXPECT_THAT(problemWith(write(options, file)), HasSubstr("asks for 4096 key")) << options;
  }
}

TEST_F(KeychainTest, AFileThatAsksForTooManyIterationsIsRefused) {
  std::string key = madeBy(
      "pkcs8 -topk8 -outform DER -passout pass: -scrypt -scrypt_N 4096 -scrypt_r 20 -scrypt_p 3");
  key.replace(key.find(fromHex("020114 020103")), 6, fromHex("020114 02017f"));
  const auto path = write("slow", "-----BEGIN ENCRYPTED PRIVATE KEY-----\n" +
                                      outputOf({"base64", folder_.write("key", key)}) +
                                      "-----END ENCRYPTED PRIVATE KEY-----\n");
  EXPECT_THAT(problemWith(path),
              AllOf(HasSubstr("/slow: "),
                    EndsWith("asks for 10403840 key derivation iterations; at most 10000000 are "
                             "allowed for one file")));
}

}  // namespace
}  // namespace foundation

/*
 * Tests the CBC and GCM encryptors directly, then the facade that picks a mode from a marker file,
 * then the FIPS switch and path checks of SecurityUtil. The helpers build patterned plain text,
 * view strings as iovec regions and rewrite the header of a finished buffer, so that a test can
 * change one field and keep the rest well formed. Most expectations are exact byte counts, which
 * depend on the length field being stored in the header. The facade tests share a fixture that
 * points the marker flag into a temporary directory, and there the order of creating the marker
 * and the facade decides the mode.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gflags/gflags.h>
#include <gtest/gtest.h>

#include "open_util/base/aes_encryptor.pb.h"
#include "open_util/base/aes_encryptor_interface.h"
#include "open_util/base/aes_encryptor_openssl.h"
#include "open_util/base/security_util.h"
#include "open_util/base/zero_copy_buffer.h"

namespace velantra {
namespace {

const std::string kKey16(16, 'k');
const std::string kKey32 = std::string(16, 'a') + std::string(16, 'b');

// The region refers to the storage of the string, so the string must outlive the call that uses
// it. A temporary is fine within a single expression. The cast is needed because iovec has no
// const pointer.
iovec Iov(const std::string& s) { return {const_cast<char*>(s.data()), s.size()}; }

// The multiplier is odd, so the pattern repeats only after 256 bytes (7, 38, 69, ...). A lost or
// swapped 13-byte region therefore changes the text, which a constant fill would hide.
std::string Plain(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 31 + 7);
  return s;
}

// The bytes of a buffer, as one string.
std::string Bytes(const std::shared_ptr<ZeroCopyBuffer>& buf) {
  // A null buffer becomes an empty string. Tests of refusal therefore compare the pointer with
  // nullptr, since the string could not tell a failure from an empty result.
  return buf ? buf->ToString() : std::string();
}

// The same bytes as one-byte regions with empty regions in between.
std::vector<iovec> Fragmented(const std::string& s) {
  // Static, because the returned regions still point at it after the function has returned.
  static char empty;
  std::vector<iovec> iovs = {{&empty, 0}};
  for (size_t i = 0; i < s.size(); ++i) {
    iovs.push_back({const_cast<char*>(s.data()) + i, 1});
    iovs.push_back({&empty, 0});
  }
  return iovs;
}

// Rewrites the header of an encrypted buffer, keeping the prefix form and a
// correct length field.
std::string Reframe(const std::string& enc,
                    const std::function<void(EncryptHeader*)>& mutate) {
  // A leading zero byte marks the GCM form, where the header length is in the second byte. In the
  // CBC form the first byte is the length itself, which is never zero.
  const bool gcm_prefix = enc[0] == 0;
  // Goes through uint8_t so that a length above 127 does not turn negative where char is signed.
  const size_t h = static_cast<uint8_t>(enc[gcm_prefix ? 1 : 0]);
  const size_t start = gcm_prefix ? 2 : 1;
  EncryptHeader header;
  EXPECT_TRUE(header.ParseFromString(enc.substr(start, h)));
  mutate(&header);
  const std::string body = enc.substr(start + h);
  std::string serialized = header.SerializeAsString();
  // The length field counts the whole buffer, prefix and header included, so it can only be set
  // once the header has been serialized. The second serialization must come out as long as the
  // first, or the value just stored would be wrong.
  if (header.has_morphed_data_length()) {
    header.set_morphed_data_length(start + serialized.size() + body.size());
    serialized = header.SerializeAsString();
  }
  std::string out = gcm_prefix ? std::string(1, '\0') : std::string();
  out.push_back(static_cast<char>(serialized.size()));
  return out + serialized + body;
}

// Both modes under one key, so that a test can compare them or let one read the other's output.
struct Encryptors {
  explicit Encryptors(const std::string& key) : cbc(key), gcm(key) {}
  AESEncryptorOpenSSLCBC cbc;
  AESEncryptorOpenSSLGCM gcm;
};

// For 100 bytes of plain text, CBC pads to 112 and gives 1 + 25 + 112 = 138 bytes. GCM does not
// pad and gives 2 + 39 + 100 = 141.
TEST(AESEncryptorTest, BufferLayout) {
  Encryptors e(kKey16);
  const std::string plain = Plain(100);

  const std::string cbc = Bytes(e.cbc.Encrypt({Iov(plain)}));
  ASSERT_EQ(cbc.size(), 138U);
  EXPECT_EQ(e.cbc.GetEncryptedBufferSize(100), 138);
  EXPECT_EQ(cbc[0], 0x19);
  EncryptHeader header;
  ASSERT_TRUE(header.ParseFromString(cbc.substr(1, 25)));
  EXPECT_EQ(header.morphed_data_length(), 138U);
  EXPECT_EQ(header.version(), kCBC);
  EXPECT_EQ(header.iv().size(), 16U);
  // Protobuf wire bytes: field 1, length-delimited, 16 bytes long. The IV comes first in the
  // header.
  EXPECT_EQ(cbc.substr(1, 2), std::string("\x0a\x10", 2));
  // The last two header bytes are field 4 as a varint of value 0. The zero is written out rather
  // than omitted; dropping it would make the header 23 bytes long and break the size computed in
  // advance.
  EXPECT_EQ(cbc.substr(24, 2), std::string("\x20\x00", 2));

  const std::string gcm = Bytes(e.gcm.Encrypt({Iov(plain)}));
  ASSERT_EQ(gcm.size(), 141U);
  EXPECT_EQ(e.gcm.GetEncryptedBufferSize(100), 141);
  EXPECT_EQ(gcm.substr(0, 2), std::string("\x00\x27", 2));
  ASSERT_TRUE(header.ParseFromString(gcm.substr(2, 39)));
  EXPECT_EQ(header.version(), kGCM);
  EXPECT_EQ(header.iv().size(), 12U);
  EXPECT_EQ(header.tag().size(), 16U);
  EXPECT_EQ(header.morphed_data_length(), 141U);

  // Cipher text lengths around the block size.
  for (auto [p, cbc_cipher] : {std::pair{15, 16}, {16, 32}, {17, 32}}) {
    const std::string s = Plain(p);
    // PKCS#7 adds at least one byte, so 16 bytes of plain text grow by a whole block to 32, while
    // 15 still fit into 16.
    EXPECT_EQ(Bytes(e.cbc.Encrypt({Iov(s)})).size(), 1U + 25 + cbc_cipher) << p;
    EXPECT_EQ(Bytes(e.gcm.Encrypt({Iov(s)})).size(), 2U + 39 + p) << p;
  }
}

TEST(AESEncryptorTest, MetadataFlagIsFixedAtConstruction) {
  // The flag is false only while the encryptors are built. It is true again before they are used,
  // so the sizes below show that the value read at construction counts, and the other tests get
  // the length field they expect.
  FLAGS_encryptor_store_metadata_for_validation = false;
  Encryptors e(kKey16);
  FLAGS_encryptor_store_metadata_for_validation = true;
  // The length field takes 5 bytes, so the headers shrink from 25 to 20 and from 39 to 34.
  EXPECT_EQ(e.cbc.header_size(), 20);
  EXPECT_EQ(e.gcm.header_size(), 34);

  const std::string plain = Plain(40);
  for (const AESEncryptorOpenSSLInterface* enc :
       {static_cast<const AESEncryptorOpenSSLInterface*>(&e.cbc),
        static_cast<const AESEncryptorOpenSSLInterface*>(&e.gcm)}) {
    const std::string out = Bytes(enc->Encrypt({Iov(plain)}));
    EXPECT_EQ(static_cast<int64_t>(out.size()), enc->GetEncryptedBufferSize(40));
    EXPECT_EQ(Bytes(enc->Decrypt({Iov(out)}).second), plain);
    // Without the length field an appended byte reaches the cipher, which
    // must still refuse it.
    const std::string longer = out + "x";
    // In CBC the 48 bytes of cipher text become 49, which is no whole number of blocks. In GCM the
    // extra byte is part of what the tag is checked against.
    EXPECT_EQ(enc->Decrypt({Iov(longer)}).second, nullptr);
    EXPECT_EQ(enc->Decrypt({Iov(out.substr(0, out.size() - 1))}).second, nullptr);
  }
}

TEST(AESEncryptorTest, RoundTripsInAnySplit) {
  for (const std::string& key : {kKey16, kKey32}) {
    Encryptors e(key);
    for (size_t n : {1, 15, 16, 17, 31, 32, 1000, 70000}) {
      const std::string plain = Plain(n);
      // Plain text in uneven regions.
      std::vector<iovec> regions;
      // Regions of 13 bytes do not line up with 16-byte blocks, so blocks straddle region borders.
      // The last region is shorter: 15 bytes split into 13 and 2.
      for (size_t off = 0; off < n; off += 13) {
        regions.push_back({const_cast<char*>(plain.data()) + off, std::min<size_t>(13, n - off)});
      }
      for (const AESEncryptorOpenSSLInterface* enc :
           {static_cast<const AESEncryptorOpenSSLInterface*>(&e.cbc),
            static_cast<const AESEncryptorOpenSSLInterface*>(&e.gcm)}) {
        const std::string out = Bytes(enc->Encrypt(regions));
        const int want_mode = enc == &e.gcm ? kGCM : kCBC;
        auto [mode, result] = enc->Decrypt({Iov(out)});
        EXPECT_EQ(mode, want_mode);
        EXPECT_EQ(Bytes(result), plain) << n;
        // Fragmenting makes 2n + 1 regions, which for 70000 bytes would be 140001, so the largest
        // size is left out.
        if (n <= 1000) {
          EXPECT_EQ(Bytes(enc->Decrypt(Fragmented(out)).second), plain) << n;
        }
        // The other encryptor of the key reads it too.
        const AESEncryptorOpenSSLInterface* other =
            enc == &e.gcm ? static_cast<const AESEncryptorOpenSSLInterface*>(&e.cbc) : &e.gcm;
        EXPECT_EQ(Bytes(other->Decrypt({Iov(out)}).second), plain);
      }
    }
  }
}

// With the same key, IV and plain text both modes would give identical bytes, so differing buffers
// show that the IV was drawn anew.
TEST(AESEncryptorTest, FreshIvPerBuffer) {
  Encryptors e(kKey16);
  const std::string plain = Plain(64);
  EXPECT_NE(Bytes(e.gcm.Encrypt({Iov(plain)})), Bytes(e.gcm.Encrypt({Iov(plain)})));
  EXPECT_NE(Bytes(e.cbc.Encrypt({Iov(plain)})), Bytes(e.cbc.Encrypt({Iov(plain)})));
}

TEST(AESEncryptorTest, EmptyInputs) {
  Encryptors e(kKey16);
  const std::string empty;
  for (const AESEncryptorOpenSSLInterface* enc :
       {static_cast<const AESEncryptorOpenSSLInterface*>(&e.cbc),
        static_cast<const AESEncryptorOpenSSLInterface*>(&e.gcm)}) {
    // Empty plain text gives no prefix and no header either, and regions of length zero count the
    // same as no regions.
    EXPECT_EQ(enc->Encrypt({})->size(), 0);
    EXPECT_EQ(enc->Encrypt({Iov(empty), Iov(empty)})->size(), 0);
    EXPECT_EQ(enc->GetEncryptedBufferSize(0), 0);
  }
  auto [mode, buf] = e.gcm.Decrypt(std::vector<iovec>{});
  // Mode 0 with a non-null buffer is a success, unlike the pair (-1, null) that a damaged buffer
  // gives.
  EXPECT_EQ(mode, 0);
  ASSERT_NE(buf, nullptr);
  EXPECT_EQ(buf->size(), 0);
}

// Every way a buffer can be damaged or forged must give the failure pair.
TEST(AESEncryptorTest, DamagedOrForgedBuffersFail) {
  Encryptors e(kKey16);
  const std::string plain = Plain(100);
  const std::string gcm = Bytes(e.gcm.Encrypt({Iov(plain)}));
  const std::string cbc = Bytes(e.cbc.Encrypt({Iov(plain)}));

  // Reframe corrects the length field after each change, so these cases cannot be refused merely
  // for a wrong total length; the altered field itself has to be noticed. The cut and extended
  // buffers keep their old length field instead. In the 31-byte case the prefix announces 39
  // header bytes but only 29 follow.
  std::vector<std::pair<std::string, std::string>> cases = {
      {"31 bytes", gcm.substr(0, 31)},
      {"gcm truncated", gcm.substr(0, gcm.size() - 1)},
      {"cbc truncated", cbc.substr(0, cbc.size() - 1)},
      {"gcm extra byte", gcm + "x"},
      {"cbc extra byte", cbc + "x"},
      {"header cut short", std::string("\x7f", 1) + gcm.substr(2)},
      {"garbage header", std::string(1, '\x10') + std::string(40, '\xff')},
      {"unknown version", Reframe(gcm, [](EncryptHeader* h) { h->set_version(7); })},
      {"negative version", Reframe(gcm, [](EncryptHeader* h) { h->set_version(-1); })},
      {"short gcm iv", Reframe(gcm, [](EncryptHeader* h) { h->set_iv("12345678"); })},
      {"long cbc iv", Reframe(cbc, [](EncryptHeader* h) { h->set_iv(std::string(32, 'i')); })},
      {"short tag", Reframe(gcm, [](EncryptHeader* h) { h->set_tag("abcd"); })},
      {"no tag", Reframe(gcm, [](EncryptHeader* h) { h->clear_tag(); })},
      {"foreign key", Reframe(gcm, [](EncryptHeader* h) { h->set_key(kKey32); })},
      // A GCM buffer relabelled as CBC must not decrypt as CBC.
      {"gcm relabelled cbc", Reframe(gcm, [](EncryptHeader* h) { h->set_version(kCBC); h->clear_tag(); h->set_iv(std::string(16, 'i')); })},
  };
  // The cipher text starts after the 2-byte prefix and the 39-byte header, at offset 41. Flipping
  // a single bit there has to fail the tag check.
  for (size_t i = 2 + 39; i < gcm.size(); i += 7) {
    std::string flipped = gcm;
    flipped[i] ^= 0x01;
    cases.push_back({"gcm cipher byte " + std::to_string(i), flipped});
  }
  // The tag starts at offset 25: prefix 2, IV field 2 + 12, length field 5, version 2, then 2
  // bytes that introduce the tag. The loop covers its 16 bytes, offsets 25 to 40.
  for (size_t i = 2 + 2 + 12 + 5 + 2 + 2; i < 2 + 39; ++i) {
    std::string flipped = gcm;
    flipped[i] ^= 0x80;
    cases.push_back({"gcm tag byte " + std::to_string(i), flipped});
  }
  for (const auto& [name, data] : cases) {
    // The GCM encryptor also gets the damaged CBC buffers, since decryption takes the mode from
    // the header and not from the class.
    auto [mode, buf] = e.gcm.Decrypt({Iov(data)});
    EXPECT_EQ(mode, -1) << name;
    EXPECT_EQ(buf, nullptr) << name;
  }
  // The wrong key.
  Encryptors other(kKey32);
  EXPECT_EQ(other.gcm.Decrypt({Iov(gcm)}).second, nullptr);

  // A header carrying the right key is accepted.
  const std::string with_key = Reframe(gcm, [](EncryptHeader* h) { h->set_key(kKey16); });
  EXPECT_EQ(Bytes(e.gcm.Decrypt({Iov(with_key)}).second), plain);
}

TEST(AESEncryptorTest, ExpectedModeAndAdditionalData) {
  Encryptors e(kKey16);
  const std::string plain = Plain(50);
  const std::string gcm = Bytes(e.gcm.Encrypt({Iov(plain)}));
  const std::string cbc = Bytes(e.cbc.Encrypt({Iov(plain)}));
  EXPECT_EQ(e.gcm.Decrypt({Iov(cbc)}, kGCM).second, nullptr);
  EXPECT_EQ(e.gcm.Decrypt({Iov(gcm)}, kCBC).second, nullptr);
  EXPECT_EQ(Bytes(e.gcm.Decrypt({Iov(gcm)}, kGCM).second), plain);
  EXPECT_EQ(Bytes(e.gcm.Decrypt({Iov(cbc)}, kCBC).second), plain);

  const std::string aad = "record 17", other_aad = "record 18";
  const std::string sealed = Bytes(e.gcm.Encrypt({Iov(plain)}, &aad));
  EXPECT_EQ(Bytes(e.gcm.Decrypt({Iov(sealed)}, &aad).second), plain);
  EXPECT_EQ(e.gcm.Decrypt({Iov(sealed)}, &other_aad).second, nullptr);
  // The typed null selects the overload with additional data. A buffer sealed with such data must
  // not open when none is given.
  EXPECT_EQ(e.gcm.Decrypt({Iov(sealed)}, static_cast<const std::string*>(nullptr)).second, nullptr);
  // A CBC buffer carries no tag that could cover the additional data, so asking for it has to fail
  // instead of ignoring the data.
  EXPECT_EQ(e.gcm.Decrypt({Iov(cbc)}, &aad).second, nullptr);
}

TEST(AESEncryptorTest, RandomKeys) {
  Encryptors e(kKey16);
  const std::string k16 = e.gcm.GenerateCryptoRandomKey(16);
  const std::string k32 = e.gcm.GenerateCryptoRandomKey(32);
  EXPECT_EQ(k16.size(), 16U);
  EXPECT_EQ(k32.size(), 32U);
  EXPECT_NE(k32, e.gcm.GenerateCryptoRandomKey(32));
}

// Each EXPECT_DEATH runs its statement in a child process, so several fatal checks fit into one
// test.
TEST(AESEncryptorDeathTest, MisuseEndsProcess) {
  // 24 bytes is a valid AES key length in general, but only 16 and 32 are accepted here.
  EXPECT_DEATH(AESEncryptorOpenSSLGCM(std::string(24, 'k')),
               "Invalid key size: 24\\. Key should be of length 16 or 32 bytes\\.");
  Encryptors e(kKey16);
  const std::string plain = Plain(10), aad = "x";
  EXPECT_DEATH(e.cbc.Encrypt({Iov(plain)}, &aad), "AAD is not supported in CBC");
  EXPECT_DEATH(e.gcm.GenerateCryptoRandomKey(24), "key_size == 16 \\|\\| key_size == 32");
  EXPECT_DEATH(e.gcm.GenerateCryptoRandomIV(16), "iv_size == 12");
  EXPECT_DEATH(e.cbc.GenerateCryptoRandomIV(12), "iv_size == 16");
}

// --- Facade and mode selection ---

class AESEncryptorInterfaceTest : public ::testing::Test {
 protected:
  // The marker path lies in a fresh directory and does not exist yet, so a test starts without a
  // marker and creates one when it needs it. mkdtemp writes the final name into its argument,
  // which is why that is an array and not a literal.
  void SetUp() override {
    char tmpl[] = "/tmp/aes_marker_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    saved_path_ = FLAGS_gcm_encryption_marker_file_path;
    FLAGS_gcm_encryption_marker_file_path = dir_ + "/marker";
  }
  void TearDown() override {
    FLAGS_gcm_encryption_marker_file_path = saved_path_;
    std::filesystem::remove_all(dir_);
  }
  std::string marker() const { return dir_ + "/marker"; }

  std::string dir_;
  std::string saved_path_;
};

// The first facade is created before the marker exists and the second one after. Both encrypt only
// afterwards, so the CBC output of the first shows that it keeps the mode chosen at creation.
TEST_F(AESEncryptorInterfaceTest, MarkerChoosesModeOncePerObject) {
  const std::string plain = Plain(100);
  auto cbc_facade = AESEncryptorInterface::CreatePtr(kKey16);
  // Only the existence of the file matters. The temporary stream creates it and closes it at the
  // end of the statement.
  std::ofstream(marker()) << "";
  auto gcm_facade = AESEncryptorInterface::CreatePtr(kKey16);

  const std::string from_cbc = Bytes(cbc_facade->EncryptBasedOnMarkerFile({Iov(plain)}));
  const std::string from_gcm = Bytes(gcm_facade->EncryptBasedOnMarkerFile({Iov(plain)}));
  EXPECT_EQ(from_cbc[0], 0x19);
  EXPECT_EQ(from_gcm[0], 0);

  // Either facade reads both, and reports the mode it found.
  EXPECT_EQ(gcm_facade->DecryptAndReturnMode({Iov(from_cbc)}).first, kCBC);
  EXPECT_EQ(cbc_facade->DecryptAndReturnMode({Iov(from_gcm)}).first, kGCM);
  EXPECT_EQ(Bytes(cbc_facade->Decrypt({Iov(from_gcm)})), plain);
  EXPECT_EQ(cbc_facade->Decrypt({Iov(from_gcm)}, kCBC), nullptr);
  EXPECT_EQ(gcm_facade->Decrypt({Iov(from_cbc)}, kGCM), nullptr);

  EXPECT_EQ(cbc_facade->GetEncryptedBufferSize(100, cbc_facade->mode_selector()), 138);
  EXPECT_EQ(gcm_facade->GetEncryptedBufferSize(100, gcm_facade->mode_selector()), 141);
  // The calls that name a mode ignore the one the facade chose from the marker.
  EXPECT_EQ(Bytes(cbc_facade->EncryptGCM({Iov(plain)}))[0], 0);
  EXPECT_EQ(Bytes(gcm_facade->EncryptCBC({Iov(plain)}))[0], 0x19);

  const std::string aad = "hdr";
  const std::string sealed = Bytes(gcm_facade->EncryptGCMWithAAD({Iov(plain)}, &aad));
  EXPECT_EQ(Bytes(cbc_facade->DecryptGCMWithAAD({Iov(sealed)}, &aad)), plain);
  EXPECT_EQ(cbc_facade->DecryptGCMWithAAD({Iov(sealed)}, nullptr), nullptr);
}

TEST_F(AESEncryptorInterfaceTest, MarkerStates) {
  using Selector = MarkerFileBasedEncryptionModeSelector;
  EXPECT_EQ(Selector::ComputeEncryptionMode(marker()), kCBC);
  // A regular file on the way means nothing can exist below it.
  std::ofstream(dir_ + "/file") << "";
  EXPECT_EQ(Selector::ComputeEncryptionMode(dir_ + "/file/marker"), kCBC);
  // A directory counts as a marker too, since the check asks for existence and not for a regular
  // file.
  ASSERT_EQ(mkdir(marker().c_str(), 0700), 0);
  EXPECT_EQ(Selector::ComputeEncryptionMode(marker()), kGCM);
  // A path that cannot be checked fails closed to the authenticated mode.
  ASSERT_EQ(symlink("loop", (dir_ + "/loop").c_str()), 0);
  // The link points to itself, so resolving it fails with an error other than "does not exist",
  // and that is not taken as absence.
  EXPECT_EQ(Selector::ComputeEncryptionMode(dir_ + "/loop"), kGCM);
}

TEST_F(AESEncryptorInterfaceTest, OneObjectServesManyThreads) {
  std::ofstream(marker()) << "";
  auto facade = AESEncryptorInterface::CreatePtr(kKey32);
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 8; ++t) {
    // The thread number is captured by value, because the loop changes it while the threads run.
    // With the marker present, even rounds use GCM and odd ones CBC, so both ciphers are in use at
    // once on one object.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        const std::string plain = Plain(100 + 37 * t + i);
        const std::string enc = Bytes(i % 2 ? facade->EncryptCBC({Iov(plain)})
                                            : facade->EncryptBasedOnMarkerFile({Iov(plain)}));
        if (Bytes(facade->Decrypt({Iov(enc)})) != plain) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
}

TEST(SecurityUtilTest, FipsSwitchAndMarker) {
  char tmpl[] = "/tmp/security_util_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  // Only the digit 1, with or without a newline, means enabled; an empty file and other digits do
  // not.
  const std::vector<std::pair<std::string, bool>> contents = {
      {"1\n", true}, {"1", true}, {"0\n", false}, {"", false}, {"2", false}};
  for (const auto& [text, want] : contents) {
    // The temporary stream truncates the old content and is closed by the end of the statement, so
    // the read on the next line sees the complete new text.
    std::ofstream(dir + "/fips") << text;
    EXPECT_EQ(SecurityUtil::ReadFipsEnabled((dir + "/fips").c_str()), want) << text;
  }
  EXPECT_FALSE(SecurityUtil::ReadFipsEnabled((dir + "/missing").c_str()));
  EXPECT_TRUE(SecurityUtil::PathExists(dir.c_str()));
  EXPECT_TRUE(SecurityUtil::PathExists((dir + "/fips").c_str()));
  EXPECT_FALSE(SecurityUtil::PathExists((dir + "/missing").c_str()));
  std::filesystem::remove_all(dir);

  // The cached answers are stable and consistent with each other.
  const bool proto_rpc = SecurityUtil::IsProtoRpcEncryptionEnabled();
  // The real settings depend on the machine, so the test checks how the answers relate rather than
  // their values.
  EXPECT_EQ(proto_rpc, SecurityUtil::IsDodinModeEnabled() ||
                           SecurityUtil::IsInternodeEncryptionFeatureEnabled());
  EXPECT_EQ(SecurityUtil::IsProtoRpcEncryptionEnabled(), proto_rpc);
}

}  // namespace
}  // namespace velantra

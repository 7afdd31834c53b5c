/*
 * Checks the signer without a network: requests are built, signed and inspected, but not sent. The
 * process clock is pinned during static initialisation, so the date header and with it each
 * signature are repeatable. Expected strings to sign are written out by hand, and one signature is
 * recomputed with OpenSSL directly, so an error in the signer's own hashing cannot hide. The
 * remaining tests cover logging, the precedence of credentials and the choice of version, and the
 * clock and time conversions the date header rests on.
 */
#include "marvend/vault/util/azure_request_signer.h"

#include <openssl/hmac.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "marvend/vault/util/time.h"
#include "open_util/base/log_capture_testing.h"
#include "util/misc/base64_escape.h"

namespace velantra::marvend::vault::util {
namespace {

using velantra::util::net::CurlHttpRpc;

// The process clock is fixed for this binary.
const bool kMocked = [] {
  // This runs before main, so the clock is already fixed when the first test asks for the time.
  // The fraction is given on purpose: the clock keeps whole seconds, as FixedClockAndTimeStrings
  // checks.
  Clock::SetMock("2026-12-20T01:02:03,123456789+0000");
  return true;
}();

constexpr char kKey[] = "c2hhcmVkIGtleSBmb3IgdGVzdHM=";  // "shared key for tests"

CurlHttpRpc::Ptr Request(velantra::util::net::TypeProto type, const std::string& url) {
  auto rpc = std::make_shared<CurlHttpRpc>(0);
  rpc->set_type(type);
  rpc->request()->set_url(url);
  return rpc;
}

// Only the key is set, so signers made here take the Shared Key path; a SAS or Bearer token would
// win over it.
AzureRequestSigner Signer(const std::string& key = kKey) {
  AzureRequestSigner::AuthParams params;
  params.account_name = "acct";
  params.access_key = key;
  return AzureRequestSigner(params);
}

// HMAC-SHA256 and Base64 by OpenSSL alone, beside the signer's own path.
std::string ReferenceSignature(const std::string& string_to_sign) {
  std::string key;
  // sizeof counts the terminating zero, which is not part of the Base64 text.
  EXPECT_TRUE(googleapis::strings::Base64Unescape(kKey, sizeof(kKey) - 1, &key));
  unsigned char mac[32];
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(string_to_sign.data()), string_to_sign.size(), mac,
       &len);
  // 32 bytes encode to 44 characters, and EVP_EncodeBlock adds a terminating zero, so 45 bytes are
  // needed. The returned length leaves the zero out.
  unsigned char b64[64];
  const int n = EVP_EncodeBlock(b64, mac, static_cast<int>(len));
  return std::string(reinterpret_cast<char*>(b64), n);
}

TEST(AzureRequestSignerTest, WorkedExample) {
  ASSERT_TRUE(kMocked);
  auto rpc = Request(velantra::util::net::kHead,
                     "https://acct.blob.core.windows.net/images/dir/a%20b.vhd");
  // A zero length is signed as an empty line, which is why the expected text has eleven bare
  // newlines, one for each standard header.
  rpc->request()->SetHeaderField("Content-Length", "0");
  auto signer = Signer();
  ASSERT_TRUE(signer.SignRequest(rpc, AzureRequestSigningParams()));
  const std::string expected = "HEAD\n" + std::string(11, '\n') +
                               "x-ms-date:Sun, 20 Dec 2026 01:02:03 GMT\n"
                               "x-ms-version:2017-11-09\n"
                               "/acct/images/dir/a%20b.vhd";
  // The Authorization header is not part of what it signs.
  rpc->request()->SetHeaderField("x-ms-ignored", "");
  // The string can be rebuilt after signing because Authorization is neither a standard signed
  // header nor an x-ms- one, and the empty x-ms- header added above is skipped.
  EXPECT_EQ(signer.ConstructStringToSign(*rpc), expected);
  std::string auth;
  ASSERT_TRUE(rpc->request()->GetHeaderField("Authorization", &auth));
  EXPECT_EQ(auth, "SharedKey acct:" + ReferenceSignature(expected));
  EXPECT_EQ(auth.size(), std::string("SharedKey acct:").size() + 44);
  // comp sorts before timeout, though the URL has them the other way round.
  auto with_query = Request(velantra::util::net::kHead,
                            "https://acct.blob.core.windows.net/images/dir/a%20b.vhd"
                            "?timeout=30&comp=metadata");
  EXPECT_EQ(signer.ConstructCanonicalizedResource(*with_query->request()),
            "/acct/images/dir/a%20b.vhd\ncomp:metadata\ntimeout:30");
}

TEST(AzureRequestSignerTest, StringToSignEdges) {
  auto signer = Signer();
  auto bare = Request(velantra::util::net::kGet, "https://acct.blob.core.windows.net/?comp=list");
  EXPECT_EQ(signer.ConstructStringToSign(*bare), "GET\n" + std::string(11, '\n') + "/acct/\ncomp:list");
  auto sized = Request(velantra::util::net::kPut, "https://acct.blob.core.windows.net/c/b");
  // Content-Length is third in the list, so two empty lines precede the 12 and eight follow it.
  sized->request()->SetHeaderField("Content-Length", "12");
  // The two spellings are one header once lower-cased, and the later value 2 is signed. The bare
  // "x-ms-" and the empty header below must leave no trace.
  sized->request()->SetHeaderField("X-MS-Foo", "1");
  sized->request()->SetHeaderField("x-ms-foo", "2");
  sized->request()->SetHeaderField("x-ms-", "no");
  sized->request()->SetHeaderField("x-ms-empty", "");
  sized->request()->SetHeaderField("x-ms-blob-type", "BlockBlob");
  EXPECT_EQ(signer.ConstructStringToSign(*sized),
            "PUT\n\n\n12\n" + std::string(8, '\n') + "x-ms-blob-type:BlockBlob\nx-ms-foo:2\n/acct/c/b");
  // Query names lower-cased and repeated values joined, as the service
  // computes them; upper-case names no longer sort first.
  auto query = Request(velantra::util::net::kGet,
                       "https://acct.blob.core.windows.net/c?restype=container&Comp=list&b=2&b=1");
  EXPECT_EQ(signer.ConstructCanonicalizedResource(*query->request()),
            "/acct/c\nb:1,2\ncomp:list\nrestype:container");
  // A query value holding "=" keeps the path.
  auto marker = Request(velantra::util::net::kGet,
                        "https://acct.blob.core.windows.net/c?comp=list&marker=YWJj%3D=");
  // The value is cut at the first "=" and then decoded, so both the escaped and the literal "="
  // survive.
  EXPECT_EQ(signer.ConstructCanonicalizedResource(*marker->request()),
            "/acct/c\ncomp:list\nmarker:YWJj==");
  // A URL that does not parse still yields the account's root.
  auto broken = Request(velantra::util::net::kGet, "::");
  // With nothing in front of the first colon there is no scheme, so "::" is taken as a path and
  // gets a leading slash. Just the six characters of "/acct/" are compared.
  EXPECT_EQ(signer.ConstructCanonicalizedResource(*broken->request()).substr(0, 6), "/acct/");
}

TEST(AzureRequestSignerTest, NothingSecretIsLogged) {
  LogCapture log;
  const int saved_v = FLAGS_v;
  // The date and the string to sign are logged at verbosity 2, so without raising the level there
  // would be little text to search.
  SetVerboseLogLevelForTesting(5);  // no other thread runs here
  auto rpc = Request(velantra::util::net::kGet, "https://acct.blob.core.windows.net/c/b");
  ASSERT_TRUE(Signer().SignRequest(rpc, AzureRequestSigningParams()));
  AzureRequestSigner::AuthParams sas;
  sas.account_name = "acct";
  sas.sas_token = "sv=1&sig=SASSECRET";
  auto sas_rpc = Request(velantra::util::net::kGet, "https://acct.blob.core.windows.net/c/b");
  ASSERT_TRUE(AzureRequestSigner(sas).SignRequest(sas_rpc, AzureRequestSigningParams()));
  SetVerboseLogLevelForTesting(saved_v);
  std::string auth;
  rpc->request()->GetHeaderField("Authorization", &auth);
  const std::string text = log.text();
  // Shows that the verbose line was really captured; otherwise the checks for absence below would
  // pass on an empty log.
  EXPECT_NE(text.find("String to sign: "), std::string::npos);
  EXPECT_EQ(text.find(kKey), std::string::npos);
  // The part after the colon is the signature itself, without the scheme and account name.
  EXPECT_EQ(text.find(auth.substr(auth.find(':') + 1)), std::string::npos);
  EXPECT_EQ(text.find("SASSECRET"), std::string::npos);
}

// All three credentials start out set and are cleared one by one, which shows the precedence: SAS,
// then Bearer, then the account key.
TEST(AzureRequestSignerTest, ModesAndVersions) {
  AzureRequestSigner::AuthParams params;
  params.account_name = "acct";
  // Does not decode, so success in the first two blocks also shows that the key is left alone
  // while a token is present.
  params.access_key = "not base64 !";
  params.bearer_token = "bearer-token";
  params.sas_token = "sv=1&sig=abc";
  {
    AzureRequestSigner sas(params);
    auto rpc = Request(velantra::util::net::kGet, "https://acct.blob.core.windows.net/c/b?x=1");
    ASSERT_TRUE(sas.SignRequest(rpc, AzureRequestSigningParams()));
    // The URL already has a query, so the token is joined with "&" rather than "?".
    EXPECT_EQ(rpc->request()->url(), "https://acct.blob.core.windows.net/c/b?x=1&sv=1&sig=abc");
    EXPECT_FALSE(rpc->request()->GetHeaderField("Authorization", nullptr));
    EXPECT_TRUE(rpc->request()->GetHeaderField("x-ms-date", nullptr));
  }
  params.sas_token.clear();
  {
    AzureRequestSigner bearer(params);
    auto rpc = Request(velantra::util::net::kGet, "https://acct.blob.core.windows.net/c/b");
    ASSERT_TRUE(bearer.SignRequest(rpc, AzureRequestSigningParams()));
    std::string auth;
    rpc->request()->GetHeaderField("Authorization", &auth);
    EXPECT_EQ(auth, "Bearer bearer-token");
  }
  // Now the undecodable key is the one credential left.
  params.bearer_token.clear();
  {
    // A key that is not Base64 is refused, not fatal.
    AzureRequestSigner bad(params);
    auto rpc = Request(velantra::util::net::kGet, "https://acct.blob.core.windows.net/c/b");
    EXPECT_FALSE(bad.SignRequest(rpc, AzureRequestSigningParams()));
    EXPECT_FALSE(rpc->request()->GetHeaderField("Authorization", nullptr));
  }
  // A null version means the header must be absent. The third row sets both API flags and expects
  // the WORM version; the fourth asks for no header at all.
  const struct {
    bool archive, worm, set;
    const char* version;
  } versions[] = {{false, false, true, "2017-11-09"},
                  {true, false, true, "2019-02-02"},
                  {true, true, true, "2020-06-12"},
                  {false, true, false, nullptr}};
  for (const auto& v : versions) {
    auto rpc = Request(velantra::util::net::kGet, "https://acct.blob.core.windows.net/c/b");
    AzureRequestSigningParams sp;
    sp.is_archive_api = v.archive;
    sp.is_worm_api = v.worm;
    sp.set_version_header = v.set;
    // Signing still runs with this off, so the call needs the valid key that Signer() supplies.
    sp.set_authorization_header = false;
    ASSERT_TRUE(Signer().SignRequest(rpc, sp));
    std::string version;
    EXPECT_EQ(rpc->request()->GetHeaderField("x-ms-version", &version), v.version != nullptr);
    if (v.version) EXPECT_EQ(version, v.version);
    EXPECT_FALSE(rpc->request()->GetHeaderField("Authorization", nullptr));
  }
  // Signing twice: the later values are the ones signed and sent.
  auto twice = Request(velantra::util::net::kGet, "https://acct.blob.core.windows.net/c/b");
  // Already present before signing, so the signer has to replace it rather than keep the caller's
  // version.
  twice->request()->SetHeaderField("x-ms-version", "2018-11-09");
  auto signer = Signer();
  ASSERT_TRUE(signer.SignRequest(twice, AzureRequestSigningParams()));
  EXPECT_NE(signer.ConstructStringToSign(*twice).find("x-ms-version:2017-11-09\n"), std::string::npos);
}

// Runs the time tests in a zone away from GMT, so that a conversion using local time by mistake
// gives a different answer. The destructor puts the process's zone back for later tests.
class ClockTest : public ::testing::Test {
 protected:
  ClockTest() {
    const char* tz = getenv("TZ");
    // Copied before setenv, which may invalidate the pointer getenv returned. Whether TZ was set
    // at all is kept apart, since an empty TZ and an unset one are restored differently.
    saved_tz_ = tz ? tz : "";
    had_tz_ = tz != nullptr;
    setenv("TZ", "America/Los_Angeles", 1);
    // The C library caches the zone, so a change to TZ is sure to apply only after this call.
    tzset();
  }
  ~ClockTest() override {
    if (had_tz_) {
      setenv("TZ", saved_tz_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  std::string saved_tz_;
  bool had_tz_ = false;
};

TEST_F(ClockTest, FixedClockAndTimeStrings) {
  ASSERT_TRUE(MockClock::Instance());
  EXPECT_EQ(GetNowGMTTimestampAsString(AzureRequestSigner::kLongDateFormatString),
            "Sun, 20 Dec 2026 01:02:03 GMT");
  EXPECT_EQ(Clock::Instance()->Now() % 1000000000, 0);
  MockClock clock("2026-12-20T01:02:03,5-0000");
  // The two start times differ only in their fractions, which are dropped, so the clocks agree.
  // "-0000" is accepted as GMT just as "+0000" is.
  EXPECT_EQ(clock.Now(), MockClock::Instance()->Now());
  EXPECT_EQ(ConvertTimestampToUTCString(0, "%Y-%m-%dT%H:%M:%SZ"), "1970-01-01T00:00:00Z");
  EXPECT_EQ(ParseUTCTimeString("1970-01-02T00:00:00Z"), 86400);
  EXPECT_EQ(ParseRFC1123StringToSecs("Fri, 02 Jan 1970 00:00:00 GMT"), 86400);
  // A full weekday name and a missing zone are accepted too, and the time is still read as GMT.
  EXPECT_EQ(ParseRFC1123StringToSecs("Friday, 02 Jan 1970 00:00:00"), 86400);
  // A raw count is stored exactly: -1.5 seconds in nanoseconds keeps its half second, unlike a
  // start time given as text.
  clock.Reset(int64_t{-1500000000});
  EXPECT_EQ(clock.Now(), -1500000000);
}

TEST(ClockDeathTest, OnlyGmtStartTimes) {
  // An offset other than zero ends the process, so the check runs as a death test, in a child
  // process.
  EXPECT_DEATH(MockClock("2026-12-20T01:02:03,1+0100"), "only GMT can be parsed correctly");
  EXPECT_DEATH(MockClock("00"), "only GMT");
}

}  // namespace
}  // namespace velantra::marvend::vault::util

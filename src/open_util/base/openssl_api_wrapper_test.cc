#include "open_util/base/openssl_api_wrapper.h"

#include <thread>
#include <vector>

#include <gtest/gtest.h>

#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace velantra {
namespace {

// The system library by soname: the dynamic loader hands back the copy the
// test is already linked against, so no second OpenSSL enters the process.
constexpr char kSystemLibssl[] = "libssl.so.3";

void ExpectWorkingTable(const OpenSSLApiWrapperBase& table) {
  SHA256_CTX ctx;
  unsigned char digest[SHA256_DIGEST_LENGTH];
  ASSERT_EQ(table.SHA256_Init(&ctx), 1);
  ASSERT_EQ(table.SHA256_Update(&ctx, "abc", 3), 1);
  ASSERT_EQ(table.SHA256_Final(digest, &ctx), 1);
  EXPECT_EQ(digest[0], 0xba);
  EXPECT_EQ(digest[31], 0xad);

  HMAC_CTX* hmac = table.HMAC_CTX_new();
  ASSERT_NE(hmac, nullptr);
  EXPECT_EQ(table.HMAC_Init_ex(hmac, "key", 3, table.EVP_sha256(), nullptr), 1);
  table.HMAC_CTX_free(hmac);

  EXPECT_GE(table.OpenSSL_version_num(), 0x30000000UL);
  EXPECT_NE(std::string(table.VersionText()).find("OpenSSL"), std::string::npos);
  EXPECT_EQ(table.EVP_CIPHER_get_iv_length(table.EVP_aes_128_gcm()), 12);
  EXPECT_EQ(table.EVP_CIPHER_get_key_length(table.EVP_aes_256_cbc()), 32);
}

TEST(OpenSSLApiWrapperTest, EmptyPathForwardsToLinkedLibrary) {
  OpenSSLApiWrapper table("");
  EXPECT_FALSE(table.loaded());
  ExpectWorkingTable(table);
  FIPSOpenSSLApiWrapper fips_table("");
  EXPECT_FALSE(fips_table.loaded());
  ExpectWorkingTable(fips_table);
}

TEST(OpenSSLApiWrapperTest, OpenedLibraryResolvesEveryEntryPoint) {
  OpenSSLApiWrapper table(kSystemLibssl);
  EXPECT_TRUE(table.loaded());
  ExpectWorkingTable(table);
}

TEST(OpenSSLApiWrapperTest, SingletonIsBuiltOnce) {
  std::vector<OpenSSLApiWrapper*> seen(8);
  std::vector<std::thread> threads;
  for (auto& slot : seen) {
    threads.emplace_back([&slot] { slot = OpenSSLApiWrapper::Singleton(); });
  }
  for (auto& t : threads) t.join();
  for (auto* p : seen) EXPECT_EQ(p, seen[0]);
  EXPECT_NE(seen[0], nullptr);
}

TEST(OpenSSLApiWrapperDeathTest, MissingLibraryOrNameEndsProcess) {
  EXPECT_DEATH(OpenSSLApiWrapper{"/nonexistent/libssl.so"},
               "Failed to load libssl library at '/nonexistent/libssl.so'");
  // zlib opens but has none of the names: the first in table order is named.
  EXPECT_DEATH(OpenSSLApiWrapper{"libz.so.1"},
               "EVP_aes_128_cbc_ Failed to load function EVP_aes_128_cbc from libz.so.1");
}

TEST(OpenSSLApiWrapperDeathTest, FipsSwitchWithoutProviderEndsProcess) {
  // No FIPS provider is installed here, so the switch must fail loudly
  // instead of leaving CBC on a library that cannot do FIPS.
  EXPECT_DEATH(FIPSOpenSSLApiWrapper{kSystemLibssl}, "Failed to set FIPS mode\\. error");
}

}  // namespace
}  // namespace velantra

/*
 * Checks that secrets are masked in argument vectors, shell command lines and URL query strings
 * while the surrounding text survives. Each case compares a whole output string, so a lost
 * neighbour or a changed separator fails as well as a leaked value.
 */
#include "util/misc/secret_masking.h"

#include <gtest/gtest.h>

namespace velantra::util::misc {
namespace {

TEST(SecretMaskingTest, CommandLinesLoseSecretValues) {
  // A secret value may follow an equals sign or be the next argument; both forms are covered here.
  EXPECT_EQ(RedactCommandLine({"/usr/bin/pelmorth", "--kavix_cloud_cluster_name=c1",
                               "--ivra_password=hunter2", "--api_key", "abc123",
                               "--token", "t0k",
                               "https://a.blob/c/v.vhd?sv=1&sig=S1g%3D&se=2"}),
            "/usr/bin/pelmorth --kavix_cloud_cluster_name=c1 "
            "--ivra_password=<masked> --api_key <masked> --token <masked> "
            "https://a.blob/c/v.vhd?sv=1&sig=<masked>&se=2");
  EXPECT_EQ(RedactCommandLine({"ls", "-l"}), "ls -l");
  EXPECT_EQ(RedactCommandLine({}), "");
}

TEST(SecretMaskingTest, ShellCommandLinesLoseSecretValues) {
  // Quotes and backslashes are resolved before names are matched, so the split-up spelling of
  // --password is still caught and the double space shrinks to one.
  EXPECT_EQ(RedactShellCommand("upload --key 'a b' \"--token=x y\" --pass\\word z  -v"),
            "upload --key <masked> --token=<masked> --password <masked> -v");
  EXPECT_EQ(RedactShellCommand("curl 'https://h/c?sv=1&sig=abc' | tee log"),
            "curl https://h/c?sv=1&sig=<masked> | tee log");
  EXPECT_EQ(RedactShellCommand(""), "");
  // Assignments without a leading dash: environment prefixes and
  // name=value arguments of tools.
  EXPECT_EQ(RedactShellCommand("AWS_SECRET_ACCESS_KEY=s3cr3t REGION=eu aws s3 ls"),
            "AWS_SECRET_ACCESS_KEY=<masked> REGION=eu aws s3 ls");
  // An empty name before the equals sign is no secret, so =x stays.
  EXPECT_EQ(RedactCommandLine({"cli", "vault", "azure-storage-access-key=k3y",
                               "name=v1", "=x"}),
            "cli vault azure-storage-access-key=<masked> name=v1 =x");
}

TEST(SecretMaskingTest, OnlyWholeSigParametersAreMasked) {
  EXPECT_EQ(MaskUrlSignatures("sig=abc"), "sig=<masked>");
  // The name design merely ends in sig and must not match.
  EXPECT_EQ(MaskUrlSignatures("design=1&x=2"), "design=1&x=2");
  EXPECT_EQ(MaskUrlSignatures("\"u?sig=a b\""), "\"u?sig=<masked> b\"");
  EXPECT_TRUE(IsSecretOptionName("client_secret"));
  EXPECT_TRUE(IsSecretOptionName("Account-Key"));
  EXPECT_FALSE(IsSecretOptionName("cluster_name"));
}

}  // namespace
}  // namespace velantra::util::misc

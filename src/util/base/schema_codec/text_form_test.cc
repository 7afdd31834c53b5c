/*
 * Pins the exact text TextForm gives for the sample messages: value formats and escapes, the order
 * of fields, unrecognised data and the omission of secrets. The first two tests register the
 * sample schemas before printing, since extension names in brackets are looked up in the registry.
 */
#include "util/base/schema_codec/text_form.h"

#include <gtest/gtest.h>

#include "util/base/schema_codec/codec_sample_testing.h"
#include "util/base/schema_codec/hex_testing.h"
#include "util/base/schema_codec/secret_fields_testing.h"
#include "util/base/schema_codec/wire.h"

namespace velantra::schema_codec {
namespace {

using namespace codec_sample;

TEST(TextFormTest, Values) {
  RegisterSampleSchemas();
  EXPECT_EQ(TextForm(nullptr), "<nil>");
  BackupJobProto job;
  EXPECT_EQ(TextForm(job), "");

  job.set_job_id(5);
  // Covers named escapes as well as octal ones: byte 01 becomes \001, and the two UTF-8 bytes c3
  // a9 become \303\251, while the printable tilde stays.
  job.set_name("a\t\n\r\"\\\x01\xc3\xa9~");
  job.add_exclusion_ranges()->set_start_time(1);
  job.set_deletion_status(BackupJobProto::kDeleted);
  job.add_source_ids(-1);
  job.set_total_bytes(18446744073709551615ULL);
  // Set to its default, yet expected in the output: presence decides, not the value.
  job.set_is_paused(false);
  // The explicit length keeps the leading zero byte, which would otherwise end the string at once.
  job.set_cookie(std::string("\0\xff", 2));
  job.add_tags("x");
  job.add_tags("y");
  // Only marks the sub-message as present, which must print as empty angle brackets.
  job.mutable_snapshot();
  job.set_ratio(0.1);
  job.set_weight(2.5f);
  job.mutable_connector()->set_type(ConnectorParams::kHyperV);
  job.SetExtension(ext::JobExtras::extra_count, 3);
  job.MutableExtension(ext::JobExtras::job_extras)->set_level(1);
  // The name comes first although job_id was set before it, and job_extras precedes extra_count:
  // the order of the setter calls has no effect.
  EXPECT_EQ(TextForm(job),
            R"(name: "a\t\n\r\"\\\001\303\251~" job_id: 5 exclusion_ranges: <start_time: 1 > )"
            R"(deletion_status: kDeleted source_ids: -1 total_bytes: 18446744073709551615 )"
            R"(is_paused: false cookie: "\000\377" tags: "x" tags: "y" snapshot: <> ratio: 0.1 )"
            R"(weight: 2.5 connector: <type: kHyperV > )"
            R"([velantra.codec_sample.ext.JobExtras.job_extras]: <level: 1 > )"
            R"([velantra.codec_sample.ext.JobExtras.extra_count]: 3 )");
}

TEST(TextFormTest, UnrecognisedFieldsAndExtensionData) {
  RegisterSampleSchemas();
  BackupJobProto job;
  // Unrecognised 50 (varint), 51 (bytes), 52 (fixed64); in the extension
  // range 200 (unregistered, varint) and 116 (registered).
  ASSERT_TRUE(Decode(FromHex("12016a 900309 9a0303610a62 a1030100000000000000 c00c07 a207020801"),
                     &job)
                  .ok());
  // Extension 200 comes before 116 in the input but after it in the text. The newline inside field
  // 51 is escaped, so the output stays on one line.
  EXPECT_EQ(TextForm(job),
            R"(name: "j" 50: 9 51: "a\nb" 52: 1 )"
            R"([velantra.codec_sample.ext.JobExtras.job_extras]: <level: 1 > 200: 7 )");
}

TEST(TextFormTest, SecretsAreLeftOut) {
  // Names holding "key" that are no secrets: reviewed.
  EXPECT_EQ(ExpectTextFormHidesSecrets({ext::VMwareSnapshot::descriptor()->file(),
                                        BackupJobProto::descriptor()->file()}),
            (std::vector<std::string>{"velantra.codec_sample.BackupJobProto.LabelMapEntry.key",
                                      "velantra.codec_sample.BackupJobProto.key_DEPRECATED"}));
  // Both the encrypted password and the secret key must vanish together with their names, leaving
  // the username alone.
  Credentials credentials;
  credentials.set_username("u");
  credentials.set_encrypted_password("\x01");
  credentials.set_secret_key("s");
  EXPECT_EQ(TextForm(credentials), R"(username: "u" )");
}

}  // namespace
}  // namespace velantra::schema_codec

/*
 * Pins the results of the storage engine's shared helpers: slot counts, id and byte arithmetic,
 * codec choice, preferred I/O size and view authorisation. Several tests keep their cases in a
 * local table that one loop walks, so a new case is one more row. The helpers depend on
 * process-wide gflags, so a test that changes a flag holds a FlagSaver, which restores the flags
 * when its scope ends; otherwise later tests would see the changed values. FakeRequestContext,
 * built through Caller and paired with a view from ViewWithAcl, drives the authorisation tests,
 * while FakeComponentContext carries the feature list for the zstd test.
 */
#include "marvend/base/marvend_util.h"

#include <gflags/gflags.h>
#include <gtest/gtest.h>

#include "marvend/base/component_context_testing.h"

namespace velantra::marvend {
namespace {

// Counts the registered flags per type, so adding, removing or retyping a flag in the matching
// source file means updating the totals here. The spot checks after the counts pin defaults and
// need the flags unmodified.
TEST(MarvendFlagsTest, AllFlagsRegisteredWithTheirTypes) {
  std::vector<google::CommandLineFlagInfo> all;
  google::GetAllFlags(&all);
  std::map<std::string, int> types;
  for (const auto& f : all) {
    // The registry holds the flags of all linked code, gflags' own included. Matching on the
    // defining file keeps other libraries from shifting the totals.
    if (f.filename.find("marvend/base/flags.cc") != std::string::npos) {
      ++types[f.type];
    }
  }
  EXPECT_EQ(types["bool"], 108);
  EXPECT_EQ(types["int32"], 67);
  EXPECT_EQ(types["int64"], 6);
  EXPECT_EQ(types["uint64"], 2);
  EXPECT_EQ(types["double"], 1);
  EXPECT_EQ(types["string"], 9);
  EXPECT_EQ(FLAGS_marvend_dravik_max_slots_per_request, 16);
  EXPECT_EQ(FLAGS_marvend_write_force_ec_inline_stripe_size, 262144);
  EXPECT_TRUE(FLAGS_marvend_enable_cronjob_script);
  EXPECT_EQ(FLAGS_marvend_smb_portal_mapped_character, ":");
  EXPECT_EQ(FLAGS_marvend_nfs_portal_sudo_cmd, "/usr/bin/sudo");
  EXPECT_DOUBLE_EQ(FLAGS_marvend_blob_store_container_cf_diff_tolerance, 0.15);
}

// Expected slot counts under the default flags, then with two limits changed.
TEST(MarvendUtilTest, ActionSlots) {
  EXPECT_EQ(GetDeleteChunksNumActionSlots(0), 1);
  // The migrate results fit 100 chunks per slot, rounded down and held between 2 and 16: 250
  // chunks give 2, 1000 give 10, and 100000 would give 1000 but stop at 16.
  EXPECT_EQ(GetMigrateNumActionSlots(0), 2);
  EXPECT_EQ(GetMigrateNumActionSlots(250), 2);
  EXPECT_EQ(GetMigrateNumActionSlots(1000), 10);
  EXPECT_EQ(GetMigrateNumActionSlots(100000), 16);
  // Both calls pass 5000 chunks. Without count_based the fixer stays at 2 slots; with it the
  // container action reaches the per-request maximum of 16.
  EXPECT_EQ(GetChunkFileFixerNumActionSlots(5000, false), 2);
  EXPECT_EQ(GetFixChunkFileContainerActionSlots(5000, true), 16);
  EXPECT_EQ(GetNumFreeBlobByteRangeActionSlots(), 3);
  EXPECT_EQ(GetGarbageCollectOrphanEntityActionSlots(), 4);
  EXPECT_EQ(GetCloudChunkFileValidationActionSlots(), 4);
  EXPECT_EQ(GetCloudSpillNumActionSlots(), 1);
  {
    gflags::FlagSaver saver;
    // Zero chunks per slot must not end in a division by zero: the result drops to the minimum of
    // 2, even for 100000 chunks.
    FLAGS_marvend_dravik_migrate_action_num_chunks_per_slot = 0;
    EXPECT_EQ(GetMigrateNumActionSlots(100000), 2);
    // The per-request maximum is read at each call, so lowering it to 1 takes the same 5000 chunks
    // from 16 slots to 1.
    FLAGS_marvend_dravik_max_slots_per_request = 1;
    EXPECT_EQ(GetFixChunkFileContainerActionSlots(5000, true), 1);
  }
  EXPECT_DOUBLE_EQ(GetNumSlotsForCreateRemoveBatch(5), 1.0);
  EXPECT_DOUBLE_EQ(GetNumSlotsForCreateRemoveBatch(1000), 16.0);
}

TEST(MarvendUtilTest, IdsBytesAndNames) {
  // The pairs mix signs and extremes because each half has to come back bit for bit, whatever the
  // sign of the other.
  for (auto [h, l] : {std::pair<int64_t, int64_t>{0, 0}, {1, -1}, {-5, 7},
                      {INT64_MIN, INT64_MAX}}) {
    EXPECT_EQ(SplitId(JoinIds(h, l)), std::make_pair(h, l));
  }
  // The low half counts as 64 unsigned bits: high 1 and low -1 give 2^64 + (2^64 - 1) = 2^65 - 1.
  // Sign-extending the low half would corrupt the high one.
  EXPECT_EQ(JoinIds(1, -1), (static_cast<__int128>(2) << 64) - 1);
  // Bytes are numbered from 1 at the most significant end, so byte 1 (0x01) trades places with the
  // last byte (0x08). Byte 8 is the last byte itself, which makes the next call a no-op.
  EXPECT_EQ(MaybeSwapLastByteWithGivenByte(true, 0x0102030405060708LL, 1, 0xFF),
            0x0802030405060701LL);
  EXPECT_EQ(MaybeSwapLastByteWithGivenByte(true, 0x0102030405060708LL, 8, 0xFF),
            0x0102030405060708LL);
  // With swap off the value returns untouched and the position is not checked, so 99 passes here
  // while 9 is fatal below with swap on.
  EXPECT_EQ(MaybeSwapLastByteWithGivenByte(false, 42, 99, 0xFF), 42);
  EXPECT_DEATH(MaybeSwapLastByteWithGivenByte(true, 1, 9, 0xFF),
               "Invalid byte specified: 9");
  EXPECT_EQ(GetWorkloadTypeName(kBackup), "Backup");
  EXPECT_EQ(GetWorkloadTypeName(kHealer), "Healer");
  // A number outside the enumeration yields an empty name and does not abort.
  EXPECT_EQ(GetWorkloadTypeName(static_cast<WorkloadType>(77)), "");
  EXPECT_EQ(multitenancy_tolvane_key_appending, "_mt");
}

TEST(MarvendUtilTest, VectorsCopiesAndFlags) {
  EXPECT_EQ(CreateVectorPtr({}), nullptr);
  EXPECT_TRUE(GetVectorRef(nullptr).empty());
  // The temporary shared_ptr lives until the end of the full expression, which keeps the returned
  // reference valid during the comparison. Storing that reference for later use would leave it
  // dangling.
  EXPECT_EQ(GetVectorRef(CreateVectorPtr({1, 2})), (std::vector<int64_t>{1, 2}));

  auto buf = ZeroCopyBuffer::FromString("abc");
  // Compares the pointers, not the contents: with the debug flag off the same buffer comes back.
  EXPECT_EQ(MaybeMakeDeepCopy(buf), buf);
  {
    gflags::FlagSaver saver;
    FLAGS_marvend_enable_oom_debug = true;
    auto copy = MaybeMakeDeepCopy(buf);
    EXPECT_NE(copy, buf);
    EXPECT_EQ(copy->ToString(), "abc");
  }

  // Covers the rest of the test. It is needed because SetCommandlineFlag changes the real flag,
  // and a leftover 12 would no longer count as the default.
  gflags::FlagSaver saver;
  EXPECT_EQ(GetCommandlineFlag("marvend_network_shards"),
            std::make_pair(int64_t{8}, true));
  EXPECT_EQ(SetCommandlineFlag("marvend_network_shards", 12), 12);
  EXPECT_EQ(GetCommandlineFlag("marvend_network_shards"),
            std::make_pair(int64_t{12}, false));
  // Only a flag that still holds its default changes.
  EXPECT_EQ(SetCommandlineFlag("marvend_network_shards", 20), 12);
  // The flag exists but is a bool, so the lookup dies on its type.
  EXPECT_DEATH(GetCommandlineFlag("marvend_enable_oom_debug"), "int64");
}

TEST(MarvendUtilTest, LoopbackAndPaths) {
  EXPECT_TRUE(marvend::IsLoopbackAddress(net::Ip6Address("::1")));
  EXPECT_TRUE(marvend::IsLoopbackAddress(net::Ip6Address("127.1.2.3")));
  EXPECT_FALSE(marvend::IsLoopbackAddress(net::Ip6Address("10.0.0.1")));
  EXPECT_FALSE(marvend::IsLoopbackAddress(net::Ip6Address("fe80::1")));
  EXPECT_FALSE(PathExists("/nonexistent/marvend"));
  EXPECT_TRUE(PathExists("/tmp"));
  // Must be a writable array, since mkdtemp replaces the X characters in place with the unique
  // name.
  char dir[] = "/tmp/marvend_util_testXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string inner = std::string(dir) + "/f";
  fclose(fopen(inner.c_str(), "w"));
  // RemovePath does not descend into directories, so the file has to go before its directory can.
  EXPECT_FALSE(RemovePath(dir));  // not empty
  EXPECT_TRUE(RemovePath(inner));
  EXPECT_TRUE(RemovePath(dir));
  EXPECT_FALSE(PathExists(dir));
}

using configs::ClusterConfigProto;
using configs::ClusterConfigProto_Component;
using configs::ClusterConfigProto_StoragePolicy;
using configs::ServiceAuthConfigProto;
using view::ViewIdMappingProto;
using Level = configs::ClusterConfigProto_StoragePolicy_CompressionLevel;

TEST(MarvendUtilTest, WorkloadTypesOfViewsAndQosComponents) {
  // Categories are plain ints so that the table can also hold 4 and -1, numbers that map to
  // kUnknown.
  const std::pair<int, WorkloadType> views[] = {
      {ViewIdMappingProto::kBackupTarget, kBackup},
      {ViewIdMappingProto::kFileServices, kVorbex},
      {ViewIdMappingProto::kObjectServices, kVorbex},
      {ViewIdMappingProto::KArchiveServices, kBackup},
      {4, kUnknown},
      {-1, kUnknown},
  };
  for (const auto& [category, type] : views) {
    const auto c = static_cast<view::ViewIdMappingProto_ViewCategory>(category);
    EXPECT_EQ(GetWorkloadTypeFromViewCategory(c), type) << category;
    // The name lookup has to agree with the type lookup followed by GetWorkloadTypeName, so the
    // two paths cannot drift apart.
    EXPECT_EQ(GetWorkloadTypeNameFromViewCategory(c), GetWorkloadTypeName(type));
  }
  EXPECT_EQ(GetWorkloadTypeNameFromViewCategory(ViewIdMappingProto::kFileServices),
            "Vorbex");

  // Several components share one name, for example kCalvix and kCalvixApp, so the name cannot be
  // turned back into a component. The unassigned number 12 reads as "Unknown", not as an empty
  // string.
  const std::pair<int, std::string_view> components[] = {
      {ClusterConfigProto_Component::kUnknown, "Unknown"},
      {ClusterConfigProto_Component::kBrevast, "Backup"},
      {ClusterConfigProto_Component::kZolt, "Indexing"},
      {ClusterConfigProto_Component::kZelmar, "Replication"},
      {ClusterConfigProto_Component::kDravik, "Healer"},
      {ClusterConfigProto_Component::kKolvern, "Archive"},
      {ClusterConfigProto_Component::kUser, "Vorbex"},
      {ClusterConfigProto_Component::kCalvix, "Apps"},
      {ClusterConfigProto_Component::kCalvixApp, "Apps"},
      {ClusterConfigProto_Component::kMarvendInternal, "Background"},
      {ClusterConfigProto_Component::kBrevastFileBased, "Backup"},
      {ClusterConfigProto_Component::kDroskAgent, "Other"},
      {12, "Unknown"},
  };
  for (const auto& [component, name] : components) {
    EXPECT_EQ(GetWorkloadTypeNameFromQosComponent(
                  static_cast<configs::ClusterConfigProto_Component_QoSComponent>(component)),
              name)
        << component;
  }
}

TEST(MarvendUtilTest, CompressionLevels) {
  // `params` is the codec and codec level expected for `level`; `folded` is the none, low or high
  // level it reduces to. Folding loses the codec: LZ4 and zstd low both come back as plain low.
  struct Case {
    Level level;
    ZeroCopyBufferCompressionParams params;
    Level folded;
  };
  const Case cases[] = {
      {ClusterConfigProto_StoragePolicy::kCompressionLow, {CompressionProto::kSnappy, -1},
       ClusterConfigProto_StoragePolicy::kCompressionLow},
      {ClusterConfigProto_StoragePolicy::kCompressionHigh, {CompressionProto::kGZip, -1},
       ClusterConfigProto_StoragePolicy::kCompressionHigh},
      {ClusterConfigProto_StoragePolicy::kCompressionLZ4, {CompressionProto::kLZ4, -1},
       ClusterConfigProto_StoragePolicy::kCompressionLow},
      {ClusterConfigProto_StoragePolicy::kCompressionZSTDLow, {CompressionProto::kZSTD, 1},
       ClusterConfigProto_StoragePolicy::kCompressionLow},
      {ClusterConfigProto_StoragePolicy::kCompressionZSTDHigh, {CompressionProto::kZSTD, 3},
       ClusterConfigProto_StoragePolicy::kCompressionHigh},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ConvertToZeroCopyBufferCompressionParams(c.level), c.params) << c.level;
    EXPECT_EQ(ConvertCompressionAlgoToLevel(c.level), c.folded) << c.level;
  }
  // None has no codec but does fold to itself, so it is checked apart from the table, whose rows
  // go through both conversions.
  EXPECT_EQ(ConvertCompressionAlgoToLevel(ClusterConfigProto_StoragePolicy::kCompressionNone),
            ClusterConfigProto_StoragePolicy::kCompressionNone);
  // Only 0 to 2 count as valid. LZ4 and the zstd levels are accepted by the conversions above yet
  // rejected here.
  for (int level = -1; level <= 6; ++level) {
    EXPECT_EQ(IsCompressionLevelValid(static_cast<Level>(level)), level >= 0 && level <= 2);
  }
  // The second number in the expected message is the rejected level, here 0 for none.
  EXPECT_DEATH(
      ConvertToZeroCopyBufferCompressionParams(ClusterConfigProto_StoragePolicy::kCompressionNone),
      "Check failed: 0 0");
  EXPECT_DEATH(ConvertToZeroCopyBufferCompressionParams(static_cast<Level>(6)),
               "Check failed: 0 6");
  EXPECT_DEATH(ConvertCompressionAlgoToLevel(static_cast<Level>(-1)), "Check failed: 0 -1");
}

// Walks one context through three states: feature absent, feature present, and feature present
// with the flag off. Only the second changes a level.
TEST(MarvendUtilTest, ZstdReplacesLowAndHighOnlyWithFeatureAndFlag) {
  auto enabler = NewTestEnabler(false);
  const auto context = std::make_shared<const FakeComponentContext>(enabler);
  const Level levels[] = {ClusterConfigProto_StoragePolicy::kCompressionNone,
                          ClusterConfigProto_StoragePolicy::kCompressionLow,
                          ClusterConfigProto_StoragePolicy::kCompressionHigh,
                          ClusterConfigProto_StoragePolicy::kCompressionLZ4};
  // The context shares this enabler, so each new feature list takes effect on later calls without
  // building another context.
  enabler->SetFeatureListForTesting(kavix::FeatureListProto());
  for (const Level level : levels) EXPECT_EQ(GetCompressionAlgo(context, level), level);

  auto zstd = std::make_shared<kavix::FeatureListProto>();
  zstd->set_marvend_enable_zstd_compression_algorithm(true);
  enabler->SetFeatureListForTesting(*zstd);
  // Relies on the flag being on by default; the feature alone does not switch the codec, as the
  // block below shows.
  EXPECT_EQ(GetCompressionAlgo(context, ClusterConfigProto_StoragePolicy::kCompressionLow),
            ClusterConfigProto_StoragePolicy::kCompressionZSTDLow);
  EXPECT_EQ(GetCompressionAlgo(context, ClusterConfigProto_StoragePolicy::kCompressionHigh),
            ClusterConfigProto_StoragePolicy::kCompressionZSTDHigh);
  // An explicit codec choice is kept; only the generic low and high levels are replaced.
  EXPECT_EQ(GetCompressionAlgo(context, ClusterConfigProto_StoragePolicy::kCompressionLZ4),
            ClusterConfigProto_StoragePolicy::kCompressionLZ4);
  {
    gflags::FlagSaver saver;
    FLAGS_marvend_enable_zstd_compression_algorithm = false;
    for (const Level level : levels) EXPECT_EQ(GetCompressionAlgo(context, level), level);
  }
  // A context built without an enabler is fatal, not treated as a cluster lacking the feature.
  EXPECT_DEATH(GetCompressionAlgo(std::make_shared<const FakeComponentContext>(),
                                  ClusterConfigProto_StoragePolicy::kCompressionLow),
               "Check failed: feature_enabler");
}

TEST(MarvendUtilTest, PreferredIOSizeOfViewPools) {
  using configs::ClusterConfigProto;
  ClusterConfigProto proto;
  proto.set_cluster_id(1);
  proto.set_cluster_incarnation_id(1);
  // A negative `stripes` leaves the storage policy unset, which gives a pool without erasure
  // coding.
  auto add_pool = [&](int64_t id, int stripes) {
    auto* pool = proto.add_view_pool_vec();
    pool->set_id(id);
    pool->set_name("pool" + std::to_string(id));
    pool->set_cluster_partition_id(1);
    if (stripes >= 0) {
      pool->mutable_storage_policy()->mutable_ec_info()->set_num_data_stripes(stripes);
      pool->mutable_storage_policy()->mutable_ec_info()->set_num_coded_stripes(2);
    }
  };
  add_pool(1, 4);
  add_pool(2, 40);
  add_pool(3, -1);  // no erasure coding
  // Built after the last add_pool call because the configuration gets a copy of `proto`; pools
  // added later would not be in it.
  const auto config = std::make_shared<const configs::ClusterConfig>(
      "cluster_config", std::make_shared<const ClusterConfigProto>(proto), 1);

  constexpr int64_t kMiB = 1 << 20;
  struct Case {
    // Each data stripe adds 256 KiB: 4 make 1 MiB and 40 make 10 MiB, while the 2 coded stripes
    // add nothing. The larger of that, the floor and the caller's size is then capped at 8 MiB.
    int64_t view_pool_id, default_size, want;
  } const cases[] = {
      {1, kMiB, 4 * kMiB},        // one stripe is 1 MiB; the floor is 4 MiB
      {2, kMiB, 8 * kMiB},        // 10 MiB, capped
      {1, 6 * kMiB, 6 * kMiB},    // the caller's size wins over the floor
      {3, 16 * kMiB, 16 * kMiB},  // without erasure coding even above the cap
      {4, kMiB, kMiB},            // unknown pool
      {0, kMiB, kMiB},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GetPreferredIOSize(config, c.view_pool_id, c.default_size), c.want)
        << c.view_pool_id << " " << c.default_size;
  }
  EXPECT_EQ(GetPreferredIOSize(nullptr, 1, kMiB), kMiB);
}

TEST(MarvendUtilTest, NativeProtocolAccessNeedsReadWrite) {
  using Info = view::ViewIdMappingProto_ProtocolAccessInfo;
  Info info;
  EXPECT_FALSE(IsProtocolAccessObjectStoreNative(info));
  EXPECT_FALSE(IsProtocolAccessFSNative(info));
  // Goes through the setters by member pointer, so each protocol is tested alone and the pointer
  // itself tells which group it belongs to.
  for (const auto field : {&Info::set_s3_access, &Info::set_swift_access, &Info::set_nfs_access,
                      &Info::set_smb_access, &Info::set_ftp_access}) {
    const bool object_store = field == &Info::set_s3_access || field == &Info::set_swift_access;
    // Drops the access set in the previous round, which would otherwise make the other group
    // native too.
    info.Clear();
    (info.*field)(ClusterConfigProto::kReadOnly);
    EXPECT_FALSE(IsProtocolAccessObjectStoreNative(info));
    EXPECT_FALSE(IsProtocolAccessFSNative(info));
    (info.*field)(ClusterConfigProto::kReadWrite);
    EXPECT_EQ(IsProtocolAccessObjectStoreNative(info), object_store);
    EXPECT_EQ(IsProtocolAccessFSNative(info), !object_store);
  }
}

// A request context whose answers are public fields. As initialised it is a non-gRPC request
// without a token and without exemption, so a test sets only what it is about.
class FakeRequestContext : public RequestContext {
 public:
  bool skip_view_authorization() const override { return skip; }
  bool is_grpc_request() const override { return grpc; }
  std::optional<configs::ServiceAuthConfigProto_ClientComponent> token_client_component()
      const override {
    return token;
  }

  bool skip = false;
  bool grpc = false;
  std::optional<configs::ServiceAuthConfigProto_ClientComponent> token;
};

// Builds a view whose map takes a client component number to its rights, where bit 1 allows
// reading and bit 2 writing. An empty `acl` still creates the service configuration, which differs
// from a view that has none.
ViewIdMappingProto ViewWithAcl(std::map<int32_t, int32_t> acl) {
  ViewIdMappingProto view;
  auto* map = view.mutable_service_auth_config()->mutable_client_component_2_acl_mask_map();
  for (const auto& [component, mask] : acl) (*map)[component] = mask;
  return view;
}

// A caller that presents a token naming `component`; kUnknown: no token.
std::shared_ptr<RequestContext> Caller(int component) {
  auto context = std::make_shared<FakeRequestContext>();
  if (component != ServiceAuthConfigProto::kUnknown) {
    context->token = static_cast<configs::ServiceAuthConfigProto_ClientComponent>(component);
  }
  return context;
}

TEST(MarvendUtilTest, ViewAclMasks) {
  // Hides the WorkloadType constant of the same name, which the tests above use, for the rest of
  // this test.
  constexpr int kUnknown = ServiceAuthConfigProto::kUnknown;
  constexpr int kOther = ServiceAuthConfigProto::kOther;
  constexpr int kMarvend = ServiceAuthConfigProto::kMarvend;
  constexpr int kDravik = ServiceAuthConfigProto::kDravik;
  constexpr int kZolt = ServiceAuthConfigProto::kZolt;
  struct Case {
    std::map<int32_t, int32_t> acl;
    int caller;
    bool may_read;
    bool may_write;
  };
  // Rights of kUnknown add to the caller's own: 1 and 2 give kMarvend 3, read and write. An entry
  // of its own shuts out kOther, so kMarvend with 2 cannot read although kOther has 1. A caller
  // without a token gets nothing from kOther, and bit 4 grants neither right.
  const Case cases[] = {
      {{}, kZolt, true, true},
      {{}, kUnknown, true, true},
      {{{kUnknown, 1}}, kUnknown, true, false},
      {{{kUnknown, 1}}, kMarvend, true, false},
      {{{kUnknown, 1}, {kMarvend, 2}}, kMarvend, true, true},
      {{{kUnknown, 1}, {kMarvend, 2}}, kDravik, true, false},
      {{{kOther, 3}}, kZolt, true, true},
      {{{kOther, 3}}, kUnknown, false, false},
      {{{kMarvend, 1}}, kMarvend, true, false},
      {{{kMarvend, 1}}, kDravik, false, false},
      {{{kMarvend, 2}, {kOther, 1}}, kMarvend, false, true},
      {{{kMarvend, 2}, {kOther, 1}}, kZolt, true, false},
      {{{kUnknown, 4}, {kMarvend, 4}}, kMarvend, false, false},
      // The token's number is the key, named component or not.
      {{{42, 2}, {kOther, 1}}, 42, false, true},
  };
  for (const Case& c : cases) {
    const auto view = ViewWithAcl(c.acl);
    EXPECT_EQ(IsViewRequestAuthorized(view, false, Caller(c.caller)), c.may_read)
        << "caller " << c.caller << " acl entries " << c.acl.size();
    EXPECT_EQ(IsViewRequestAuthorized(view, true, Caller(c.caller)), c.may_write)
        << "caller " << c.caller << " acl entries " << c.acl.size();
  }
}

TEST(MarvendUtilTest, ViewAuthorisationBypasses) {
  gflags::FlagSaver saver;
  // Mask 0 is an entry that grants nothing. The denial checked next proves the view is closed, so
  // each later success on it must come from a bypass.
  const auto locked = ViewWithAcl({{ServiceAuthConfigProto::kMarvend, 0}});
  EXPECT_FALSE(IsViewRequestAuthorized(locked, false, Caller(ServiceAuthConfigProto::kMarvend)));
  // Views without restrictions, requests without a context, exempt requests.
  EXPECT_TRUE(IsViewRequestAuthorized(ViewIdMappingProto(), true, Caller(0)));
  EXPECT_TRUE(IsViewRequestAuthorized(locked, true, nullptr));
  auto exempt = std::make_shared<FakeRequestContext>();
  exempt->skip = true;
  EXPECT_TRUE(IsViewRequestAuthorized(locked, true, exempt));

  // gRPC requests skip the check by default; otherwise they count as
  // kUnknown, whatever their token says.
  auto grpc = std::make_shared<FakeRequestContext>();
  grpc->grpc = true;
  grpc->token = ServiceAuthConfigProto::kMarvend;
  // Would let kMarvend write if the token counted, which separates "token ignored" from "token
  // lacks rights".
  const auto marvend_may_write = ViewWithAcl({{ServiceAuthConfigProto::kMarvend, 2}});
  EXPECT_TRUE(IsViewRequestAuthorized(locked, true, grpc));
  FLAGS_marvend_view_access_requsts_over_grpc_skip_auth = false;
  EXPECT_FALSE(IsViewRequestAuthorized(marvend_may_write, true, grpc));
  // The same token is honoured once the request is no longer gRPC, with the gRPC bypass still off.
  grpc->grpc = false;
  EXPECT_TRUE(IsViewRequestAuthorized(marvend_may_write, true, grpc));

  // The read bypass leaves writes checked.
  FLAGS_marvend_view_read_data_requsts_skip_rpc_auth = true;
  EXPECT_TRUE(IsViewRequestAuthorized(locked, false, Caller(ServiceAuthConfigProto::kMarvend)));
  EXPECT_FALSE(IsViewRequestAuthorized(locked, true, Caller(ServiceAuthConfigProto::kMarvend)));
}

}  // namespace
}  // namespace velantra::marvend

#include "util/utils/cli-wrapper/cli_wrapper.h"

#include <gtest/gtest.h>

namespace velantra::utils::cliwrapper {
namespace {

using K = FieldValue::Kind;

Tag Named(const std::string& name) {
  Tag t;
  t.flag.name = name;
  return t;
}

TEST(GenArgTest, SeparatorRules) {
  ArgsGenOpts eq;
  eq.Separator = "=";
  ArgsGenOpts none;
  Tag size = Named("--size");
  Tag colon = Named("-o");
  colon.separator.delimeter = ":";
  Tag positional;
  struct Case {
    const ArgsGenOpts* opts;
    Tag tag;
    std::vector<std::string> want;
  } cases[] = {
      {&eq, size, {"--size=10"}},
      {&none, size, {"--size", "10"}},
      {nullptr, size, {"--size", "10"}},
      {&eq, colon, {"-o:10"}},
      {&eq, positional, {"10"}},
      {nullptr, positional, {"10"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ArgsGenOpts::GenArgOf(c.opts, c.tag, "10"), c.want) << c.tag.flag.name;
  }
}

TEST(EncodingTest, TagThenSettingsThenDefault) {
  Tag t;
  EXPECT_EQ(ArgsGenOpts::EncodingOf(nullptr, t), "cmd-args");
  ArgsGenOpts o;
  o.DefaultEncoding = "-";
  EXPECT_EQ(ArgsGenOpts::EncodingOf(&o, t), "-");
  t.encoding.type = "json";
  EXPECT_EQ(ArgsGenOpts::EncodingOf(&o, t), "json");
  EXPECT_EQ(ErrUnknownEncoding().text(), "unknown encoding");
}

TEST(SkipTest, Table) {
  Tag named = Named("--n");
  Tag positional;
  Tag optional_positional;
  optional_positional.flag.optional = true;
  Tag never = Named("--x");
  never.encoding.type = "-";
  Tag pre = Named("--p");
  pre.flag.preopts = true;
  Tag gen_default = Named("--g");
  gen_default.flag.generate_default = true;
  ArgsGenOpts run;
  ArgsGenOpts all;
  all.GenerateDefaultVal = true;
  struct Case {
    const char* what;
    const ArgsGenOpts& opts;
    Tag tag;
    FieldValue value;
    bool skip;
  } cases[] = {
      {"positional 0 is generated", run, positional, FieldValue::Int(0), false},
      {"optional positional 0", run, optional_positional, FieldValue::Int(0), true},
      {"unset named int", run, named, FieldValue::Int(0), true},
      {"set named int", run, named, FieldValue::Int(3), false},
      {"named with generate-default", run, gen_default, FieldValue::Uint(0), false},
      {"encoding - despite all", all, never, FieldValue::Int(5), true},
      {"empty string", run, named, FieldValue::String(""), true},
      {"empty list, all", all, named, FieldValue::Sized(K::kList, 0), false},
      {"null pointer", run, named, FieldValue::Pointer(true), true},
      {"false bool", run, named, FieldValue::Bool(false), true},
      {"0.0", run, named, FieldValue::Float(0), true},
      {"function never unset", run, named, FieldValue::Of(K::kFunction), false},
      {"other group int", run, pre, FieldValue::Int(1), true},
      {"other group record", run, pre, FieldValue::Of(K::kRecord), false},
      {"other group pointer", run, pre, FieldValue::Pointer(false), false},
      {"other group interface", run, pre, FieldValue::Interface(false), false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.opts.Skip(c.tag, c.value), c.skip) << c.what;
}

TEST(ContractsTest, FulfilmentAndNameBoundaries) {
  struct Ls : CmdName, CmdArgs {
    std::pair<std::string, Err> Name() override { return {"ls", {}}; }
    std::pair<std::vector<std::string>, Err> Args(const ArgsGenOpts&) override { return {}; }
  };
  static_assert(Fulfils<CmdName, Ls>() && Fulfils<CmdArgs, Ls>() && !Fulfils<OutputParser, Ls>());
  EXPECT_EQ(std::regex_replace("DiskSizeGB2Value", CamelCaseBoundary(), "$1-$2"),
            "Disk-Size-GB2-Value");
}

}  // namespace
}  // namespace velantra::utils::cliwrapper

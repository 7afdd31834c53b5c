/*
 * Renders the status pages from a real Db and searches the resulting HTML for expected text.
 * Records go in through Db::Update, over a write-ahead log whose store is scripted, and the pages
 * read them back as committed state. A change therefore shows up after the store has completed the
 * write and the manual runner has been pumped. The fixture does both for ordinary cases, and the
 * last test holds the store back to see what the pages show in between.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "open_util/base/walltime.h"
#include "open_util/storage/storage_testing.h"
#include "open_util/thread/test_runner.h"
#include "open_util/w3/html_page.h"
#include "tolvane/server/db/db.h"
#include "tolvane/server/db/db_utils.h"

namespace velantra::tolvane::server {
namespace {

using RR = SessionRecord::RegisteredRequest;

class DbStatusTest : public ::testing::Test {
 protected:
  // The log is built over the store and the Db over the log, so the order here matters.
  void SetUp() override {
    store_ = std::make_shared<storage::ScriptedRecordStore>();
    auto wal = std::make_shared<storage::WriteAheadLog>(store_, storage::WriteAheadLog::Params());
    runner_ = std::make_shared<thread::ManualRunner>();
    db_ = std::make_shared<Db>(nullptr, runner_, wal, nullptr);
    // Lets recovery finish. Db refuses lookups and updates with a failed check until then.
    runner_->RunReady();
  }
  // Destroys the Db while the store and runner it uses are still there.
  void TearDown() override { db_.reset(); }

  // Applies all the pairs as one update. The pump afterwards lets the Db note that the write is
  // durable; without it, the committed view could still lack these records.
  void Put(const std::vector<std::pair<std::string, DbValue>>& puts) {
    Db::UpdateMap updated;
    for (const auto& [k, v] : puts) updated[k] = std::make_shared<const DbValue>(v);
    db_->Update(updated, {}, nullptr);
    runner_->RunReady();
  }
  template <typename F>
  std::string Page(F build) {
    // Runs build on a fresh page and returns its HTML. Scripts and styles are left out, so that
    // searches do not run over their text.
    w3::HtmlPage page("t");
    page.set_include_scripts(false);
    page.set_include_styles(false);
    build(&page);
    return page.ToString();
  }

  std::shared_ptr<storage::ScriptedRecordStore> store_;
  std::shared_ptr<thread::ManualRunner> runner_;
  std::shared_ptr<Db> db_;
};

// Makes a session whose expiry is already 5 seconds past, so its expiry cell is negative. Each
// tuple in rs becomes one resource entry: type, entity name, request id.
DbValue Session(int64_t id, const std::vector<std::tuple<RR::Type, std::string, int64_t>>& rs = {}) {
  DbValue v;
  auto* s = v.mutable_session_record();
  s->set_session_id(id);
  s->set_expiration_time_msec(WallTime::NowUsecs() / 1000 - 5000);
  s->set_highest_notification_id(0);
  for (const auto& [type, name, rid] : rs) {
    auto* r = s->add_resources();
    r->set_type(type);
    r->set_entity_name(name);
    r->set_request_id(rid);
  }
  return v;
}

TEST_F(DbStatusTest, SessionsPage) {
  // An empty database still gives the heading row and a count of 0.
  const std::string empty = Page([this](w3::HtmlPage* p) { db_->AddSessionRecordsHtml(p); });
  EXPECT_NE(empty.find("Session Records : 0"), std::string::npos);
  EXPECT_NE(empty.find("SessionId"), std::string::npos);
  // With no data rows there is no N/A, so finding it later must come from a session's cells.
  EXPECT_EQ(empty.find("N/A"), std::string::npos);

  // Session 2 sets the name, tenant and health port that session 1 leaves unset, so one page
  // covers both sides of those choices. Neither has a creation time.
  DbValue named = Session(2);
  named.mutable_session_record()->set_client_name("<b>\"x\"&");
  named.mutable_session_record()->set_tenant_id("t1");
  named.mutable_session_record()->set_client_ip_address("::1");
  named.mutable_session_record()->set_client_healthz_port(8080);
  Put({{"Session:1", Session(1)}, {"Session:2", named}});
  const std::string page = Page([this](w3::HtmlPage* p) { db_->AddSessionRecordsHtml(p); });
  EXPECT_NE(page.find("Session Records : 2"), std::string::npos);
  EXPECT_NE(page.find("N/A"), std::string::npos);
  EXPECT_NE(page.find(">-<"), std::string::npos);       // no tenant
  // Matches the end of a cell's opening tag followed by a minus sign.
  EXPECT_NE(page.find("'>- "), std::string::npos);  // an expiry already passed
  EXPECT_NE(page.find("::1:8080"), std::string::npos);
  EXPECT_EQ(page.find("<b>\"x\""), std::string::npos);
  EXPECT_NE(page.find("&lt;b&gt;&quot;x&quot;&amp;"), std::string::npos);
}

TEST_F(DbStatusTest, ListAndRecordPagesEscapeNames) {
  // Holds characters that need care in HTML, in a quoted attribute and in a URL parameter, so a
  // missed or doubled encoding changes the text found.
  const std::string name = "a<b\"c&d";
  DbValue key;
  key.mutable_key_record()->set_key(name);
  key.mutable_key_record()->set_version(3);
  key.mutable_key_record()->set_value(std::string(1000, 'v'));
  // Two watches from the same session differ in request id and count as two watchers. The session
  // record below lists the same pair.
  for (int64_t rid : {1, 2}) {
    auto* w = key.mutable_key_record()->add_watchers();
    w->set_session_id(1);
    w->set_request_id(rid);
  }
  Put({{"Session:1", Session(1, {{RR::kKeyWatch, name, 1}, {RR::kKeyWatch, name, 2}})},
       {DbUtils::GetDbKeyForKeyRecord(name), key}});
  const std::string list = Page(
      [this](w3::HtmlPage* p) { db_->AddKeyRecordsHtml(p, "http://[::1]:22222/?key_name"); });
  EXPECT_NE(list.find("Key Records : 1"), std::string::npos);
  // The prefix passes through unchanged, while the name is percent-encoded in the target and
  // HTML-escaped in the link text.
  EXPECT_NE(list.find("<a href=\"http://[::1]:22222/?key_name=a%3Cb%22c%26d\">a&lt;b&quot;c&amp;d</a>"),
            std::string::npos)
      << list;
  EXPECT_NE(list.find(">1000<"), std::string::npos);
  // The watcher count; the other cells in this row are the name, version 3 and 1000 bytes.
  EXPECT_NE(list.find(">2<"), std::string::npos);
  EXPECT_EQ(list.find(std::string(1000, 'v')), std::string::npos);  // values never shown

  const std::string one = Page([&](w3::HtmlPage* p) { db_->AddOneKeyRecordHtml(p, name); });
  // The name is escaped exactly once. Escaping before AddBanner would turn &lt; into &amp;lt; and
  // fail here.
  EXPECT_NE(one.find("Key=a&lt;b&quot;c&amp;d, version=3, watchers=2"), std::string::npos) << one;
  // Nothing is stored under these names, so each call takes its not-found branch. The brackets in
  // the lock name check that this banner is escaped as well.
  const std::string missing = Page([this](w3::HtmlPage* p) {
        db_->AddOneLockRecordHtml(p, "<l>");
        db_->AddOneNamespaceRecordHtml(p, "n");
        db_->AddOneKeyRecordHtml(p, "k");
        db_->AddOpclockRecordsHtml(p);
      });
  for (const char* banner : {"Lock &lt;l&gt; not found!", "Namespace n not found!",
                             "Key k not found!", "Opclock record not found!"}) {
    EXPECT_NE(missing.find(banner), std::string::npos) << banner;
  }
}

TEST_F(DbStatusTest, LocksNamespacesAndOpClocks) {
  DbValue lock;
  lock.mutable_lock_record()->set_lock_name("l");
  lock.mutable_lock_record()->set_sequencer(4);
  // Sessions 1 and 2 hold the lock together and session 3 waits, because is_held is set for ids
  // below 3.
  for (int64_t sid : {1, 2, 3}) {
    auto* r = lock.mutable_lock_record()->add_requesters();
    r->set_session_id(sid);
    r->set_request_id(1);
    r->set_constituent_id(sid);
    r->set_is_exclusive(false);
    r->set_is_force(false);
    r->set_is_held(sid < 3);
  }
  DbValue s1 = Session(1, {{RR::kLockRequest, "l", 1}});
  DbValue s2 = Session(2, {{RR::kLockRequest, "l", 1}});
  s2.mutable_session_record()->set_client_name("holder2");
  DbValue s3 = Session(3, {{RR::kLockRequest, "l", 1}});
  // A bucket with a duration but no entries, which makes its last timestamp print as -1.
  DbValue bucket;
  bucket.mutable_op_clock_bucket_cache_record()->set_duration_secs(60);
  DbValue clocks;
  auto* c = clocks.mutable_op_clock_record()->add_op_clocks();
  c->set_constituent_id(7);
  c->set_incarnation_id(2);
  c->set_operation_id(99);
  Put({{"Session:1", s1}, {"Session:2", s2}, {"Session:3", s3}, {"Lock:l", lock},
       {"OpClocksCache:60", bucket}, {"OpClocks:", clocks}});

  const std::string page = Page([this](w3::HtmlPage* p) {
    db_->AddLockRecordsHtml(p, "p?lock_name");
    db_->AddOneLockRecordHtml(p, "l");
    db_->AddOpclockRecordsHtml(p);
    db_->AddOpclockCacheRecordsHtml(p);
  });
  // Among these, 99 is the operation id from the op clock record and -1 comes from the empty
  // bucket.
  for (const char* text : {"Lock Records : 1", "Sqeuencer", "Lock=l, sequencer=4, requesters=3, watchers=0",
                           "Persistent", "Opclocks=1", ">99<", "Opclock Cache Buckets : 1", ">-1<"}) {
    EXPECT_NE(page.find(text), std::string::npos) << text;
  }

  // Holders only, and only those whose session is still there; the name
  // alone when the session has no address.
  Db::DeleteSet gone = {"Session:1"};
  // Deletes session 1 but leaves the lock record as it was, so the lock still marks it as a
  // holder.
  db_->Update({{"Session:2", std::make_shared<const DbValue>(s2)}}, gone, nullptr);
  runner_->RunReady();
  stub::TolvaneLockInfoResp::LockInfo info;
  info.set_lock_name("l");
  db_->GetLockInfo("l", &info);
  // Of three requesters, session 3 is not held and session 1 has no record any more, which leaves
  // session 2.
  ASSERT_EQ(info.lock_holders_size(), 1);
  EXPECT_EQ(info.lock_holders(0).client_name(), "holder2");
  EXPECT_FALSE(info.lock_holders(0).has_client_ip_address());
  stub::TolvaneLockInfoResp::LockInfo untouched;
  db_->GetLockInfo("", &untouched);
  EXPECT_EQ(untouched.lock_holders_size(), 0);
}

TEST_F(DbStatusTest, PagesShowOnlyDurableChanges) {
  Put({{"Session:1", Session(1)}});
  // From here on writes stay pending, so the update below is applied in memory but is not durable.
  store_->hold_completions = true;
  DbValue other = Session(1);
  other.mutable_session_record()->set_client_name("pending");
  db_->Update({{"Session:1", std::make_shared<const DbValue>(other)},
               {"Session:5", std::make_shared<const DbValue>(Session(5))}},
              {}, nullptr);
  std::string page = Page([this](w3::HtmlPage* p) { db_->AddSessionRecordsHtml(p); });
  // The old version of session 1 is still listed, without its new name, and session 5 is not there
  // at all.
  EXPECT_NE(page.find("Session Records : 1"), std::string::npos);
  EXPECT_EQ(page.find("pending"), std::string::npos);
  // Completing the writes is half of it; the runner has to be pumped before the Db counts them as
  // committed.
  store_->CompleteAll();
  runner_->RunReady();
  page = Page([this](w3::HtmlPage* p) { db_->AddSessionRecordsHtml(p); });
  EXPECT_NE(page.find("Session Records : 2"), std::string::npos);
  EXPECT_NE(page.find("pending"), std::string::npos);
}

}  // namespace
}  // namespace velantra::tolvane::server

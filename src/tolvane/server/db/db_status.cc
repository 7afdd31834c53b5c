// The database's status pages. They show committed state only, and every
// name is client-chosen text: it is HTML-escaped where shown and
// percent-encoded inside links.

// Sessions that still hold legacy notifications count them too.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

#include <memory>
#include <string>

#include "open_util/base/string_util.h"
#include "open_util/base/walltime.h"
#include "open_util/w3/html_common.h"
#include "open_util/w3/html_page.h"
#include "open_util/w3/html_table.h"
#include "tolvane/server/db/db.h"
#include "tolvane/server/db/db_utils.h"

namespace velantra::tolvane::server {

namespace {

using w3::HtmlCommon;
using w3::HtmlTable;

// Row 0 is the one header row, so callers fill data from row 1. The table is set to sort on its
// first column, ascending, which lets callers add rows in whatever order they meet the records.
std::shared_ptr<HtmlTable> CreateHtmlTable(int num_columns) {
  auto table = std::make_shared<HtmlTable>(std::string());
  table->num_header_rows_ = 1;
  table->enable_filter_ = false;
  table->display_length_ = 10;
  table->width_pct_ = 25;
  table->SetSortColumn(0, HtmlTable::kAscending);
  table->SetDefaultHeaderRowAttribute("style:font-weight", "bold");
  table->SetDefaultDataRowAttribute("align", "center");
  for (int col = 0; col < num_columns; ++col) table->SetColumnAttribute(col, "align", "center");
  return table;
}

// Fills row 0 from left to right. The list should have as many entries as the num_columns given to
// CreateHtmlTable, since nothing here compares the two.
void SetHeadings(HtmlTable* table, std::initializer_list<const char*> headings) {
  int col = 0;
  for (const char* h : headings) table->SetCell(0, col++, h);
}

// For text placed in table cells. Banner text goes in raw, because it comes out of the page
// already escaped; running it through here as well would escape it twice.
std::string Escape(const std::string& text) { return HtmlCommon::EscapeString(text); }

// The prefix ends in a query parameter name without its equals sign, which is added here. The name
// is encoded twice in different ways: percent-encoded as a URL value and HTML-escaped as the
// visible text. With prefix p?key_name and name a<b, the target is p?key_name=a%3Cb and the text
// is a&lt;b.
std::string Link(const std::string& prefix, const std::string& name) {
  return StringPrintf("<a href=\"%s=%s\">%s</a>", Escape(prefix).c_str(),
                      HtmlCommon::PctEncode(name).c_str(), Escape(name).c_str());
}

// Takes microseconds, while the records hold milliseconds, so callers multiply by 1000 first. A
// negative duration is allowed and is shown with a leading minus sign.
std::string ReadableDuration(int64_t usecs) {
  return WallTime::UsecsToReadableString(usecs, true, false, false, -2147483648, false);
}

// Shared by the lock, key and namespace detail pages. Their watcher lists may differ in type, so
// the parameter is generic and needs just session_id() and request_id() on its elements. An empty
// list still gives the banner and the heading row.
void AddWatchersTable(w3::HtmlPage* page, const auto& watchers) {
  page->AddBanner("Watchers", "", "");
  auto table = CreateHtmlTable(2);
  SetHeadings(table.get(), {"SessionId", "RequestId"});
  int row = 1;
  for (const auto& w : watchers) {
    table->SetCell(row, 0, StringPrintf("%ld", w.session_id()));
    table->SetCell(row, 1, StringPrintf("%ld", w.request_id()));
    ++row;
  }
  page->AddComponent(table);
}

}  // namespace

// Joins the lock's requesters with their sessions through committed lookups. Holders are appended
// to lock_info; its lock name and any holders already in it are left as they were. An empty or
// unknown name adds nothing.
void Db::GetLockInfo(const std::string& lock_name,
                     stub::TolvaneLockInfoResp::LockInfo* lock_info) const {
  if (lock_name.empty()) return;
  auto db_val = LookupCommitted(DbUtils::GetDbKeyForLockRecord(lock_name));
  if (!db_val) return;
  // A value of another kind stored under a lock key stops the process here, whereas the HTML pages
  // treat that case as not found.
  CHECK(db_val->has_lock_record());
  for (const auto& requester : db_val->lock_record().requesters()) {
    // Requesters still waiting for the lock are not holders.
    if (!requester.is_held()) continue;
    auto session = LookupCommitted(DbUtils::GetDbKeyForSessionRecord(requester.session_id()));
    // The lock record can still name a session that has been deleted. With sessions 1 and 2
    // holding and session 1 gone, the result lists session 2 alone.
    if (!session || !session->has_session_record()) continue;
    auto* holder = lock_info->add_lock_holders();
    const SessionRecord& record = session->session_record();
    // Copying a field only when it is set keeps has_client_name() and has_client_ip_address()
    // meaningful to the reader of the response, who can then tell an unset field from an empty
    // one.
    if (record.has_client_name()) holder->set_client_name(record.client_name());
    if (record.has_client_ip_address()) holder->set_client_ip_address(record.client_ip_address());
  }
}

// Walks the whole committed database and keeps the session records. The count is known only after
// the walk, so the table is filled first, and the banner and then the table are added to the page
// at the end.
void Db::AddSessionRecordsHtml(w3::HtmlPage* page) const {
  auto table = CreateHtmlTable(9);
  SetHeadings(table.get(), {"SessionId", "Client Name", "Tenant ID", "Healthz", "Uptime",
                            "Expires (sec)", "Resources", "Unacked notifications", "Size"});
  // Read once, so that uptime and expiry in all rows are measured from the same instant.
  const int64_t now_msecs = WallTime::NowUsecs() / 1000;
  // Next free row, which makes row - 1 the number of records shown. It is 64 bits wide to match
  // the %ld in the banner.
  int64_t row = 1;
  VisitCommitted([&](const std::string&, const DbValue& value) {
    // The walk hands over values of every kind, so each page filters for its own.
    if (!value.has_session_record()) return;
    const SessionRecord& s = value.session_record();
    table->SetCell(row, 0, StringPrintf("%ld", s.session_id()));
    table->SetCell(row, 1, Escape(s.client_name()));
    table->SetCell(row, 2, s.has_tenant_id() ? Escape(s.tenant_id()) : "-");
    // The port decides whether an address is shown: ::1 with port 8080 gives ::1:8080, and a
    // session without a port gives N/A even when its address is known.
    table->SetCell(row, 3,
                   s.has_client_healthz_port()
                       ? Escape(s.client_ip_address()) + StringPrintf(":%d", s.client_healthz_port())
                       : "N/A");
    // A session created 5000 msecs ago gives 5000 * 1000 = 5,000,000 usecs. Without the check, an
    // unset creation time would read as 0 and show an uptime counted from the epoch.
    table->SetCell(row, 4,
                   s.has_creation_time_msecs()
                       ? ReadableDuration((now_msecs - s.creation_time_msecs()) * 1000)
                       : "N/A");
    // Goes negative once the expiry has passed: 5000 msecs late gives -5,000,000 usecs. Such a
    // session is still listed for as long as its record exists.
    table->SetCell(row, 5, ReadableDuration((s.expiration_time_msec() - now_msecs) * 1000));
    table->SetCell(row, 6, StringPrintf("%d", s.resources_size()));
    // A session may hold notifications in both the legacy field and the queued one, so the sizes
    // are added: 3 legacy and 2 queued show as 5.
    table->SetCell(row, 7,
                   StringPrintf("%ld", static_cast<int64_t>(
                                           s.legacy_unacked_notifications_deprecated_size() +
                                           s.unacked_queued_notification_vec_size())));
    // Serialized size of the whole stored value, not of the session record alone, in bytes.
    table->SetCell(row, 8, StringPrintf("%d", static_cast<int>(value.ByteSizeLong())));
    ++row;
  });
  page->AddBanner(StringPrintf("Session Records : %ld", row - 1), "", "");
  page->AddComponent(table);
}

// One row for each committed lock, with list sizes in place of the lists themselves. The name
// links to link_prefix with the lock name as the parameter's value.
void Db::AddLockRecordsHtml(w3::HtmlPage* page, const std::string& link_prefix) const {
  auto table = CreateHtmlTable(4);
  SetHeadings(table.get(), {"Lock Name", "Sqeuencer", "Requesters", "Watchers"});
  int64_t row = 1;
  VisitCommitted([&](const std::string&, const DbValue& value) {
    if (!value.has_lock_record()) return;
    const LockRecord& l = value.lock_record();
    // Link does both encodings, so the raw name is passed.
    table->SetCell(row, 0, Link(link_prefix, l.lock_name()));
    table->SetCell(row, 1, StringPrintf("%ld", l.sequencer()));
    table->SetCell(row, 2, StringPrintf("%d", l.requesters_size()));
    table->SetCell(row, 3, StringPrintf("%d", l.watchers_size()));
    ++row;
  });
  page->AddBanner(StringPrintf("Lock Records : %ld", row - 1), "", "");
  page->AddComponent(table);
}

// Works like the lock list, for key records.
void Db::AddKeyRecordsHtml(w3::HtmlPage* page, const std::string& link_prefix) const {
  auto table = CreateHtmlTable(4);
  SetHeadings(table.get(), {"Key", "Version", "Data bytes", "Watchers"});
  int64_t row = 1;
  VisitCommitted([&](const std::string&, const DbValue& value) {
    if (!value.has_key_record()) return;
    const KeyRecord& k = value.key_record();
    table->SetCell(row, 0, Link(link_prefix, k.key()));
    table->SetCell(row, 1, StringPrintf("%ld", k.version()));
    // The length stands in for the value, whose bytes are kept off the page; a 1000-byte value
    // shows as 1000.
    table->SetCell(row, 2, StringPrintf("%lu", k.value().size()));
    table->SetCell(row, 3, StringPrintf("%d", k.watchers_size()));
    ++row;
  });
  page->AddBanner(StringPrintf("Key Records : %ld", row - 1), "", "");
  page->AddComponent(table);
}

// Constituents and watchers appear as counts; AddOneNamespaceRecordHtml lists them one by one.
void Db::AddNamespaceRecordsHtml(w3::HtmlPage* page, const std::string& link_prefix) const {
  auto table = CreateHtmlTable(3);
  SetHeadings(table.get(), {"Namespace", "Constituents", "Watchers"});
  int64_t row = 1;
  VisitCommitted([&](const std::string&, const DbValue& value) {
    if (!value.has_name_space_record()) return;
    const NamespaceRecord& n = value.name_space_record();
    table->SetCell(row, 0, Link(link_prefix, n.name_space()));
    table->SetCell(row, 1, StringPrintf("%d", n.registered_constituents_size()));
    table->SetCell(row, 2, StringPrintf("%d", n.watchers_size()));
    ++row;
  });
  page->AddBanner(StringPrintf("Namespace Records : %ld", row - 1), "", "");
  page->AddComponent(table);
}

// Shows one lock from a single committed lookup, with its requesters and watchers. A lock that is
// missing, or is not yet durable, gets the not-found banner and no tables.
void Db::AddOneLockRecordHtml(w3::HtmlPage* page, const std::string& lock_name) const {
  auto value = LookupCommitted(DbUtils::GetDbKeyForLockRecord(lock_name));
  if (!value || !value->has_lock_record()) {
    page->AddBanner(StringPrintf("Lock %s not found!", lock_name.c_str()), "", "");
    return;
  }
  // This reference points into value, which has to stay in scope until the last table is filled.
  const LockRecord& l = value->lock_record();
  page->AddBanner(StringPrintf("Lock=%s, sequencer=%ld, requesters=%d, watchers=%d",
                               lock_name.c_str(), l.sequencer(), l.requesters_size(),
                               l.watchers_size()),
                  "", "");
  page->AddBanner("Requesters", "", "");
  auto table = CreateHtmlTable(7);
  SetHeadings(table.get(),
              {"SessionId", "RequestId", "ConstituentId", "Exclusive", "Force", "Held", "Persistent"});
  int row = 1;
  // Holders and waiters are both listed, in record order, and the Held column tells them apart.
  // The boolean columns print as 0 or 1.
  for (const auto& r : l.requesters()) {
    table->SetCell(row, 0, StringPrintf("%ld", r.session_id()));
    table->SetCell(row, 1, StringPrintf("%ld", r.request_id()));
    table->SetCell(row, 2, StringPrintf("%ld", r.constituent_id()));
    table->SetCell(row, 3, StringPrintf("%d", r.is_exclusive()));
    table->SetCell(row, 4, StringPrintf("%d", r.is_force()));
    table->SetCell(row, 5, StringPrintf("%d", r.is_held()));
    table->SetCell(row, 6, StringPrintf("%d", r.persistent()));
    ++row;
  }
  page->AddComponent(table);
  AddWatchersTable(page, l.watchers());
}

// Gives the version and the watchers but neither the value nor its size.
void Db::AddOneKeyRecordHtml(w3::HtmlPage* page, const std::string& key) const {
  auto value = LookupCommitted(DbUtils::GetDbKeyForKeyRecord(key));
  if (!value || !value->has_key_record()) {
    page->AddBanner(StringPrintf("Key %s not found!", key.c_str()), "", "");
    return;
  }
  const KeyRecord& k = value->key_record();
  page->AddBanner(StringPrintf("Key=%s, version=%ld, watchers=%d", key.c_str(),
                               k.version(), k.watchers_size()),
                  "", "");
  AddWatchersTable(page, k.watchers());
}

// Follows the same steps as the lock page, with registered constituents in the place of
// requesters.
void Db::AddOneNamespaceRecordHtml(w3::HtmlPage* page, const std::string& name_space) const {
  auto value = LookupCommitted(DbUtils::GetDbKeyForNamespaceRecord(name_space));
  if (!value || !value->has_name_space_record()) {
    page->AddBanner(StringPrintf("Namespace %s not found!", name_space.c_str()), "", "");
    return;
  }
  const NamespaceRecord& n = value->name_space_record();
  page->AddBanner(StringPrintf("Namespace=%s, contituents=%d, watchers=%d",
                               name_space.c_str(), n.registered_constituents_size(),
                               n.watchers_size()),
                  "", "");
  page->AddBanner("Registered Constituents", "", "");
  auto table = CreateHtmlTable(4);
  SetHeadings(table.get(), {"ConstituentId", "SessionId", "Data Bytes", "PriorSessionId"});
  int row = 1;
  for (const auto& c : n.registered_constituents()) {
    table->SetCell(row, 0, StringPrintf("%ld", c.constituent_id()));
    table->SetCell(row, 1, StringPrintf("%ld", c.session_id()));
    // Constituent data is client content too, so just its length is shown.
    table->SetCell(row, 2, StringPrintf("%lu", c.data().size()));
    table->SetCell(row, 3, StringPrintf("%ld", c.prior_registration_session_id()));
    ++row;
  }
  page->AddComponent(table);
  AddWatchersTable(page, n.watchers());
}

// There is a single op clock record under a fixed key, so this is a lookup and not a walk. An
// existing record without clocks gives Opclocks=0 and an empty table, which differs from the
// not-found banner.
void Db::AddOpclockRecordsHtml(w3::HtmlPage* page) const {
  auto value = LookupCommitted(DbUtils::GetDbKeyForOpClockRecord());
  if (!value || !value->has_op_clock_record()) {
    page->AddBanner("Opclock record not found!", "", "");
    return;
  }
  const OpClockRecord& record = value->op_clock_record();
  page->AddBanner(StringPrintf("Opclocks=%d", record.op_clocks_size()), "", "");
  auto table = CreateHtmlTable(3);
  SetHeadings(table.get(), {"ConstituentId", "IncarnationId", "OperationId"});
  int row = 1;
  for (const auto& c : record.op_clocks()) {
    table->SetCell(row, 0, StringPrintf("%ld", c.constituent_id()));
    table->SetCell(row, 1, StringPrintf("%ld", c.incarnation_id()));
    table->SetCell(row, 2, StringPrintf("%ld", c.operation_id()));
    ++row;
  }
  page->AddComponent(table);
}

// Each cache bucket is a record of its own, so these are gathered by a walk, unlike the op clocks
// themselves.
void Db::AddOpclockCacheRecordsHtml(w3::HtmlPage* page) const {
  auto table = CreateHtmlTable(3);
  SetHeadings(table.get(), {"Bucket duration(secs)", "Entries", "Last timestamp(msecs)"});
  int64_t row = 1;
  VisitCommitted([&](const std::string&, const DbValue& value) {
    if (!value.has_op_clock_bucket_cache_record()) return;
    const auto& bucket = value.op_clock_bucket_cache_record();
    table->SetCell(row, 0, StringPrintf("%ld", bucket.duration_secs()));
    table->SetCell(row, 1, StringPrintf("%d", bucket.opclock_vector_list_size()));
    // Takes the timestamp of the final list entry: with 3 entries, index 2 is read. An empty
    // bucket would make the index -1, so it is tested first and shows -1 as its timestamp.
    const int64_t last = bucket.opclock_vector_list_size() > 0
                             ? bucket.opclock_vector_list(bucket.opclock_vector_list_size() - 1)
                                   .timestamp_msecs()
                             : -1;
    table->SetCell(row, 2, StringPrintf("%ld", last));
    ++row;
  });
  page->AddBanner(StringPrintf("Opclock Cache Buckets : %ld", row - 1), "", "");
  page->AddComponent(table);
}

}  // namespace velantra::tolvane::server

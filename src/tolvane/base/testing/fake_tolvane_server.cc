/*
 * Answers the coordination RPCs from in-memory sessions, keys, locks, namespaces and op clocks, so
 * a client can be tested without a real master. CallMethod counts a request, applies scripted
 * faults or reply holds, and passes it to its handler. Handlers change state under mu_, gather
 * finished keep-alive closures in a Pending and run them after unlocking. Events are queued as
 * notifications per session and travel in KeepAlive answers; a background thread answers held
 * keep-alives whose time is up. Scripting state has its own script_mu_, and the two mutexes are
 * not held together.
 */
#include "tolvane/base/testing/fake_tolvane_server.h"

#include <glog/logging.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <limits>
#include <optional>

#include "open_util/base/string_util.h"
#include "open_util/net/protorpc.h"
#include "tolvane/base/utils.h"
#include "tolvane/server/key_data_obfuscator.h"

namespace velantra::tolvane::testing {

using google::protobuf::Closure;
using google::protobuf::RpcController;
using namespace server::stub;  // NOLINT: the protocol's many message names

namespace {

// Also the end marker in op clocks, as no incarnation or operation id can exceed it, and the base
// of the clamps that keep time arithmetic from overflowing.
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

net::ProtoRpc* Rpc(RpcController* c) { return static_cast<net::ProtoRpc*>(c); }

// Sets the error but does not finish the call; the caller still has to run done. with_result marks
// that the filled result accompanies the error, as when a stale write is shown the value at the
// server.
void Fail(RpcController* c, ErrorProto::Type type, const std::string& detail = "",
          bool with_result = false) {
  auto* response = Rpc(c)->mutable_response();
  response->SetAppError(type);
  if (!detail.empty()) response->SetErrorDetail(detail);
  if (with_result) response->set_result_with_app_error(true);
}

// Writes 8 bytes, least significant first: 258 becomes 02 01 and six zero bytes. CounterValue
// reads the same layout back, and negative numbers survive because both go through uint64_t.
std::string Counter(int64_t value) {
  std::string out(8, '\0');
  for (int i = 0; i < 8; ++i) out[i] = static_cast<char>((static_cast<uint64_t>(value) >> (8 * i)) & 0xff);
  return out;
}

// Reads bytes 0 to 7 without looking at the length, so a caller must first make sure that there
// are 8. AtomicIncrement and TransformKey refuse stored values of another size.
int64_t CounterValue(const std::string& bytes) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(bytes[i]);
  return static_cast<int64_t>(v);
}

using WatchSet = std::set<std::pair<int64_t, int64_t>>;

// Lock and namespace watches share their duplicate and unknown texts.
void AddWatch(RpcController* c, WatchSet* watches, int64_t session_id, int64_t request_id) {
  // The pair is the identity of a watch, so two sessions may use the same request id.
  if (!watches->insert({session_id, request_id}).second) {
    Fail(c, ErrorProto::kNotificationIdAlreadyExists,
         StringPrintf("Watch with app request id %" PRId64 " already exists. ", request_id));
  }
}

bool RemoveWatch(RpcController* c, WatchSet* watches, int64_t session_id, int64_t request_id) {
  // A null set stands for a lock or namespace that does not exist and gets the same answer as an
  // unknown request id.
  if (watches && watches->erase({session_id, request_id})) return true;
  Fail(c, ErrorProto::kRequestIdNotFound,
       StringPrintf("Watch with app request id %" PRId64 " not found.", request_id));
  return false;
}

// Listings come in one piece: only cookie 0 is served.
bool CheckCookie(RpcController* c, int64_t cookie) {
  if (cookie == 0) return true;
  Fail(c, ErrorProto::kCriticalError,
       StringPrintf("Expecting a cookie of 0. Received %" PRId64 " ", cookie));
  return false;
}

// Two notifications may merge when they are of the same kind, for the same request id and about
// the same key or constituent: the later one then gives the watcher the newest state.
// Lock-acquired and yield notifications fall through to false and are delivered one by one.
bool Coalescable(const ClientNotification& a, const ClientNotification& b) {
  if (a.has_key_watch_notification() && b.has_key_watch_notification()) {
    return a.key_watch_notification().request_id() == b.key_watch_notification().request_id() &&
           a.key_watch_notification().key() == b.key_watch_notification().key();
  }
  if (a.has_lock_watch_notifications() && b.has_lock_watch_notifications()) {
    const auto& x = a.lock_watch_notifications();
    const auto& y = b.lock_watch_notifications();
    return x.request_id() == y.request_id() && x.lock_name() == y.lock_name() &&
           x.constituent_id() == y.constituent_id();
  }
  if (a.has_ns_watch_notifications() && b.has_ns_watch_notifications()) {
    const auto& x = a.ns_watch_notifications();
    const auto& y = b.ns_watch_notifications();
    return x.request_id() == y.request_id() && x.ns() == y.ns() &&
           x.constituent_id() == y.constituent_id();
  }
  return false;
}

}  // namespace

FakeTolvaneServer::FakeTolvaneServer(Options options) : options_(std::move(options)) {
  // Started in the body, when the members the thread reads are already constructed.
  hold_thread_ = std::thread([this] { HoldLoop(); });
}

// Affects calls that arrive from now on. The method is still applied; just its answer is parked in
// held_replies_ until ReleaseHeldReplies.
void FakeTolvaneServer::HoldReplies(const std::string& method) {
  std::lock_guard<std::mutex> l(script_mu_);
  held_methods_.insert(method);
}

void FakeTolvaneServer::ReleaseHeldReplies() {
  std::vector<Closure*> replies;
  {
    std::lock_guard<std::mutex> l(script_mu_);
    held_methods_.clear();
    // Swapped out and run without script_mu_, since a reply may lead the client to call again at
    // once and CallMethod takes that mutex. A held method that finishes after this still parks its
    // answer, which then needs another release.
    replies.swap(held_replies_);
  }
  for (Closure* reply : replies) reply->Run();
}

// The order matters. The hold thread is joined first, then the held keep-alives are released.
// Their answers may be parked in turn if KeepAlive is a held method, so the held replies go last;
// the other way round those closures would be left unrun.
FakeTolvaneServer::~FakeTolvaneServer() {
  {
    std::lock_guard<std::mutex> l(mu_);
    stopping_ = true;
    cv_.notify_all();
  }
  hold_thread_.join();
  ReleaseHeldKeepAlives();
  ReleaseHeldReplies();
}

int64_t FakeTolvaneServer::Now() const {
  // Microseconds. With a clock supplied by the test, session and hold deadlines follow that clock,
  // although HoldLoop wakes in real time.
  if (options_.now_usecs) return options_.now_usecs();
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Must be called without mu_: a closure may hand control to client code that issues the next RPC
// on the same thread, and a std::mutex cannot be locked twice by one thread.
void FakeTolvaneServer::Run(Pending* pending) {
  for (Closure* c : pending->closures) c->Run();
  pending->closures.clear();
}

void FakeTolvaneServer::HoldLoop() {
  std::unique_lock<std::mutex> l(mu_);
  while (!stopping_) {
    // The short wait lets the loop notice a test clock that was moved forward, which sends no
    // signal. An early or spurious wake-up does no harm, as deadlines are compared again.
    cv_.wait_for(l, std::chrono::milliseconds(5));
    Pending pending;
    const int64_t now = Now();
    for (auto& [id, s] : sessions_) {
      if (s.held && s.held->deadline_usecs <= now) AnswerHeld(&s, &pending);
    }
    // The closures run unlocked, and the next round walks sessions_ from the start, so no iterator
    // lives across the gap.
    l.unlock();
    Run(&pending);
    l.lock();
  }
}

// Sessions stay as they are. Once the incarnation id differs, requests that carry the former one
// are refused by CheckMaster.
void FakeTolvaneServer::SetMaster(bool is_master, int64_t incarnation_id) {
  std::lock_guard<std::mutex> l(mu_);
  options_.is_master = is_master;
  options_.incarnation_id = incarnation_id;
}

void FakeTolvaneServer::SetMasterAddress(const std::string& ip, int32_t port) {
  std::lock_guard<std::mutex> l(mu_);
  options_.master_ip = ip;
  options_.master_port = port;
}

// Overdue sessions end when this is called, not by themselves, so a test chooses the moment. Until
// then a late KeepAlive still renews such a session.
void FakeTolvaneServer::ExpireSessions() {
  Pending pending;
  {
    std::lock_guard<std::mutex> l(mu_);
    const int64_t now = Now();
    // Ids are collected first because EndSession erases from sessions_, which would invalidate the
    // loop over it.
    std::vector<int64_t> expired;
    for (const auto& [id, s] : sessions_) {
      if (s.deadline_usecs <= now) expired.push_back(id);
    }
    for (int64_t id : expired) EndSession(id, &pending);
  }
  Run(&pending);
}

void FakeTolvaneServer::ReleaseHeldKeepAlives() {
  Pending pending;
  {
    std::lock_guard<std::mutex> l(mu_);
    for (auto& [id, s] : sessions_) AnswerHeld(&s, &pending);
  }
  Run(&pending);
}

bool FakeTolvaneServer::HasSession(int64_t session_id) {
  std::lock_guard<std::mutex> l(mu_);
  return sessions_.count(session_id) > 0;
}

int64_t FakeTolvaneServer::RegisteredSession(const std::string& exec_name) {
  std::lock_guard<std::mutex> l(mu_);
  auto it = registered_sessions_.find(exec_name);
  return it == registered_sessions_.end() ? -1 : it->second;
}

int64_t FakeTolvaneServer::LockSequencerFloor() {
  std::lock_guard<std::mutex> l(mu_);
  return lock_sequencer_floor_;
}

// Counts the constituents whose statistics are kept, which includes some that are no longer
// registered.
int64_t FakeTolvaneServer::NamespaceConstituentCount(const std::string& ns) {
  std::lock_guard<std::mutex> l(mu_);
  auto it = namespaces_.find(ns);
  return it == namespaces_.end() ? 0 : it->second.distinct;
}

// Needs mu_. With the master at incarnation 5, a request with 4 gets kIncarnationIdMismatch and
// one with 6 gets kCriticalError. On false the error is already set and the handler just finishes
// the call.
bool FakeTolvaneServer::CheckMaster(RpcController* c, int64_t incarnation_id) {
  if (!options_.is_master) {
    Fail(c, ErrorProto::kNotMaster, "This server is not the current Tolvane master.");
    return false;
  }
  if (incarnation_id != options_.incarnation_id) {
    Fail(c,
         incarnation_id < options_.incarnation_id ? ErrorProto::kIncarnationIdMismatch
                                                  : ErrorProto::kCriticalError,
         StringPrintf("Received request with stale incarnation id.Received incarnation: %" PRId64
                      ", Master incarnation: %" PRId64 ".",
                      incarnation_id, options_.incarnation_id));
    return false;
  }
  return true;
}

// Returns a pointer into sessions_, good while mu_ is held and the session is not ended, or null
// with the error set. The master check goes first, so a client of an old incarnation learns that
// rather than that its session is unknown. The session's deadline is not looked at.
FakeTolvaneServer::Session* FakeTolvaneServer::CheckSession(RpcController* c,
                                                           const SessionInfo& info) {
  if (!CheckMaster(c, info.master_incarnation_id())) return nullptr;
  auto it = sessions_.find(info.session_id());
  if (it == sessions_.end()) {
    Fail(c, ErrorProto::kClientSessionNotFound,
         StringPrintf("Session %" PRId64 " not found/expired at the master.", info.session_id()));
    return nullptr;
  }
  return &it->second;
}

void FakeTolvaneServer::Queue(Session* session, Notification n, Pending* pending) {
  // Merges into the last notification, and just while it is unsent (size above sent): the client
  // may already have processed a sent one and would then acknowledge the id without seeing the
  // change. With ids 5 and 6 queued and sent at 1, a newer value for the key of 6 replaces it and
  // keeps id 6; with sent at 2 it is added as 7.
  if (options_.dedup_notifications && session->notifications.size() > session->sent &&
      Coalescable(session->notifications.back(), n)) {
    n.set_notification_id(session->notifications.back().notification_id());
    session->notifications.back() = std::move(n);
  } else {
    // Ids rise by one without gaps, which the ack lower bound in KeepAlive relies on.
    n.set_notification_id(++session->highest_notification_id);
    session->notifications.push_back(std::move(n));
  }
  AnswerHeld(session, pending);
}

// Copies the whole queue into the held result but leaves it queued: entries go when a later
// KeepAlive acknowledges them. With an empty queue, as on a timeout, the answer is empty. The
// closure goes to pending because mu_ is held here.
void FakeTolvaneServer::AnswerHeld(Session* session, Pending* pending) {
  if (!session->held) return;
  for (const auto& n : session->notifications) {
    *session->held->result->add_client_notifications() = n;
  }
  session->sent = session->notifications.size();
  pending->closures.push_back(session->held->done);
  session->held.reset();
}

// --------------------------------------------------------------------------
// Sessions.

void FakeTolvaneServer::GetMaster(RpcController* c, const GetMasterArg* arg,
                                  GetMasterResult* result, Closure* done) {
  {
    std::lock_guard<std::mutex> l(mu_);
    // A client that has seen a newer incarnation than this server's is told to retry instead of
    // being led back to an old master. The answer does not depend on is_master.
    if (options_.incarnation_id < arg->previous_incarnation_id()) {
      Fail(c, ErrorProto::kRetry, "No records returned from Avahi.");
    } else {
      result->set_incarnation_id(options_.incarnation_id);
      result->set_ip_address(options_.master_ip);
      result->set_port(options_.master_port);
    }
  }
  done->Run();
}

void FakeTolvaneServer::ReserveSessionId(RpcController* c, const ReserveSessionIdArg* arg,
                                         ReserveSessionIdResult* result, Closure* done) {
  {
    std::lock_guard<std::mutex> l(mu_);
    if (CheckMaster(c, arg->master_incarnation_id())) result->set_session_id(next_session_id_++);
  }
  done->Run();
}

void FakeTolvaneServer::EstablishSession(RpcController* c, const EstablishSessionArg* arg,
                                         EstablishSessionResult* result, Closure* done) {
  {
    std::lock_guard<std::mutex> l(mu_);
    if (CheckMaster(c, arg->master_incarnation_id())) {
      int64_t id = arg->session_id();
      // An id below 1 leaves the choice to the server. A given id moves next_session_id_ past it
      // so that it is not handed out again: with next at 3, establishing 10 makes the next
      // reserved id 11.
      if (id < 1) id = next_session_id_++;
      next_session_id_ = std::max(next_session_id_, id + 1);
      // A repeated request for a live session succeeds and leaves name, timeout and deadline
      // alone, so a retry does not disturb it.
      if (!sessions_.count(id)) {
        Session& s = sessions_[id];
        s.id = id;
        s.client_name = arg->client_name();
        s.tenant_id = arg->tenant_id();
        const int64_t timeout_msecs = arg->has_client_session_timeout_msecs()
                                          ? arg->client_session_timeout_msecs()
                                          : options_.default_session_timeout_msecs;
        // Clamped so a huge request cannot overflow the deadline.
        s.timeout_usecs = std::clamp<int64_t>(timeout_msecs, 0, kMax / 2000) * 125 / 100 * 1000;
        // The server waits a quarter longer than the timeout the client was given: 10000 ms became
        // 12500 ms, or 12500000 usecs, above.
        s.deadline_usecs = Now() + s.timeout_usecs;
      }
      result->set_session_id(id);
    }
  }
  done->Run();
}

void FakeTolvaneServer::FindHealthySessions(RpcController* c, const FindHealthySessionsArg* arg,
                                            FindHealthySessionsResult* result, Closure* done) {
  {
    std::lock_guard<std::mutex> l(mu_);
    if (CheckSession(c, arg->session_info())) {
      for (int64_t id : arg->sessions()) {
        // Healthy means that the session exists: an overdue one that has not been ended yet still
        // counts, and unknown ids are left out of the answer.
        if (sessions_.count(id)) result->add_healthy_sessions(id);
      }
    }
  }
  done->Run();
}

void FakeTolvaneServer::CloseSession(RpcController* c, const CloseSessionArg* arg,
                                     CloseSessionResult*, Closure* done) {
  Pending pending;
  {
    std::lock_guard<std::mutex> l(mu_);
    if (CheckSession(c, arg->session_info())) {
      if (!sessions_.count(arg->session_id_to_expire())) {
        Fail(c, ErrorProto::kSessionToCloseNotFound,
             StringPrintf("Session %" PRId64 " not found.", arg->session_id_to_expire()));
      } else {
        // A session may close itself, so the checked session must not be used after this. Its held
        // keep-alive, if there is one, is answered before this reply.
        EndSession(arg->session_id_to_expire(), &pending);
      }
    }
  }
  Run(&pending);
  done->Run();
}

// Checks the ack, renews the session, drops what was acknowledged, then answers or holds. Both ack
// checks come before the renewal, so a refused request neither extends the session nor releases a
// held keep-alive.
void FakeTolvaneServer::KeepAlive(RpcController* c, const KeepAliveArg* arg,
                                  KeepAliveResult* result, Closure* done) {
  Pending pending;
  bool held = false;
  {
    std::lock_guard<std::mutex> l(mu_);
    Session* s = CheckSession(c, arg->session_info());
    const int64_t ack = arg->highest_processed_notification_id();
    if (s && ack > s->highest_notification_id) {
      Fail(c, ErrorProto::kCriticalError,
           StringPrintf("AckId from client: %" PRId64
                        ", Highest notification generated by server: %" PRId64,
                        ack, s->highest_notification_id));
      s = nullptr;
    }
    if (s && ack >= 0) {
      // An ack may be one behind the oldest queued entry and no further: with 5, 6 and 7 queued, 4
      // is accepted and 3 is stale. With an empty queue and 7 as the highest id, 6 still passes
      // and 5 does not. A negative ack skips this check.
      const int64_t bound = s->notifications.empty() ? s->highest_notification_id
                                                     : s->notifications.front().notification_id();
      if (ack < bound - 1) {
        Fail(c, ErrorProto::kStaleKeepAlive,
             StringPrintf("Ack id in rpc: %" PRId64 ". Ack id lower bound: %" PRId64, ack, bound));
        s = nullptr;
      }
    }
    if (s) {
      s->deadline_usecs = Now() + s->timeout_usecs;
      while (!s->notifications.empty() && s->notifications.front().notification_id() <= ack) {
        s->notifications.pop_front();
      }
      // What was sent and not acknowledged goes out again.
      s->sent = 0;
      // A newer keep-alive releases the held one, empty.
      if (s->held) {
        // Nothing is lost by the empty answer: Queue answers a held keep-alive as soon as a
        // notification arrives, so the queue was empty while this one was held.
        pending.closures.push_back(s->held->done);
        s->held.reset();
      }
      if (!s->notifications.empty() || arg->max_keepalive_hold_time_ms() <= 0) {
        for (const auto& n : s->notifications) *result->add_client_notifications() = n;
        s->sent = s->notifications.size();
      } else {
        // The controller, result and closure are kept past this call and must stay valid until
        // done runs. That is up to AnswerHeld or to a newer keep-alive.
        s->held = std::make_unique<HeldKeepAlive>();
        s->held->controller = c;
        s->held->result = result;
        s->held->done = done;
        // The cap keeps the change from milliseconds to microseconds within int64_t.
        s->held->deadline_usecs =
            Now() + std::min<int64_t>(arg->max_keepalive_hold_time_ms(), kMax / 2000) * 1000;
        held = true;
        cv_.notify_all();
      }
    }
  }
  Run(&pending);
  // A held call must not be finished here, or done would run twice. The local flag is needed
  // because the hold thread may have answered and reset s->held as soon as mu_ was released.
  if (!held) done->Run();
}

void FakeTolvaneServer::RegisterSession(RpcController*, const RegisterSessionArg* arg,
                                        RegisterSessionResult*, Closure* done) {
  {
    std::lock_guard<std::mutex> l(mu_);
    // The highest session id per exec_name is kept, so a late request from an older session does
    // not replace a newer one: 9 followed by 7 leaves 9. Neither the master nor the session is
    // checked.
    int64_t& recorded = registered_sessions_.try_emplace(arg->exec_name(), -1).first->second;
    recorded = std::max(recorded, arg->session_id());
  }
  done->Run();
}

// Needs mu_. Takes away what is tied to the session and erases the session itself last, so the
// helpers called on the way still find it. The held keep-alive is answered first with what is
// queued so far; notices queued for this session after that vanish with it.
void FakeTolvaneServer::EndSession(int64_t session_id, Pending* pending) {
  auto it = sessions_.find(session_id);
  if (it == sessions_.end()) return;
  AnswerHeld(&it->second, pending);
  // Locks: release each request of the session, cancel its watches.
  std::vector<std::string> lock_names;
  // Names are copied because MaybeDiscardLock can erase from locks_ during the pass.
  for (auto& [name, lock] : locks_) lock_names.push_back(name);
  for (const std::string& name : lock_names) {
    Lock& lock = locks_[name];
    // Watches go before the requests are released, so the ending session is not told of its own
    // release.
    for (auto w = lock.watches.begin(); w != lock.watches.end();) {
      w = w->first == session_id ? lock.watches.erase(w) : std::next(w);
    }
    bool released_holder = false;
    for (size_t i = 0; i < lock.queue.size();) {
      if (lock.queue[i].session_id != session_id) {
        ++i;
        continue;
      }
      // Copied before the erase, as the watch notice still needs the request. The index stays put
      // because the next entry moves into this place.
      const LockRequest req = lock.queue[i];
      lock.queue.erase(lock.queue.begin() + i);
      if (req.holding) {
        NotifyLockWatches(name, lock, req, false, pending);
        released_holder = true;
      }
    }
    // Run once, after the session's requests have left the queue. Doing it inside the loop could
    // grant the lock to another request of the ending session.
    if (released_holder) ProcessLock(name, pending);
    MaybeDiscardLock(name);
  }
  for (auto& [name, key] : keys_) {
    for (auto w = key.watches.begin(); w != key.watches.end();) {
      w = w->first == session_id ? key.watches.erase(w) : std::next(w);
    }
  }
  // Liveness: watches go, registrations end.
  const int64_t now = Now();
  for (auto& [ns, space] : namespaces_) {
    for (auto w = space.watches.begin(); w != space.watches.end();) {
      w = w->first == session_id ? space.watches.erase(w) : std::next(w);
    }
    for (auto r = space.registrations.begin(); r != space.registrations.end();) {
      if (r->second.session_id != session_id) {
        ++r;
        continue;
      }
      const int64_t constituent = r->first;
      const Registration reg = r->second;
      r = space.registrations.erase(r);
      NotifyNamespace(ns, &space, constituent, reg, false, pending);
      auto st = space.stats.find(constituent);
      if (st != space.stats.end()) {
        Utils::UpdateConstituentStats(session_id, false, &st->second, now);
        // Statistics with persist_stats set outlive the registration until the namespace is nine
        // tenths full. With a limit of 1000, they are dropped too once 900 constituents are
        // counted, which makes room for new ones.
        const int64_t crowded = options_.max_constituents_per_namespace * 9 / 10;
        if (!reg.persist_stats || space.distinct >= crowded) {
          space.stats.erase(st);
          space.distinct = std::max<int64_t>(0, space.distinct - 1);
        }
      }
    }
  }
  if (options_.fixup_opclocks_during_session_expiry) {
    for (auto& [id, clock] : opclocks_) {
      // RecordOpClock compares (incarnation, operation) pairs, so the largest operation id shuts
      // out further clocks from the ended incarnation, while a higher incarnation is still
      // accepted.
      if (clock.incarnation_id() == session_id) clock.set_operation_id(kMax);
    }
  }
  sessions_.erase(session_id);
}

// --------------------------------------------------------------------------
// Keys.

void FakeTolvaneServer::NotifyKeyWatches(const std::string& name, const Key& key,
                                         Pending* pending) {
  // Callers must update the key first, since version and value are copied from it here. A deleted
  // key is announced by its new version without a value field.
  for (const auto& [session_id, request_id] : key.watches) {
    auto s = sessions_.find(session_id);
    if (s == sessions_.end()) continue;
    Notification n;
    auto* kw = n.mutable_key_watch_notification();
    kw->set_key(name);
    kw->set_version(key.version);
    kw->set_request_id(request_id);
    if (key.has_value) {
      // Copied per watcher, because MaybeClipKeyData works on the string for the watcher's tenant
      // and must not touch the stored value.
      std::string value = key.value;
      if (!s->second.tenant_id.empty()) {
        server::KeyDataObfuscator::MaybeClipKeyData(name, &value, s->second.tenant_id);
      }
      kw->set_value(value);
    }
    Queue(&s->second, std::move(n), pending);
  }
}

void FakeTolvaneServer::UpdateKey(RpcController* c, const UpdateKeyArg* arg,
                                  UpdateKeyResult* result, Closure* done) {
  Pending pending;
  {
    std::lock_guard<std::mutex> l(mu_);
    if (Session* s = CheckSession(c, arg->session_info())) {
      // Creates the entry even if the write is then refused; has_value tells a stored key from
      // such an empty entry or a deleted one.
      Key& key = keys_[arg->key()];
      // The increments map is shared with DeleteKey and AtomicIncrement, so a session must not
      // reuse a request id across the three. The id is checked before the version, because a
      // resend still carries the expected version that its first run has moved past.
      const bool with_id = options_.dedup_key_writes && arg->has_request_id();
      if (with_id) result->set_resend_checked(true);
      if (options_.key_data_obfuscation && !s->tenant_id.empty()) {
        Fail(c, ErrorProto::kUnauthorized);
      } else if (with_id && s->increments.count(arg->request_id())) {
        // Applied before: the first answer again.
      } else if (arg->expected_version() != key.version) {
        result->set_value_at_server(key.has_value ? key.value : "");
        Fail(c, ErrorProto::kStale, "", /*with_result=*/true);
      } else {
        // Compare and swap: a write expecting 4 on version 4 stores version 5, and a second writer
        // that also expected 4 then gets kStale.
        key.version = arg->expected_version() + 1;
        key.has_value = true;
        key.value = arg->data();
        NotifyKeyWatches(arg->key(), key, &pending);
        // Recorded on success alone, so a refused write may be sent again under the same id and is
        // judged afresh.
        if (with_id) s->increments[arg->request_id()] = key.version;
      }
    }
  }
  Run(&pending);
  done->Run();
}

void FakeTolvaneServer::LookupKey(RpcController* c, const LookupKeyArg* arg,
                                  LookupKeyResult* result, Closure* done) {
  {
    std::lock_guard<std::mutex> l(mu_);
    if (Session* s = CheckSession(c, arg->session_info())) {
      auto it = keys_.find(arg->key());
      if (it != keys_.end() && it->second.has_value) {
        std::string data = it->second.value;
        if (!s->tenant_id.empty()) server::KeyDataObfuscator::MaybeClipKeyData(arg->key(), &data, s->tenant_id);
        result->set_data(data);
        result->set_current_version(it->second.version);
      } else {
        // A deleted key reports the version it has reached, which the caller needs as the expected
        // version for writing it again. A key without an entry reports -1.
        result->set_current_version(it == keys_.end() ? -1 : it->second.version);
        Fail(c, ErrorProto::kNonExistent, "", /*with_result=*/true);
      }
    }
  }
  done->Run();
}

void FakeTolvaneServer::DeleteKey(RpcController* c, const DeleteKeyArg* arg, DeleteKeyResult* result,
                                  Closure* done) {
  Pending pending;
  {
    std::lock_guard<std::mutex> l(mu_);
    if (Session* s = CheckSession(c, arg->session_info())) {
      auto it = keys_.find(arg->key());
      const bool with_id = options_.dedup_key_writes && arg->has_request_id();
      if (with_id) result->set_resend_checked(true);
      if (options_.key_data_obfuscation && !s->tenant_id.empty()) {
        Fail(c, ErrorProto::kUnauthorized);
      } else if (with_id && s->increments.count(arg->request_id())) {
        // Applied before: the first answer again.
      } else if (it == keys_.end() || !it->second.has_value) {
        // The result goes along just when the id was checked, as resend_checked is the one field
        // this call sets in it.
        Fail(c, ErrorProto::kNonExistent, "", /*with_result=*/with_id);
      } else if (arg->expected_version() != it->second.version) {
        Fail(c, ErrorProto::kStale, "", /*with_result=*/true);
      } else {
        // The entry stays, with its watches and a raised version, instead of being erased:
        // deleting version 4 leaves 5, so a delayed write that expects 4 is refused.
        it->second.version = arg->expected_version() + 1;
        it->second.has_value = false;
        it->second.value.clear();
        NotifyKeyWatches(arg->key(), it->second, &pending);
        if (with_id) s->increments[arg->request_id()] = it->second.version;
      }
    }
  }
  Run(&pending);
  done->Run();
}

void FakeTolvaneServer::WatchKey(RpcController* c, const WatchKeyArg* arg, WatchKeyResult* result,
                                 Closure* done) {
  {
    std::lock_guard<std::mutex> l(mu_);
    if (Session* s = CheckSession(c, arg->session_info())) {
      Key& key = keys_[arg->key()];
      // Registering and reading happen under one lock, so no change can fall between the returned
      // state and the first notification. A duplicate id fails but still carries the current
      // state.
      if (!key.watches.insert({s->id, arg->request_id()}).second) {
        Fail(c, ErrorProto::kNotificationIdAlreadyExists, "", /*with_result=*/true);
      }
      result->set_current_version(key.version);
      if (key.has_value) {
        std::string data = key.value;
        if (!s->tenant_id.empty()) server::KeyDataObfuscator::MaybeClipKeyData(arg->key(), &data, s->tenant_id);
        result->set_data(data);
      }
    }
  }
  done->Run();
}

void FakeTolvaneServer::CancelWatchKey(RpcController* c, const CancelWatchKeyArg* arg,
                                       CancelWatchKeyResult*, Closure* done) {
  {
    std::lock_guard<std::mutex> l(mu_);
    if (Session* s = CheckSession(c, arg->session_info())) {
      auto it = keys_.find(arg->key());
      if (it == keys_.end() || !it->second.watches.erase({s->id, arg->request_id()})) {
        Fail(c, ErrorProto::kRequestIdNotFound);
      }
    }
  }
  done->Run();
}

void FakeTolvaneServer::AtomicIncrement(RpcController* c, const AtomicIncrementArg* arg,
                                        AtomicIncrementResult* result, Closure* done) {
  Pending pending;
  {
    std::lock_guard<std::mutex> l(mu_);
    Session* session = CheckSession(c, arg->session_info());
    const int64_t* applied = nullptr;
    // Resends are recognised whenever a request id is given, whatever dedup_key_writes says,
    // because a second increment has no expected version to stop it.
    if (session && arg->has_request_id()) {
      auto it = session->increments.find(arg->request_id());
      if (it != session->increments.end()) applied = &it->second;
    }
    if (applied) {
      // A resend of an increment already applied: the same answer again.
      result->set_result(*applied);
    } else if (session) {
      Key& key = keys_[arg->key()];
      if (key.has_value && key.value.size() != 8) {
        Fail(c, ErrorProto::kCriticalError);
      } else {
        // A missing or deleted key counts from 0, so adding 5 to it stores 5. The size check above
        // is what allows CounterValue to read a stored value.
        const int64_t old = key.has_value ? CounterValue(key.value) : 0;
        // Two's complement wrap-around instead of signed overflow.
        const int64_t sum = static_cast<int64_t>(static_cast<uint64_t>(old) +
                                                 static_cast<uint64_t>(arg->incr()));
        key.value = Counter(sum);
        key.has_value = true;
        ++key.version;
        NotifyKeyWatches(arg->key(), key, &pending);
        result->set_result(sum);
        if (arg->has_request_id()) session->increments[arg->request_id()] = sum;
      }
    }
  }
  Run(&pending);
  done->Run();
}

void FakeTolvaneServer::TransformKey(RpcController* c, const TransformKeyArg* arg,
                                     TransformKeyResult* result, Closure* done) {
  Pending pending;
  {
    std::lock_guard<std::mutex> l(mu_);
    if (CheckSession(c, arg->session_info())) {
      Key& key = keys_[arg->key()];
      if (arg->operation_type() != TransformKeyOperation::kSetGreaterThanOrEqualTo) {
        Fail(c, ErrorProto::kMethodError);
      } else if (!arg->has_set_greater_than_or_equal_to_arg()) {
        Fail(c, ErrorProto::kCriticalError);
      } else if (key.has_value && key.value.size() != 8) {
        Fail(c, ErrorProto::kCriticalError);
      } else {
        const int64_t floor = arg->set_greater_than_or_equal_to_arg().floor();
        // Raises the counter to the floor and does not lower it: 7 with a floor of 10 becomes 10,
        // while 12 stays 12. A key without a value starts at the floor. The version rises and
        // watches are notified even if the number stays the same.
        const int64_t updated = key.has_value ? std::max(CounterValue(key.value), floor) : floor;
        key.value = Counter(updated);
        key.has_value = true;
        ++key.version;
        NotifyKeyWatches(arg->key(), key, &pending);
        result->mutable_set_greater_than_or_equal_to_res()->set_result(updated);
      }
    }
  }
  Run(&pending);
  done->Run();
}

// --------------------------------------------------------------------------
// Locks.

bool FakeTolvaneServer::WellPlaced(const LockRequest& req) const {
  // A request is well placed unless it shares a node with the exclusive holder of the lock it
  // wants to avoid. Node id 0 counts as unknown on either side, and so as badly placed: with the
  // other lock held exclusively on node 2, a request from node 3 passes, and one from node 2 or 0
  // does not.
  if (req.arg.node_id() == 0) return false;
  if (req.arg.avoid_holder_of_lock().empty()) return true;
  auto it = locks_.find(req.arg.avoid_holder_of_lock());
  if (it == locks_.end() || it->second.queue.empty()) return true;
  const LockRequest& front = it->second.queue.front();
  if (!(front.holding && front.arg.is_exclusive())) return true;
  return front.arg.node_id() != 0 && front.arg.node_id() != req.arg.node_id();
}

// Returns the index of the request that should hold the lock, 0 being the front. The current
// holder competes as well, so a nonzero answer during an exclusive hold means that a waiting
// request ranks above the holder.
size_t FakeTolvaneServer::Pick(const Lock& lock) const {
  const bool by_priority = options_.enable_lock_prioritizing;
  const bool by_avoid = options_.enable_avoid_lock_holders_prioritization;
  if ((!by_priority && !by_avoid) || lock.queue.size() < 2) return 0;
  auto priority = [](const LockRequest& r) {
    const int p = r.arg.priority_type();
    // Values outside 0 to 3 rank lowest, as 0.
    return p >= 0 && p <= 3 ? p : 0;
  };
  if (by_priority) {
    int top = 0;
    for (const auto& r : lock.queue) top = std::max(top, priority(r));
    // Among the requests of top priority the first well-placed one wins, else the first of them.
    // Priorities 1, 3, 3 give index 2 if just the last is well placed, and index 1 if neither of
    // the two is.
    std::optional<size_t> first;
    for (size_t i = 0; i < lock.queue.size(); ++i) {
      if (priority(lock.queue[i]) != top) continue;
      if (!first) first = i;
      if (by_avoid && WellPlaced(lock.queue[i])) return i;
    }
    return *first;
  }
  for (size_t i = 0; i < lock.queue.size(); ++i) {
    if (WellPlaced(lock.queue[i])) return i;
  }
  return 0;
}

void FakeTolvaneServer::NotifyLockWatches(const std::string& name, const Lock& lock,
                                          const LockRequest& req, bool acquired,
                                          Pending* pending) {
  // A release has to be announced before ProcessLock runs, since that may raise the sequencer and
  // the notice should carry the number of the hold that ended.
  for (const auto& [session_id, request_id] : lock.watches) {
    auto s = sessions_.find(session_id);
    if (s == sessions_.end()) continue;
    Notification n;
    auto* lw = n.mutable_lock_watch_notifications();
    lw->set_lock_name(name);
    lw->set_request_id(request_id);
    lw->set_constituent_id(req.arg.constituent_id());
    lw->set_session_id(req.session_id);
    lw->set_sequencer(lock.sequencer);
    if (req.arg.has_data()) lw->set_data(req.arg.data());
    lw->set_is_exclusive(req.arg.is_exclusive());
    lw->set_is_acquired(acquired);
    Queue(&s->second, std::move(n), pending);
  }
}

void FakeTolvaneServer::Grant(const std::string& name, Lock* lock, size_t index,
                              Pending* pending) {
  // The sequencer must be set by now: ProcessLock raises it for a new front holder, and shared
  // requests that join get the same number. The requester learns of the grant through its
  // session's notifications, not from the AcquireLock answer.
  LockRequest& req = lock->queue[index];
  req.holding = true;
  if (auto s = sessions_.find(req.session_id); s != sessions_.end()) {
    Notification n;
    auto* la = n.mutable_lock_acquired_notifications();
    la->set_lock_name(name);
    la->set_request_id(req.arg.request_id());
    la->set_sequencer(lock->sequencer);
    Queue(&s->second, std::move(n), pending);
  }
  NotifyLockWatches(name, *lock, req, true, pending);
}

void FakeTolvaneServer::Yield(const std::string& name, const Lock& lock, Pending* pending) {
  // This is a request, not a removal: the holders keep the lock until they release it or their
  // session ends.
  for (const auto& req : lock.queue) {
    if (!req.holding) continue;
    auto s = sessions_.find(req.session_id);
    if (s == sessions_.end()) continue;
    Notification n;
    n.mutable_lock_yield_notifications()->set_lock_name(name);
    n.mutable_lock_yield_notifications()->set_request_id(req.arg.request_id());
    Queue(&s->second, std::move(n), pending);
  }
}

// Moves the queue on after a request came or a holder left. Holders form an unbroken run at the
// front, either one exclusive request or shared ones; this holds because grants go to index 0 or
// directly behind the existing holders.
void FakeTolvaneServer::ProcessLock(const std::string& name, Pending* pending) {
  Lock& lock = locks_[name];
  if (lock.queue.empty()) return;
  const bool ranking =
      options_.enable_lock_prioritizing || options_.enable_avoid_lock_holders_prioritization;
  auto grant_shared_behind = [&](size_t from) {
    for (size_t i = from; i < lock.queue.size(); ++i) {
      if (lock.queue[i].holding) continue;
      // Stopping at the first waiting exclusive request keeps later shared ones from overtaking
      // it: with a shared holder followed by shared, exclusive, shared, just the second is
      // granted.
      if (lock.queue[i].arg.is_exclusive()) break;
      Grant(name, &lock, i, pending);
    }
  };
  LockRequest& front = lock.queue.front();
  if (front.holding && front.arg.is_exclusive()) {
    // An exclusive holder is asked to yield if it can crash and the ranking prefers a waiting
    // request; the lock does not change hands here.
    if (ranking && front.arg.can_crash() && Pick(lock) != 0) Yield(name, lock, pending);
  } else if (front.holding) {
    grant_shared_behind(1);
  } else {
    const size_t pick = Pick(lock);
    // Nobody holds the lock in this branch, so no holder is moved. It is a swap, not a shift: A,
    // B, C with pick 2 becomes C, B, A.
    if (pick != 0) std::swap(lock.queue[0], lock.queue[pick]);
    ++lock.sequencer;
    Grant(name, &lock, 0, pending);
    const LockRequest& holder = lock.queue.front();
    // The new holder wanted to avoid the other lock's holder but sits on the same node. Since it
    // cannot crash and the other can, the other one is asked to yield, provided that lock has a
    // better candidate waiting.
    if (options_.enable_avoid_lock_holders_prioritization && !holder.arg.can_crash() &&
        !holder.arg.avoid_holder_of_lock().empty()) {
      auto other = locks_.find(holder.arg.avoid_holder_of_lock());
      if (other != locks_.end() && !other->second.queue.empty()) {
        const LockRequest& of = other->second.queue.front();
        if (of.holding && of.arg.is_exclusive() && of.arg.can_crash() &&
            of.arg.node_id() != 0 && of.arg.node_id() == holder.arg.node_id() &&
            Pick(other->second) != 0) {
          Yield(other->first, other->second, pending);
        }
      }
    }
    if (!holder.arg.is_exclusive()) grant_shared_behind(1);
  }
  // A waiting request with force set asks the holders to yield whenever the lock is processed,
  // whatever the ranking says. The break limits this to one round per pass, however many such
  // requests wait.
  for (const auto& req : lock.queue) {
    if (!req.holding && req.arg.force()) {
      Yield(name, lock, pending);
      break;
    }
  }
}

// An entry lives on while it has requests, watches or the persistent flag.
void FakeTolvaneServer::MaybeDiscardLock(const std::string& name) {
  auto it = locks_.find(name);
  if (it == locks_.end()) return;
  if (!it->second.queue.empty() || !it->second.watches.empty() || it->second.persistent) return;
  // The floor keeps sequencers rising when a lock is created again. Discarded at 7, it starts from
  // at least 7 and its next grant gets 8 or more, so the number of an earlier hold does not come
  // up twice. One floor serves every lock name.
  lock_sequencer_floor_ = std::max(lock_sequencer_floor_, it->second.sequencer);
  locks_.erase(it);
}

void FakeTolvaneServer::AcquireLock(RpcController* c, const AcquireLockArg* arg,
                                    AcquireLockResult*, Closure* done) {
  Pending pending;
  {
    std::lock_guard<std::mutex> l(mu_);
    if (Session* s = CheckSession(c, arg->session_info())) {
      auto [it, created] = locks_.try_emplace(arg->lock_name());
      Lock& lock = it->second;
      if (created) lock.sequencer = lock_sequencer_floor_;
      const bool duplicate = std::any_of(lock.queue.begin(), lock.queue.end(), [&](const auto& r) {
        return r.session_id == s->id && r.arg.request_id() == arg->request_id();
      });
      if (duplicate) {
        Fail(c, ErrorProto::kNotificationIdAlreadyExists,
             StringPrintf("Acquire request %" PRId64 " already exists.", arg->request_id()));
      } else {
        // Queued first, then considered, so a free lock is granted within this call. The reply
        // itself says that the request was accepted, not that the lock is held.
        lock.queue.push_back({*arg, s->id, false});
        // The latest accepted request decides: one without the flag makes a formerly persistent
        // lock discardable.
        lock.persistent = arg->persistent();
        ProcessLock(arg->lock_name(), &pending);
      }
    }
  }
  Run(&pending);
  done->Run();
}

void FakeTolvaneServer::ReleaseLock(RpcController* c, const ReleaseLockArg* arg,
                                    ReleaseLockResult*, Closure* done) {
  Pending pending;
  {
    std::lock_guard<std::mutex> l(mu_);
    if (Session* s = CheckSession(c, arg->session_info())) {
      auto it = locks_.find(arg->lock_name());
      std::optional<size_t> index;
      if (it != locks_.end()) {
        for (size_t i = 0; i < it->second.queue.size(); ++i) {
          const auto& r = it->second.queue[i];
          if (r.session_id == s->id && r.arg.request_id() == arg->request_id()) index = i;
        }
      }
      if (!index) {
        Fail(c, ErrorProto::kRequestIdNotFound,
             StringPrintf("Lock request with id %" PRId64 " not found.", arg->request_id()));
      } else {
        Lock& lock = it->second;
        // Copied because the erase destroys the entry that the release notice describes.
        const LockRequest req = lock.queue[*index];
        lock.queue.erase(lock.queue.begin() + *index);
        // The same call withdraws a request that is still waiting; watches hear of releases, not
        // of withdrawals.
        if (req.holding) {
          NotifyLockWatches(arg->lock_name(), lock, req, false, &pending);
          ProcessLock(arg->lock_name(), &pending);
          MaybeDiscardLock(arg->lock_name());
        }
      }
    }
  }
  Run(&pending);
  done->Run();
}

void FakeTolvaneServer::FetchLockHolders(RpcController* c, const FetchLockHoldersArg* arg,
                                         FetchLockHoldersResult* result, Closure* done) {
  {
    std::lock_guard<std::mutex> l(mu_);
    if (CheckSession(c, arg->session_info())) {
      auto it = locks_.find(arg->lock_name());
      result->set_is_exclusive(false);
      if (it == locks_.end()) {
        // An unknown lock is not an error: the call succeeds without holders, and the detail text
        // gives the reason.
        Rpc(c)->mutable_response()->SetErrorDetail(
            StringPrintf("Lock %s not found.", arg->lock_name().c_str()));
      } else {
        for (const auto& r : it->second.queue) {
          if (!r.holding) continue;
          auto* h = result->add_lock_holders();
          h->set_constituent_id(r.arg.constituent_id());
          h->set_session_id(r.session_id);
          h->set_sequencer(it->second.sequencer);
          if (r.arg.has_data()) h->set_data(r.arg.data());
          // Holders are one exclusive request or several shared ones, so they agree on this value.
          result->set_is_exclusive(r.arg.is_exclusive());
        }
      }
    }
  }
  done->Run();
}

void FakeTolvaneServer::WatchLock(RpcController* c, const WatchLockArg* arg, WatchLockResult*,
                                  Closure* done) {
  {
    std::lock_guard<std::mutex> l(mu_);
    if (Session* s = CheckSession(c, arg->session_info())) {
      // A watch creates the entry if needed and keeps it from being discarded. Current holders are
      // not reported here; FetchLockHolders gives those.
      auto [it, created] = locks_.try_emplace(arg->lock_name());
      if (created) it->second.sequencer = lock_sequencer_floor_;
      AddWatch(c, &it->second.watches, s->id, arg->request_id());
    }
  }
  done->Run();
}

void FakeTolvaneServer::CancelWatchLock(RpcController* c, const CancelWatchLockArg* arg,
                                        CancelWatchLockResult*, Closure* done) {
  {
    std::lock_guard<std::mutex> l(mu_);
    if (Session* s = CheckSession(c, arg->session_info())) {
      auto it = locks_.find(arg->lock_name());
      if (RemoveWatch(c, it == locks_.end() ? nullptr : &it->second.watches, s->id,
                      arg->request_id())) {
        // The watch may have been the last thing that kept the entry.
        MaybeDiscardLock(arg->lock_name());
      }
    }
  }
  done->Run();
}

// --------------------------------------------------------------------------
// Liveness.

void FakeTolvaneServer::NotifyNamespace(const std::string& ns, Namespace* space,
                                        int64_t constituent_id, const Registration& reg,
                                        bool alive, Pending* pending) {
  // On an end, reg is a copy taken before the registration was erased, so the notice still carries
  // its session and data.
  for (const auto& [session_id, request_id] : space->watches) {
    auto s = sessions_.find(session_id);
    if (s == sessions_.end()) continue;
    Notification n;
    auto* nw = n.mutable_ns_watch_notifications();
    nw->set_ns(ns);
    nw->set_constituent_id(constituent_id);
    nw->set_session_id(reg.session_id);
    nw->set_is_alive(alive);
    if (reg.has_data) nw->set_data(reg.data);
    nw->set_request_id(request_id);
    Queue(&s->second, std::move(n), pending);
  }
}

void FakeTolvaneServer::RegisterLiveness(RpcController* c, const RegisterLivenessArg* arg,
                                         RegisterLivenessResult* result, Closure* done) {
  Pending pending;
  {
    std::lock_guard<std::mutex> l(mu_);
    if (Session* s = CheckSession(c, arg->session_info())) {
      const int64_t S = s->id;
      const int64_t cid = arg->constituent_id();
      Namespace& space = namespaces_[arg->name_space()];
      auto reg_it = space.registrations.find(cid);
      // P is the session that holds the registration now, -1 for none, and the higher session id
      // wins. With P 9 and S 7 the request is refused as late, with P 4 and S 7 it takes over, and
      // equal ids mean a retry or a re-registration.
      const int64_t P = reg_it == space.registrations.end() ? -1 : reg_it->second.session_id;
      if (P > S) {
        Fail(c, ErrorProto::kCriticalError,
             StringPrintf("Constituent %" PRId64
                          " already registered with a higher session id: %" PRId64
                          ". Session Id in Arg: %" PRId64,
                          cid, P, S));
      } else if (P == S) {
        Registration& reg = reg_it->second;
        // A re-registration replaces the data and persist_stats and tells the watches, while a
        // plain retry changes nothing. Both succeed, with the situation described in the detail
        // text.
        if (arg->is_reregister()) {
          reg.has_data = true;
          reg.data = arg->data();
          reg.persist_stats = arg->persist_constituent_stats();
          NotifyNamespace(arg->name_space(), &space, cid, reg, true, &pending);
          Rpc(c)->mutable_response()->SetErrorDetail(StringPrintf(
              "This is reregistration request. Constituent %" PRId64
              " already registered with the same session id %" PRId64 ".",
              cid, S));
        } else {
          Rpc(c)->mutable_response()->SetErrorDetail(StringPrintf(
              "Constituent %" PRId64 " already registered with the same session id %" PRId64
              ". This can happen if there are rpc retries.",
              cid, S));
        }
        if (reg.prior_session_id >= 0) result->set_prior_registration_session_id(reg.prior_session_id);
      } else {
        auto st = space.stats.find(cid);
        // The limit concerns constituents without statistics, so a known one can come back to a
        // full namespace.
        if (st == space.stats.end() && space.distinct >= options_.max_constituents_per_namespace) {
          Fail(c, ErrorProto::kCriticalError,
               StringPrintf("Too many recently seen unique constituents in namespace %s: %" PRId64,
                            arg->name_space().c_str(), space.distinct));
        } else {
          if (st == space.stats.end()) {
            st = space.stats.emplace(cid, ConstituentStatsProto()).first;
            ++space.distinct;
          }
          const int64_t now = Now();
          Registration reg;
          // A takeover starts from the old registration, so its data is kept when the request
          // brings none. The old session is closed in the statistics before the new one is opened,
          // and watches get one alive notice with the new session rather than an end and a start.
          if (P >= 0) {
            reg = reg_it->second;
            Utils::UpdateConstituentStats(P, false, &st->second, now);
          }
          Utils::UpdateConstituentStats(S, true, &st->second, now);
          reg.session_id = S;
          reg.persist_stats = arg->persist_constituent_stats();
          if (arg->has_data()) {
            reg.has_data = true;
            reg.data = arg->data();
          }
          // Kept so that a retry under the same session gets the same prior session id as the
          // first answer.
          reg.prior_session_id = P;
          if (P >= 0) result->set_prior_registration_session_id(P);
          space.registrations[cid] = reg;
          NotifyNamespace(arg->name_space(), &space, cid, reg, true, &pending);
        }
      }
    }
  }
  Run(&pending);
  done->Run();
}

void FakeTolvaneServer::WatchLiveness(RpcController* c, const WatchLivenessArg* arg,
                                      WatchLivenessResult*, Closure* done) {
  {
    std::lock_guard<std::mutex> l(mu_);
    if (Session* s = CheckSession(c, arg->session_info())) {
      // The namespace is created if it is new, so a watch can be placed before the first
      // registration. Constituents already live are not reported, just later changes.
      AddWatch(c, &namespaces_[arg->name_space()].watches, s->id, arg->request_id());
    }
  }
  done->Run();
}

void FakeTolvaneServer::CancelWatchLiveness(RpcController* c, const CancelWatchLivenessArg* arg,
                                            CancelWatchLivenessResult*, Closure* done) {
  {
    std::lock_guard<std::mutex> l(mu_);
    if (Session* s = CheckSession(c, arg->session_info())) {
      auto it = namespaces_.find(arg->name_space());
      RemoveWatch(c, it == namespaces_.end() ? nullptr : &it->second.watches, s->id,
                  arg->request_id());
    }
  }
  done->Run();
}

void FakeTolvaneServer::FetchLive(RpcController* c, const FetchLiveArg* arg,
                                  FetchLiveResult* result, Closure* done) {
  {
    std::lock_guard<std::mutex> l(mu_);
    if (CheckSession(c, arg->session_info())) {
      if (CheckCookie(c, arg->cookie())) {
        // Tells the caller that no further page follows.
        result->set_next_cookie(-1);
        auto it = namespaces_.find(arg->name_space());
        if (it != namespaces_.end()) {
          for (const auto& [cid, reg] : it->second.registrations) {
            auto* info = result->add_constituents();
            info->set_constituent_id(cid);
            info->set_session_id(reg.session_id);
            if (reg.has_data) info->set_data(reg.data);
          }
        }
      }
    }
  }
  done->Run();
}

void FakeTolvaneServer::LookupConstituentHealth(RpcController* c,
                                                const LookupConstituentHealthArg* arg,
                                                LookupConstituentHealthResult* result,
                                                Closure* done) {
  {
    std::lock_guard<std::mutex> l(mu_);
    if (CheckSession(c, arg->session_info())) {
      // This default is the answer for an unknown namespace or constituent, which is not an error.
      result->set_is_alive(false);
      auto it = namespaces_.find(arg->name_space());
      if (it != namespaces_.end()) {
        auto reg = it->second.registrations.find(arg->constituent_id());
        if (reg != it->second.registrations.end()) {
          result->set_is_alive(true);
          result->set_session_id(reg->second.session_id);
          if (reg->second.has_data) result->set_data(reg->second.data);
        }
      }
    }
  }
  done->Run();
}

void FakeTolvaneServer::LookupConstituentStats(RpcController* c,
                                               const LookupConstituentStatsArg* arg,
                                               LookupConstituentStatsResult* result,
                                               Closure* done) {
  {
    std::lock_guard<std::mutex> l(mu_);
    if (CheckSession(c, arg->session_info())) {
      auto it = namespaces_.find(arg->name_space());
      const int64_t now = Now();
      for (int64_t cid : arg->constituent_ids()) {
        if (it == namespaces_.end()) break;
        auto st = it->second.stats.find(cid);
        if (st == it->second.stats.end()) continue;
        // The average is brought up to the present on a copy, so a lookup leaves the stored record
        // unchanged. Unknown ids are skipped, and the answer can be shorter than the request.
        ConstituentStatsProto copy = st->second;
        Utils::UpdateAverageUptime(&copy, now);
        *result->add_constituent_stats() = copy;
      }
    }
  }
  done->Run();
}

// --------------------------------------------------------------------------
// Op clocks.

void FakeTolvaneServer::SnapshotOpClocks() {
  // Stores a full copy stamped in milliseconds. Snapshots are added in time order as long as the
  // clock does not go back, which the backward search in FetchCachedOpClocks needs.
  if (options_.disable_opclock_caching) return;
  std::vector<OpClock> copy;
  for (const auto& [id, clock] : opclocks_) copy.push_back(clock);
  opclock_snapshots_.emplace_back(Now() / 1000, std::move(copy));
}

void FakeTolvaneServer::RecordOpClock(RpcController* c, const RecordOpClockArg* arg,
                                      RecordOpClockResult*, Closure* done) {
  {
    std::lock_guard<std::mutex> l(mu_);
    if (CheckSession(c, arg->session_info())) {
      const OpClock& clock = arg->op_clock();
      auto it = opclocks_.find(clock.constituent_id());
      // The largest incarnation id marks a removed constituent, for which no later clock counts as
      // newer. For the one constituent named in the options the marker is dropped, so it can
      // record again.
      if (it != opclocks_.end() && it->second.incarnation_id() == kMax &&
          clock.constituent_id() == options_.reinstate_opclocks_for_constituent) {
        opclocks_.erase(it);
        it = opclocks_.end();
      }
      // Incarnation counts first: (6, 1) is newer than (5, 9), and an equal pair is not newer. A
      // stale clock is logged, and the call still succeeds.
      const bool newer =
          it == opclocks_.end() ||
          std::make_pair(clock.incarnation_id(), clock.operation_id()) >
              std::make_pair(it->second.incarnation_id(), it->second.operation_id());
      if (newer) {
        opclocks_[clock.constituent_id()] = clock;
        has_opclocks_ = true;
        SnapshotOpClocks();
      } else {
        LOG(INFO) << "OpClock could not be added. This could be stale request."
                  << clock.ShortDebugString();
      }
    }
  }
  done->Run();
}

void FakeTolvaneServer::RemoveOpClock(RpcController* c, const RemoveOpClockArg* arg,
                                      RemoveOpClockResult*, Closure* done) {
  {
    std::lock_guard<std::mutex> l(mu_);
    if (CheckSession(c, arg->session_info()) && has_opclocks_) {
      // Leaves a marker instead of erasing, also for a constituent not seen before, so that a
      // delayed RecordOpClock does not bring the clock back. Before a first clock has been
      // recorded the call does nothing. FetchOpClocks lists markers too.
      OpClock& clock = opclocks_[arg->constituent_id()];
      clock.set_constituent_id(arg->constituent_id());
      clock.set_incarnation_id(kMax);
      clock.set_operation_id(kMax);
    }
  }
  done->Run();
}

void FakeTolvaneServer::FetchOpClocks(RpcController* c, const FetchOpClocksArg* arg,
                                      FetchOpClocksResult* result, Closure* done) {
  {
    std::lock_guard<std::mutex> l(mu_);
    if (CheckSession(c, arg->session_info())) {
      if (CheckCookie(c, arg->cookie())) {
        result->set_next_cookie(-1);
        for (const auto& [id, clock] : opclocks_) *result->add_op_clocks() = clock;
      }
    }
  }
  done->Run();
}

void FakeTolvaneServer::FetchCachedOpClocks(RpcController* c, const FetchCachedOpClocksArg* arg,
                                            FetchCachedOpClocksResult* result, Closure* done) {
  {
    std::lock_guard<std::mutex> l(mu_);
    if (CheckSession(c, arg->session_info())) {
      if (CheckCookie(c, arg->cookie())) {
        result->set_next_cookie(-1);
        // Clamped so that duration_secs * 1000 cannot overflow.
        const int64_t duration_msecs =
            std::clamp<int64_t>(arg->duration_secs(), 0, kMax / 1000 / 2) * 1000;
        const int64_t cutoff = Now() / 1000 - duration_msecs;
        if (!options_.disable_opclock_caching) {
          // Finds the newest snapshot older than the cutoff. With Now at 10000 ms, a duration of 3
          // s and snapshots at 4000 and 9000, the cutoff is 7000 and the one from 4000 is
          // returned. If none is old enough the answer is empty, without an error.
          for (auto it = opclock_snapshots_.rbegin(); it != opclock_snapshots_.rend(); ++it) {
            if (it->first < cutoff) {
              for (const auto& clock : it->second) *result->add_op_clocks() = clock;
              break;
            }
          }
        }
      }
    }
  }
  done->Run();
}

// The next count calls fail without reaching their handler; a negative count has no limit and 0
// turns the fault off. It replaces an earlier fault for the method, including one set by
// LoseReplyNext.
void FakeTolvaneServer::FailNext(const std::string& method, ErrorProto::Type error, int count,
                                 const std::string& detail) {
  std::lock_guard<std::mutex> l(script_mu_);
  faults_[method] = Fault{error, count, detail, false};
}

// Unlike FailNext, the handler runs and its changes stay, but the client sees the error. This is
// how a test reaches the answers given to resends.
void FakeTolvaneServer::LoseReplyNext(const std::string& method, ErrorProto::Type error, int count) {
  std::lock_guard<std::mutex> l(script_mu_);
  faults_[method] = Fault{error, count, "", true};
}

// The hook runs on each faulted call until it is replaced. It is called without either mutex, so
// it may use the server's other methods, for example OverwriteKey between two attempts.
void FakeTolvaneServer::AfterFault(std::function<void()> fn) {
  std::lock_guard<std::mutex> l(script_mu_);
  after_fault_ = std::move(fn);
}

void FakeTolvaneServer::SetDedupKeyWrites(bool on) {
  std::lock_guard<std::mutex> l(mu_);
  options_.dedup_key_writes = on;
}

// Changes a key as if by another client, without a session or a version check. A null value
// deletes it, which still raises the version and notifies watches.
void FakeTolvaneServer::OverwriteKey(const std::string& name, const std::string* value) {
  Pending pending;
  {
    std::lock_guard<std::mutex> l(mu_);
    Key& key = keys_[name];
    ++key.version;
    key.has_value = value != nullptr;
    key.value = value ? *value : std::string();
    NotifyKeyWatches(name, key, &pending);
  }
  Run(&pending);
}

int FakeTolvaneServer::Calls(const std::string& method) {
  std::lock_guard<std::mutex> l(script_mu_);
  return calls_[method];
}

std::vector<std::string> FakeTolvaneServer::Requests(const std::string& method) {
  std::lock_guard<std::mutex> l(script_mu_);
  return requests_[method];
}

int64_t FakeTolvaneServer::BytesReceived(const std::string& method) {
  std::lock_guard<std::mutex> l(script_mu_);
  return bytes_received_[method];
}

std::vector<int64_t> FakeTolvaneServer::DataSizes(const std::string& method) {
  std::lock_guard<std::mutex> l(script_mu_);
  return data_sizes_[method];
}

void FakeTolvaneServer::CallMethod(const google::protobuf::MethodDescriptor* method, RpcController* controller,
                                   const google::protobuf::Message* request, google::protobuf::Message* response,
                                   Closure* done) {
  std::optional<Fault> fault;
  {
    std::lock_guard<std::mutex> l(script_mu_);
    // Counted before the fault lookup, so calls failed by a script appear in the counts and sizes
    // too.
    ++calls_[method->name()];
    if (options_.record_requests) requests_[method->name()].push_back(request->ShortDebugString());
    bytes_received_[method->name()] += static_cast<int64_t>(request->ByteSizeLong());
    const auto* data = request->GetDescriptor()->FindFieldByName("data");
    const auto* reflection = request->GetReflection();
    // -1 means that no bytes field named data was set, which differs from a set but empty one with
    // size 0. An entry is added either way, so the list lines up with the calls.
    int64_t data_size = -1;
    if (data && data->type() == google::protobuf::FieldDescriptor::TYPE_BYTES && !data->is_repeated() &&
        reflection->HasField(*request, data)) {
      std::string scratch;
      data_size = static_cast<int64_t>(reflection->GetStringReference(*request, data, &scratch).size());
    }
    data_sizes_[method->name()].push_back(data_size);
    auto it = faults_.find(method->name());
    if (it != faults_.end() && it->second.count != 0) {
      fault = it->second;
      if (it->second.count > 0) --it->second.count;
    }
  }
  if (!fault) {
    bool hold = false;
    {
      std::lock_guard<std::mutex> l(script_mu_);
      hold = held_methods_.count(method->name()) > 0;
    }
    if (hold) {
      // The handler runs at once, and when it finishes, the wrapper parks the real closure instead
      // of running it. A NewCallback closure deletes itself after Run, so the wrapper needs no
      // owner. script_mu_ must be free by then, as the wrapper locks it.
      done = google::protobuf::NewCallback(
          +[](FakeTolvaneServer* self, Closure* answer) {
            std::lock_guard<std::mutex> l(self->script_mu_);
            self->held_replies_.push_back(answer);
          },
          this, done);
    }
    server::stub::RpcService::CallMethod(method, controller, request, response, done);
    return;
  }
  std::function<void()> after;
  {
    std::lock_guard<std::mutex> l(script_mu_);
    after = after_fault_;
  }
  if (!fault->apply) {
    // Called before the client sees the error, so what the hook changes is in place by the time of
    // a retry.
    if (after) after();
    Fail(controller, fault->error, fault->detail);
    done->Run();
    return;
  }
  // Applied, then the answer is replaced by the scripted error.
  class ReplaceAnswer : public Closure {
   public:
    ReplaceAnswer(RpcController* c, ErrorProto::Type error, Closure* done, std::function<void()> after)
        : c_(c), error_(error), done_(done), after_(std::move(after)) {}
    void Run() override {
      if (after_) after_();
      // Set after the handler has finished, so the scripted error takes the place of one the
      // handler may have set.
      Fail(c_, error_);
      // Copied out because the member is gone after delete. The object frees itself, since the
      // handler runs it once and, for a held KeepAlive, long after CallMethod has returned.
      Closure* done = done_;
      delete this;
      done->Run();
    }

   private:
    RpcController* c_;
    ErrorProto::Type error_;
    Closure* done_;
    std::function<void()> after_;
  };
  server::stub::RpcService::CallMethod(method, controller, request, response,
                                       new ReplaceAnswer(controller, fault->error, done, std::move(after)));
}

}  // namespace velantra::tolvane::testing

// Storage routes of the stand-in: storage accounts, their keys and SAS
// tokens (Resource Manager), and a small blob service for the hosts
// "<account>.blob.<suffix>" that tests need beside the blob emulator
// (copy states, listing pages, scripted faults).

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <regex>
#include <sstream>

#include <glog/logging.h>

#include "kavix/cloud/connectors/azure/testing/azure_stand_in.h"
#include "kavix/cloud/connectors/azure/testing/azure_stand_in_wire.h"
#include "marvend/base/uri_encode.h"

namespace velantra::kavix::cloud::azure::testing {
namespace {

// Requests enter at RouteStorage, which sends them by host name to RouteBlobService or, after a
// token check, to RouteStorageArm, and answers kUnhandled when a request is for neither. Both
// routers read and change storage_accounts_ under mu_, the same map that the test-side setters
// fill and the getters copy from. The account keys kept there sign the SAS tokens handed out, and
// incoming blob requests are checked against the same keys. Signing and checking build their
// strings apart from each other, so a change to the field order on one side must be made on the
// other too.
std::string LowerCase(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// EVP_EncodeBlock writes four characters for each started group of three bytes and then a NUL,
// hence the extra byte. A 64-byte key needs 4 * 22 + 1 = 89 bytes; the call returns 88, and the
// resize drops the NUL.
std::string Base64(const std::string& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()),
                                static_cast<int>(bytes.size()));
  out.resize(n);
  return out;
}

// Returns the decoded bytes, or "" when the text is not valid base64.
std::string Unbase64(const std::string& text) {
  std::string out(3 * text.size() / 4 + 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  if (n < 0) return "";
  // EVP_DecodeBlock counts the bytes that '=' padding stands for as zeros in its result, so they
  // are taken off by hand. A key of 88 characters ending in "==" decodes to 66 bytes, of which 64
  // are real; leaving the two zeros in would change every HMAC made with the key.
  size_t pad = 0;
  if (!text.empty() && text.back() == '=') ++pad;
  if (text.size() > 1 && text[text.size() - 2] == '=') ++pad;
  out.resize(n - pad);
  return out;
}

using cloud::testing::HmacSha256;

// A key is 64 random bytes, 88 characters once encoded. It is kept in base64 because that is how
// clients get it; whoever signs with it must pass it through Unbase64 first.
std::string NewKey() {
  std::string bytes(64, '\0');
  RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  return Base64(bytes);
}

// Both arguments go into the JSON as they stand, without escaping.
std::string ArmErr(const std::string& code, const std::string& message) {
  return "{\"error\":{\"code\":\"" + code + "\",\"message\":\"" + message + "\"}}";
}

// The blob service reports errors in XML, where Resource Manager uses JSON.
std::string BlobErr(const std::string& code, const std::string& message) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?><Error><Code>" + code + "</Code><Message>" +
         message + "</Message></Error>";
}

// The value of a JSON string member of a flat body, "" when absent.
std::string JsonMember(const std::string& body, const std::string& name) {
  std::smatch m;
  // The name becomes part of the pattern, so it must be free of regex characters. The value ends
  // at the first quote, which means that escaped quotes within a value are not understood, and the
  // first member of that name wins, at whatever depth it stands.
  const std::regex re("\"" + name + "\"\\s*:\\s*\"([^\"]*)\"");
  return std::regex_search(body, m, re) ? m[1].str() : "";
}

// "bytes=a-b" -> a, b; false when malformed.
bool ParseRange(const std::string& text, int64_t* first, int64_t* last) {
  std::smatch m;
  static const std::regex re("bytes=(\\d+)-(\\d+)");
  // The whole text must match, so open forms such as "bytes=512-" are refused. Both ends are
  // inclusive: "bytes=0-511" gives 0 and 511, a length of 512. The outputs keep their old values
  // when the pattern does not match, but are already written when only their order is wrong.
  if (!std::regex_match(text, m, re)) return false;
  *first = std::stoll(m[1].str());
  *last = std::stoll(m[2].str());
  return *first <= *last;
}

// Covers element text only: quotes pass through unchanged, so the result is not fit for an
// attribute value.
std::string XmlEscape(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else out.push_back(c);
  }
  return out;
}


// A service SAS of version 2018-03-28 for one blob or container, signed
// with `key` (base64); `*sig` gets its signature.
std::string ServiceSas(const std::string& key, const std::string& resource,
                       const std::string& expiry, const std::string& perm, const std::string& sr,
                       const std::string& spr, const std::string& sip, std::string* sig) {
  const std::string version = "2018-03-28";
  // The empty lines hold the places of fields this token does not use: the start time after the
  // permission, the stored policy after the resource, and six more after the resource type.
  // SasRefusal builds the same list from the query, so an added or dropped line here makes the
  // signatures differ.
  const std::string to_sign = perm + "\n\n" + expiry + "\n" + resource + "\n\n" + sip + "\n" +
                              spr + "\n" + version + "\n" + sr + "\n\n\n\n\n\n";
  *sig = Base64(HmacSha256(Unbase64(key), to_sign));
  // The signature is base64 and may hold '+', '/' and '=', so it is encoded before it joins the
  // query. An empty `spr` is left out of the token, and SasRefusal then reads it back as the same
  // empty line that was signed.
  return "sv=" + version + "&sr=" + sr + "&sp=" + perm + "&se=" + marvend::UriEncode(expiry, true) +
         (spr.empty() ? "" : "&spr=" + spr) + "&sig=" + marvend::UriEncode(*sig, true);
}

// Seconds since the epoch of "%Y-%m-%dT%H:%M:%SZ"; -1 when it is not that.
int64_t UtcSecs(const std::string& text) {
  struct tm tm {};
  const char* end = strptime(text.c_str(), "%Y-%m-%dT%H:%M:%SZ", &tm);
  // Text left over after the 'Z' counts as malformed, just as a mismatch does.
  if (end == nullptr || *end != '\0') return -1;
  // timegm reads the fields as UTC; mktime would shift the result by the local time zone of the
  // test machine.
  return timegm(&tm);
}

// Why a SAS (the query of a URL) does not let its holder read blob
// `container`/`blob` of the account with `name` and `keys`: "" when it
// does. Service SAS for that one blob and account SAS are both checked
// for their signature, read permission, HTTPS and time window. Without
// `copy_source` (a request that carries its own SAS) only the signature and
// the time window count, and a container SAS serves too.
std::string SasRefusal(const std::string& name, const std::vector<std::string>& keys,
                       const std::string& container, const std::string& blob,
                       const std::string& query, bool copy_source = true) {
  std::map<std::string, std::string> q;
  size_t at = 0;
  // Splits the query, given without its '?', at each '&' and only then decodes the values, so an
  // encoded '&' inside a value does not split it. A name without '=' gets an empty value, and a
  // repeated name keeps its last one.
  while (at < query.size()) {
    size_t amp = query.find('&', at);
    if (amp == std::string::npos) amp = query.size();
    const std::string part = query.substr(at, amp - at);
    const size_t eq = part.find('=');
    q[part.substr(0, eq)] = eq == std::string::npos ? "" : marvend::UriDecode(part.substr(eq + 1));
    at = amp + 1;
  }
  // An absent parameter reads as "", so the checks below treat missing and empty alike.
  const auto get = [&](const char* k) { return q.count(k) ? q.at(k) : std::string(); };
  // The checks run from cheap to costly and the first failure names the reason; the signature
  // comes last, so an expired token is reported as expired even if it was also signed with the
  // wrong key.
  if (get("sig").empty()) return "no signature";
  if (copy_source && get("sp").find('r') == std::string::npos) return "no read permission";
  if (copy_source && get("spr") != "https") return "not limited to https";
  const int64_t now = time(nullptr);
  const int64_t expiry = UtcSecs(get("se"));
  // The expiry is required and exclusive: a token whose expiry equals the current second is
  // already refused. The start is optional and inclusive.
  if (expiry < 0 || expiry <= now) return "expired or no expiry";
  if (!get("st").empty() && (UtcSecs(get("st")) < 0 || UtcSecs(get("st")) > now)) {
    return "not valid yet";
  }
  std::string to_sign;
  // A resource type (`sr`) marks a service SAS and a service list (`ss`) an account SAS. Each kind
  // signs its own list of fields.
  if (!get("sr").empty()) {
    // A container SAS signs the path without the blob name, so one token serves all blobs of the
    // container. It is accepted only for a request's own SAS, not for a copy source.
    const bool container_sas = !copy_source && get("sr") == "c";
    if (get("sr") != "b" && !container_sas) return "not a blob SAS";
    to_sign = get("sp") + "\n" + get("st") + "\n" + get("se") + "\n/blob/" + name + "/" +
              container + (container_sas ? "" : "/" + blob) + "\n" + get("si") + "\n" +
              get("sip") + "\n" +
              get("spr") + "\n" + get("sv") + "\n" + get("sr") + "\n\n\n\n\n\n";
  } else if (!get("ss").empty()) {
    // The resource types must include the level that the request addresses: 's' for the account
    // itself, 'c' for a container, 'o' for a blob. A token with srt=o can therefore read "c/b" but
    // cannot list container "c".
    if (get("ss").find('b') == std::string::npos ||
        get("srt").find(blob.empty() ? (container.empty() ? 's' : 'c') : 'o') == std::string::npos) {
      return "not for blob objects";
    }
    // Same order of fields as in AccountSasToken, including the newline after the last one.
    to_sign = name + "\n" + get("sp") + "\n" + get("ss") + "\n" + get("srt") + "\n" + get("st") +
              "\n" + get("se") + "\n" + get("sip") + "\n" + get("spr") + "\n" + get("sv") + "\n";
  } else {
    return "neither a service nor an account SAS";
  }
  // Each key of the account may have signed, so tokens made with the second key work too. An
  // account without keys refuses every token.
  for (const auto& key : keys) {
    if (Base64(HmacSha256(Unbase64(key), to_sign)) == get("sig")) return "";
  }
  return "signature does not match";
}

// The string a Shared Key signature signs: the verb, the standard headers
// (a zero length as empty), the x-ms- headers sorted with trimmed values,
// then the account, the path as sent and the query's names (lower case,
// sorted) with their decoded values.
std::string SharedKeyStringToSign(const std::string& method,
                                  const std::map<std::string, std::string>& headers,
                                  const std::string& target, const std::string& account) {
  const auto header = [&](const char* name) {
    // The lookup is exact, so the header map must be keyed by lower-case names.
    auto i = headers.find(name);
    return i == headers.end() ? std::string() : i->second;
  };
  std::string out = method + "\n";
  // The order of these names is fixed by the signing scheme. An absent header still adds its empty
  // line, otherwise all later fields would move up.
  for (const char* name : {"content-encoding", "content-language", "content-length", "content-md5",
                           "content-type", "date", "if-modified-since", "if-match",
                           "if-none-match", "if-unmodified-since", "range"}) {
    std::string value = header(name);
    if (std::string(name) == "content-length" && value == "0") value.clear();
    out += value + "\n";
  }
  // The map iterates in order of the names, which gives the sorted order the signature needs
  // without a separate sort.
  for (const auto& [name, value] : headers) {
    if (name.compare(0, 5, "x-ms-") != 0) continue;
    std::string v = value;
    // Strips blanks at the end of the value. For a value of blanks alone find_last_not_of gives
    // npos, npos + 1 wraps to 0, and the whole value goes.
    v.erase(v.find_last_not_of(" \t") + 1);
    out += name + ":" + v + "\n";
  }
  // The path is taken undecoded, as the client sent and signed it. For account "acct" and target
  // "/c/b?comp=page" the string ends with "/acct/c/b", a newline and "comp:page". Without a '?'
  // the position is npos and substr takes the whole target.
  const size_t q = target.find('?');
  out += "/" + account + target.substr(0, q);
  std::map<std::string, std::vector<std::string>> query;
  if (q != std::string::npos) {
    std::stringstream in(target.substr(q + 1));
    for (std::string pair; std::getline(in, pair, '&');) {
      if (pair.empty()) continue;
      const size_t eq = pair.find('=');
      // Names are decoded before they are lowered, so that different spellings of one name land in
      // the same entry.
      query[LowerCase(marvend::UriDecode(pair.substr(0, eq)))].push_back(
          eq == std::string::npos ? "" : marvend::UriDecode(pair.substr(eq + 1)));
    }
  }
  for (auto& [name, values] : query) {
    // A repeated name makes one line with its values sorted and joined by commas: "a=2&a=1"
    // becomes "a:1,2".
    std::sort(values.begin(), values.end());
    out += "\n" + name + ":";
    for (size_t i = 0; i < values.size(); ++i) out += (i ? "," : "") + values[i];
  }
  return out;
}

}  // namespace

void AzureStandIn::AddStorageAccount(const std::string& resource_group, const std::string& name,
                                     std::vector<std::string> keys, const std::string& kind,
                                     const std::string& provisioning_state) {
  std::lock_guard<std::mutex> l(mu_);
  // Calling this again for a known name replaces the fields set below but leaves its containers
  // and any scripted listkeys body in place.
  StoredAccount& account = storage_accounts_[name];
  // The group is stored in lower case because RouteStorageArm compares it with a segment of a
  // lower-case path; the spelling given by the test would never match there.
  account.resource_group = LowerCase(resource_group);
  account.name = name;
  account.kind = kind;
  account.provisioning_state = provisioning_state;
  // Without keys from the test the account gets two random ones. The first serves as key1, which
  // signs the SAS tokens.
  if (keys.empty()) keys = {NewKey(), NewKey()};
  account.keys = std::move(keys);
  for (const auto& k : account.keys) storage_secrets_.push_back(k);
}

std::vector<std::string> AzureStandIn::StorageKeys(const std::string& account) const {
  std::lock_guard<std::mutex> l(mu_);
  auto it = storage_accounts_.find(account);
  // An unknown account gives an empty list rather than an error.
  return it == storage_accounts_.end() ? std::vector<std::string>() : it->second.keys;
}

void AzureStandIn::SetListKeysBody(const std::string& account, const std::string& body) {
  std::lock_guard<std::mutex> l(mu_);
  // A non-empty body replaces the whole listkeys answer as it stands; an empty one brings the
  // generated answer back. An unknown name gets an entry here, but without the resource group that
  // the Resource Manager routes compare, so add the account first.
  storage_accounts_[account].list_keys_body = body;
}

void AzureStandIn::SetStaleListKeys(bool stale) {
  std::lock_guard<std::mutex> l(mu_);
  // While this is set, listkeys answers with fresh random keys that the account does not hold, so
  // whatever a client signs with them fails authentication in RouteBlobService.
  stale_list_keys_ = stale;
}

void AzureStandIn::SetAccountCreatePolls(int polls) {
  std::lock_guard<std::mutex> l(mu_);
  // Read when a PUT creates or updates an account, so a change affects later PUTs and not status
  // URLs already handed out.
  account_create_polls_ = polls;
}

void AzureStandIn::SetAccountProvisioningState(const std::string& account,
                                               const std::string& state) {
  std::lock_guard<std::mutex> l(mu_);
  // Shown by a GET of the account. A later PUT of the same account sets it back to "Succeeded".
  storage_accounts_[account].provisioning_state = state;
}

void AzureStandIn::SetStorageListPageSize(int entries) {
  std::lock_guard<std::mutex> l(mu_);
  // The size applies to the account listing as well as to container and blob listings. It is at
  // least 1, since a page of zero entries would point to itself as the next one and a client would
  // never finish.
  storage_page_size_ = std::max(1, entries);
}

void AzureStandIn::AddEmptyStorageListPage() {
  std::lock_guard<std::mutex> l(mu_);
  // Each call adds one empty page. The pages are used up one by one by container or blob listings
  // that start without a marker; the account listing ignores them.
  ++empty_list_pages_;
}

void AzureStandIn::ScriptCopyStates(std::vector<std::string> states,
                                    const std::string& description) {
  std::lock_guard<std::mutex> l(mu_);
  // The script serves the next Copy Blob only, which takes it and clears it. With {"pending",
  // "success"} the copy request answers "pending", and the first HEAD after it moves on to
  // "success" and makes the data appear.
  scripted_copy_states_ = std::deque<std::string>(states.begin(), states.end());
  scripted_copy_description_ = description;
}

bool AzureStandIn::GetStoredBlob(const std::string& account, const std::string& container,
                                 const std::string& blob, StoredBlob* out) const {
  std::lock_guard<std::mutex> l(mu_);
  // Walks account, container and blob with find rather than operator[], so that asking for
  // something absent does not create it. `*out` is left alone when the result is false.
  auto a = storage_accounts_.find(account);
  if (a == storage_accounts_.end()) return false;
  auto c = a->second.containers.find(container);
  if (c == a->second.containers.end()) return false;
  auto b = c->second.find(blob);
  if (b == c->second.end()) return false;
  *out = b->second;
  return true;
}

void AzureStandIn::PutStoredBlob(const std::string& account, const std::string& container,
                                 const std::string& blob, const std::string& data,
                                 bool page_blob) {
  std::lock_guard<std::mutex> l(mu_);
  // Missing accounts, containers and blobs are created on the way. The request path's checks, such
  // as the 512-byte rule for page blobs, do not apply here.
  StoredBlob& b = storage_accounts_[account].containers[container][blob];
  b.data = data;
  b.page_blob = page_blob;
  // Changes the ETag that clients see, as a write through the blob service would.
  ++b.etag;
}

std::vector<std::string> AzureStandIn::StoredContainers(const std::string& account) const {
  std::lock_guard<std::mutex> l(mu_);
  std::vector<std::string> out;
  auto a = storage_accounts_.find(account);
  if (a == storage_accounts_.end()) return out;
  for (const auto& [name, blobs] : a->second.containers) out.push_back(name);
  return out;
}

std::string AzureStandIn::LastStorageBody(const std::string& action) const {
  std::lock_guard<std::mutex> l(mu_);
  // The keys are "put_account", "listaccountsas" and "listservicesas". Bodies are stored before
  // their content is checked, so a request refused for its content can be looked at too.
  auto it = storage_bodies_.find(action);
  return it == storage_bodies_.end() ? "" : it->second;
}

std::map<std::string, std::string> AzureStandIn::LastBlobRequestHeaders() const {
  std::lock_guard<std::mutex> l(mu_);
  // Taken before the account lookup and the signature check, so these may be the headers of a
  // refused request.
  return last_blob_headers_;
}

std::vector<std::string> AzureStandIn::IssuedStorageSecrets() const {
  std::lock_guard<std::mutex> l(mu_);
  return storage_secrets_;
}

std::string AzureStandIn::BlobReadSas(const std::string& account, const std::string& container,
                                      const std::string& blob, const std::string& expiry) {
  std::lock_guard<std::mutex> l(mu_);
  auto it = storage_accounts_.find(account);
  // Signs with the account's first key. The lock is held up to the return because storage_secrets_
  // grows below.
  const std::string key = it == storage_accounts_.end() || it->second.keys.empty()
                              ? ""
                              : it->second.keys[0];
  std::string sig;
  const std::string token = ServiceSas(key, "/blob/" + account + "/" + container + "/" + blob,
                                       expiry, "r", "b", "https", "", &sig);
  // The signature is recorded by itself as well, because the token holds it only in
  // percent-encoded form and a search for the raw text would miss it.
  storage_secrets_.push_back(token);
  storage_secrets_.push_back(sig);
  return token;
}

std::vector<std::string> AzureStandIn::RefusedCopySources() const {
  std::lock_guard<std::mutex> l(mu_);
  // Holds one SasRefusal reason for each Copy Blob that was refused over its source SAS, in the
  // order of the requests.
  return refused_copy_sources_;
}

std::string AzureStandIn::AccountSasToken(const StoredAccount& account, const std::string& start,
                                          const std::string& expiry,
                                          const std::string& permission) {
  // An account SAS of service version 2018-03-28, signed with key1, so that
  // the blob emulator accepts it too.
  const std::string version = "2018-03-28";
  // The empty line between the expiry and "https" is the IP range, which these tokens do not
  // limit. The caller must hold mu_: the method appends to storage_secrets_ without locking.
  const std::string to_sign = account.name + "\n" + permission + "\nb\no\n" + start + "\n" +
                              expiry + "\n\nhttps\n" + version + "\n";
  const std::string key = account.keys.empty() ? "" : Unbase64(account.keys[0]);
  const std::string sig = Base64(HmacSha256(key, to_sign));
  const std::string token = "sv=" + version + "&ss=b&srt=o&sp=" + permission +
                            "&st=" + marvend::UriEncode(start, true) + "&se=" +
                            marvend::UriEncode(expiry, true) + "&spr=https&sig=" +
                            marvend::UriEncode(sig, true);
  storage_secrets_.push_back(token);
  storage_secrets_.push_back(sig);
  return token;
}

AzureStandIn::Response AzureStandIn::RouteStorage(const Request& req) {
  const std::string stack = options_.stack_region + "." + options_.stack_domain;
  for (const std::string suffix :
       {std::string(".blob.core.windows.net"), std::string(".blob.core.usgovcloudapi.net"),
        ".blob." + stack}) {
    // The host must be longer than the suffix, so a bare suffix with no account name does not
    // count. "acct.blob.core.windows.net" routes to the blob service with the account "acct".
    if (req.host.size() > suffix.size() &&
        req.host.compare(req.host.size() - suffix.size(), suffix.size(), suffix) == 0) {
      return RouteBlobService(req, req.host.substr(0, req.host.size() - suffix.size()));
    }
  }
  const std::string sub = "/subscriptions/" + LowerCase(options_.subscription_id);
  // The path is compared with lower-case text, here and in all patterns of RouteStorageArm, so
  // req.path must arrive in lower case. req.target keeps the spelling of the client.
  if (req.path.compare(0, sub.size(), sub) != 0 ||
      req.path.find("/providers/microsoft.storage/") == std::string::npos) {
    // Tells the caller that this request is not for storage, so that it can be offered elsewhere.
    return Response{kUnhandled, "", {}, false};
  }
  // Here kUnhandled means that the token check raised no objection; any other status is the
  // refusal itself and goes straight back.
  if (Response refused = CheckArmToken(req); refused.status != kUnhandled) return refused;
  // What is left begins after the subscription, for example
  // "/resourcegroups/rg/providers/microsoft.storage/storageaccounts/acct/listkeys".
  return RouteStorageArm(req, req.path.substr(sub.size()));
}

AzureStandIn::Response AzureStandIn::RouteStorageArm(const Request& req, const std::string& rest) {
  const std::string api = req.query.count("api-version") ? req.query.at("api-version") : "";
  const std::string stack_arm = "management." + options_.stack_region + "." + options_.stack_domain;
  // The host decides which api-version the account listing and listkeys ask for. The other routes
  // want one version, or none, on either host.
  const bool on_stack = req.host == stack_arm;
  const auto bad_version = [&](const std::string& want) {
    return Response{400, ArmErr("InvalidApiVersionParameter",
                                "The api-version '" + api + "' is invalid; want " + want),
                    {}, false};
  };
  std::smatch m;
  // Account listing of the subscription or of one resource group.
  static const std::regex list_re(
      "(?:/resourcegroups/([^/]+))?/providers/microsoft\\.storage/storageaccounts");
  if (std::regex_match(rest, m, list_re) && req.method == "GET") {
    const std::string want = on_stack ? "2017-10-01" : "2018-07-01";
    if (api != want) return bad_version(want);
    // The group is optional in the pattern; when it did not take part, the string is empty and
    // accounts of every group are listed.
    const std::string rg = m[1].str();
    // The skip token is simply the index of the first account of the page. With five accounts and
    // a page size of 2 the links carry 2 and then 4, and the third page has no link.
    const int skip = req.query.count("$skiptoken") ? std::stoi(req.query.at("$skiptoken")) : 0;
    std::lock_guard<std::mutex> l(mu_);
    // These pointers lead into storage_accounts_, so the lock has to last until the page has been
    // written.
    std::vector<const StoredAccount*> all;
    for (const auto& [name, a] : storage_accounts_) {
      if (rg.empty() || a.resource_group == rg) all.push_back(&a);
    }
    std::string value;
    const int end = std::min<int>(all.size(), skip + storage_page_size_);
    for (int i = skip; i < end; ++i) {
      const StoredAccount& a = *all[i];
      value += std::string(value.empty() ? "" : ",") + "{\"id\":\"/subscriptions/" +
               options_.subscription_id + "/resourceGroups/" + a.resource_group +
               "/providers/Microsoft.Storage/storageAccounts/" + a.name + "\",\"name\":\"" +
               a.name + "\",\"location\":\"westus\",\"type\":\"Microsoft.Storage/storageAccounts\"" +
               (a.kind.empty() ? "" : ",\"kind\":\"" + a.kind + "\"") + "}";
    }
    std::string next;
    if (end < static_cast<int>(all.size())) {
      // The link repeats the path from req.target, so the client gets its own spelling back.
      const std::string base = req.target.substr(0, req.target.find('?'));
      next = ",\"nextLink\":\"https://" + req.host + base + "?api-version=" + api +
             "&$skiptoken=" + std::to_string(end) + "\"";
    }
    return Response{200, "{\"value\":[" + value + "]" + next + "}", {}, false};
  }
  static const std::regex account_re(
      "/resourcegroups/([^/]+)/providers/microsoft\\.storage/storageaccounts/([^/]+)(/.*)?");
  if (!std::regex_match(rest, m, account_re)) {
    return Response{404, ArmErr("ResourceNotFound", "No storage route for " + req.path), {},
                    false};
  }
  const std::string rg = m[1].str();
  // Names of storage accounts are lower case in Azure.
  const std::string name = m[2].str();
  // Empty for the account itself, otherwise the rest with its leading slash, such as "/listkeys".
  const std::string action = m[3].str();
  // A unique_lock, because the PUT below gives it up before it mints the status URL.
  std::unique_lock<std::mutex> l(mu_);
  auto it = storage_accounts_.find(name);
  // An account in another group counts as not found here, yet its name is still taken, which the
  // PUT below answers with 409.
  const bool found = it != storage_accounts_.end() && it->second.resource_group == rg;
  const auto not_found = [&] {
    return Response{404, ArmErr("ResourceNotFound",
                                "The Resource 'Microsoft.Storage/storageAccounts/" + name +
                                    "' under resource group '" + rg + "' was not found."),
                    {}, false};
  };
  const auto account_json = [&](const StoredAccount& a) {
    return "{\"id\":\"/subscriptions/" + options_.subscription_id + "/resourceGroups/" + rg +
           "/providers/Microsoft.Storage/storageAccounts/" + a.name + "\",\"name\":\"" + a.name +
           "\",\"location\":\"westus\",\"kind\":\"" + a.kind +
           "\",\"type\":\"Microsoft.Storage/storageAccounts\",\"properties\":{"
           "\"provisioningState\":\"" + a.provisioning_state + "\"}}";
  };
  if (action.empty()) {
    if (api != "2018-02-01") return bad_version("2018-02-01");
    if (req.method == "GET") {
      if (!found) return not_found();
      return Response{200, account_json(it->second), {}, false};
    }
    if (req.method == "PUT") {
      storage_bodies_["put_account"] = req.body;
      if (it != storage_accounts_.end() && !found) {
        return Response{409, ArmErr("StorageAccountAlreadyTaken",
                                    "The storage account named " + name + " is already taken."),
                        {}, false};
      }
      // A PUT on an existing account of the same group updates the kind and keeps its containers
      // and keys. The account can be read from this point on, even while the client is still
      // polling the status URL.
      StoredAccount& a = storage_accounts_[name];
      a.resource_group = rg;
      a.name = name;
      a.kind = JsonMember(req.body, "kind");
      a.provisioning_state = "Succeeded";
      if (a.keys.empty()) {
        a.keys = {NewKey(), NewKey()};
        for (const auto& k : a.keys) storage_secrets_.push_back(k);
      }
      // The poll count and the answer are copied while the lock is held; after the unlock neither
      // `a` nor other shared state may be touched here.
      const int polls = account_create_polls_;
      const std::string body = account_json(a);
      l.unlock();
      const std::string location = MintStatusUrl(polls, 200, body, req.host);
      return Response{202, "", {{"Location", location}}, false};
    }
  }
  // All further actions need an existing account of this group, so `it` is valid from here on.
  if (!found) return not_found();
  StoredAccount& a = it->second;
  if (action == "/listkeys" && req.method == "POST") {
    const std::string want = on_stack ? "2017-10-01" : "2018-07-01";
    if (api != want) return bad_version(want);
    if (!a.list_keys_body.empty()) return Response{200, a.list_keys_body, {}, false};
    std::string keys;
    for (size_t i = 0; i < a.keys.size(); ++i) {
      std::string key = a.keys[i];
      if (stale_list_keys_) {
        key = NewKey();
        storage_secrets_.push_back(key);
      }
      keys += std::string(i ? "," : "") + "{\"keyName\":\"key" + std::to_string(i + 1) +
              "\",\"value\":\"" + key + "\",\"permissions\":\"FULL\"}";
    }
    return Response{200, "{\"keys\":[" + keys + "]}", {}, false};
  }
  if (action == "/listaccountsas" && req.method == "POST") {
    if (api != "2016-12-01") return bad_version("2016-12-01");
    storage_bodies_["listaccountsas"] = req.body;
    const std::string start = JsonMember(req.body, "signedStart");
    const std::string expiry = JsonMember(req.body, "signedExpiry");
    const std::string perm = JsonMember(req.body, "signedPermission");
    // Only key1 is accepted as the signing key because AccountSasToken signs with the first key of
    // the account.
    if (start.empty() || expiry.empty() || perm.empty() ||
        JsonMember(req.body, "keyToSign") != "key1") {
      return Response{400, ArmErr("InvalidValuesForRequestParameters", "Bad SAS request."), {},
                      false};
    }
    const std::string token = AccountSasToken(a, start, expiry, perm);
    return Response{200, "{\"accountSasToken\":\"" + token + "\"}", {}, false};
  }
  if (action == "/listservicesas" && req.method == "POST") {
    storage_bodies_["listservicesas"] = req.body;
    // The resource is signed exactly as sent. Later checks expect
    // "/blob/<account>/<container>/<blob>", or the same without the blob for a container SAS, so a
    // different spelling yields a token that does not match.
    const std::string resource = JsonMember(req.body, "canonicalizedResource");
    const std::string expiry = JsonMember(req.body, "signedExpiry");
    const std::string perm = JsonMember(req.body, "signedPermission");
    const std::string sr = JsonMember(req.body, "signedResource");
    const std::string spr = JsonMember(req.body, "signedProtocol");
    // The protocol may be missing, but a token made without it is refused as a copy source, where
    // SasRefusal insists on https.
    if (resource.empty() || expiry.empty() || perm.empty() || sr.empty()) {
      return Response{400, ArmErr("InvalidValuesForRequestParameters", "Bad SAS request."), {},
                      false};
    }
    std::string sig;
    const std::string token =
        ServiceSas(a.keys.empty() ? "" : a.keys[0], resource, expiry, perm, sr, spr,
                   JsonMember(req.body, "signedIp"), &sig);
    storage_secrets_.push_back(token);
    storage_secrets_.push_back(sig);
    return Response{200, "{\"serviceSasToken\":\"" + token + "\"}", {}, false};
  }
  static const std::regex container_re("/blobservices/default/containers/([^/]+)");
  if (std::regex_match(action, m, container_re) && req.method == "PUT") {
    if (api != "2018-07-01") return bad_version("2018-07-01");
    const std::string container = m[1].str();
    // Looked up before operator[] creates the entry; afterwards the count would always be 1.
    // Repeating the request answers 200 and leaves the blobs of the container alone.
    const bool existed = a.containers.count(container) > 0;
    a.containers[container];
    return Response{existed ? 200 : 201,
                    "{\"id\":\"/subscriptions/" + options_.subscription_id + "/resourceGroups/" +
                        rg + "/providers/Microsoft.Storage/storageAccounts/" + name +
                        "/blobServices/default/containers/" + container + "\",\"name\":\"" +
                        container + "\",\"type\":\"Microsoft.Storage/storageAccounts/"
                        "blobServices/containers\"}",
                    {}, false};
  }
  return Response{404, ArmErr("ResourceNotFound", "No storage route for " + req.path), {}, false};
}

AzureStandIn::Response AzureStandIn::RouteBlobService(const Request& req,
                                                      const std::string& account_name) {
  const std::string xml = "application/xml";
  // Held until the method returns, so references into the account map stay usable throughout and
  // requests to the blob service run one after another.
  std::unique_lock<std::mutex> l(mu_);
  last_blob_headers_ = req.headers;
  auto it = storage_accounts_.find(account_name);
  if (it == storage_accounts_.end()) {
    return Response{400, BlobErr("InvalidUri", "No such account " + account_name),
                    {{"Content-Type", xml}}, false};
  }
  StoredAccount& account = it->second;
  // A request carries a SAS or a Shared Key signature of this account,
  // which must be the account key's HMAC of the request's canonical form.
  const std::string auth = req.headers.count("authorization") ? req.headers.at("authorization") : "";
  // The account name belongs to the scheme prefix, so a header signed for another account fails
  // before any HMAC is computed.
  const std::string scheme = "SharedKey " + account_name + ":";
  const auto not_authenticated = [&] {
    return Response{403,
                    BlobErr("AuthenticationFailed",
                            "Server failed to authenticate the request. Make sure the value of "
                            "Authorization header is formed correctly including the signature."),
                    {{"Content-Type", xml}}, false};
  };
  // A signature in the query takes precedence; the Authorization header is then not looked at.
  if (req.query.count("sig") > 0) {
    const std::string decoded = marvend::UriDecode(req.target.substr(0, req.target.find('?')));
    // Drops the leading slash; the min keeps substr within an empty path. The first remaining
    // slash ends the container: "/c/dir/b" is container "c" and blob "dir/b".
    const std::string in_account = decoded.substr(std::min<size_t>(1, decoded.size()));
    const size_t cut = in_account.find('/');
    const size_t q = req.target.find('?');
    // The query is handed over undecoded because SasRefusal decodes each value itself. The final
    // false marks it as the request's own SAS, which also admits container tokens.
    const std::string why =
        SasRefusal(account_name, account.keys, in_account.substr(0, cut),
                   cut == std::string::npos ? "" : in_account.substr(cut + 1),
                   q == std::string::npos ? "" : req.target.substr(q + 1), false);
    if (!why.empty()) {
      // The exact reason goes to the log only; the client gets the general 403.
      LOG(WARNING) << "SAS of a request to " << account_name << " refused: " << why;
      return not_authenticated();
    }
  } else {
    if (auth.compare(0, scheme.size(), scheme) != 0) {
      return Response{403, BlobErr("AuthenticationFailed", "No signature."),
                      {{"Content-Type", xml}}, false};
    }
    const std::string to_sign =
        SharedKeyStringToSign(req.method, req.headers, req.target, account_name);
    const std::string given = auth.substr(scheme.size());
    bool valid = false;
    for (const auto& key : account.keys) {
      // Any key of the account will do, so a client can go on with the second key.
      valid = valid || Base64(HmacSha256(Unbase64(key), to_sign)) == given;
    }
    if (!valid) {
      std::string shown = to_sign;
      // Puts the newlines on one log line as a visible "\n". Each replacement is two characters
      // long, so the search goes on two further.
      for (size_t at = shown.find('\n'); at != std::string::npos; at = shown.find('\n', at + 2)) {
        shown.replace(at, 1, "\\n");
      }
      LOG(WARNING) << "Shared Key signature of " << account_name
                   << " does not match; string to sign: " << MaskSecretsLocked(shown);
      return not_authenticated();
    }
  }
  const std::string raw_path = marvend::UriDecode(req.target.substr(0, req.target.find('?')));
  std::string path = raw_path.substr(1);
  const size_t slash = path.find('/');
  const std::string container = path.substr(0, slash);
  const std::string blob = slash == std::string::npos ? "" : path.substr(slash + 1);
  const auto q = [&](const char* name) {
    auto i = req.query.find(name);
    return i == req.query.end() ? std::string() : i->second;
  };
  const auto header = [&](const char* name) {
    auto i = req.headers.find(name);
    return i == req.headers.end() ? std::string() : i->second;
  };
  // Listings: containers of the account, or blobs of a container.
  const auto listing = [&](const std::vector<std::string>& names, const char* outer,
                           const char* inner, const std::string& container_attr) {
    // `names` must be sorted, since the marker is found by binary search. With names a, b, c and a
    // page size of 2, the first page ends with the marker "/acct/c&=", and the next request starts
    // at index 2.
    const std::string marker = q("marker");
    size_t start = 0;
    if (!marker.empty()) {
      const std::string prefix = "/" + account_name + "/";
      // The length test comes before the comparison of the ending, and it also keeps the length
      // given to substr below from wrapping around.
      if (marker.compare(0, prefix.size(), prefix) != 0 || marker.size() < prefix.size() + 2 ||
          marker.substr(marker.size() - 2) != "&=") {
        return Response{400, BlobErr("OutOfRangeInput", "Bad marker " + marker),
                        {{"Content-Type", xml}}, false};
      }
      const std::string from = marker.substr(prefix.size(), marker.size() - prefix.size() - 2);
      // If the entry named by the marker has been deleted meanwhile, lower_bound lands on the one
      // after it and the listing goes on from there.
      start = std::lower_bound(names.begin(), names.end(), from) - names.begin();
    }
    std::string body = "<?xml version=\"1.0\" encoding=\"utf-8\"?><EnumerationResults "
                       "ServiceEndpoint=\"https://" + req.host + "/\"" + container_attr + ">";
    if (!marker.empty()) body += "<Marker>" + XmlEscape(marker) + "</Marker>";
    body += std::string("<") + outer + ">";
    // When an empty page is due, `end` stays at `start`, so the page has no entries but its
    // NextMarker points at the first name. A client that stops at an empty page is caught this
    // way.
    size_t end = start;
    if (empty_list_pages_ > 0 && marker.empty()) {
      --empty_list_pages_;
    } else {
      end = std::min(names.size(), start + storage_page_size_);
      for (size_t i = start; i < end; ++i) {
        body += std::string("<") + inner + "><Name>" + XmlEscape(names[i]) + "</Name></" + inner + ">";
      }
    }
    body += std::string("</") + outer + ">";
    // Markers of the real service are opaque and hold "/" and "=": ours hold
    // "&" too, so that one sent unescaped is noticed.
    if (end < names.size()) {
      body += "<NextMarker>" + XmlEscape("/" + account_name + "/" + names[end] + "&=") +
              "</NextMarker>";
    } else {
      body += "<NextMarker />";
    }
    body += "</EnumerationResults>";
    return Response{200, body, {{"Content-Type", xml}}, false};
  };
  // Without a container in the path, only the listing of containers is served.
  if (container.empty()) {
    if (req.method == "GET" && q("comp") == "list") {
      std::vector<std::string> names;
      for (const auto& [name, blobs] : account.containers) names.push_back(name);
      return listing(names, "Containers", "Container", "");
    }
    return Response{400, BlobErr("InvalidQueryParameterValue", "Unknown account request."),
                    {{"Content-Type", xml}}, false};
  }
  auto cit = account.containers.find(container);
  if (blob.empty() && q("restype") == "container") {
    if (req.method == "PUT") {
      if (cit != account.containers.end()) {
        return Response{409, BlobErr("ContainerAlreadyExists", "The specified container already exists."),
                        {{"Content-Type", xml}}, false};
      }
      account.containers[container];
      return Response{201, "", {}, false};
    }
    if (cit == account.containers.end()) {
      return Response{404, BlobErr("ContainerNotFound", "The specified container does not exist."),
                      {{"Content-Type", xml}}, false};
    }
    if (req.method == "GET" && q("comp") == "list") {
      std::vector<std::string> names;
      for (const auto& [name, b] : cit->second) names.push_back(name);
      return listing(names, "Blobs", "Blob", " ContainerName=\"" + container + "\"");
    }
  }
  if (cit == account.containers.end()) {
    return Response{404, BlobErr("ContainerNotFound", "The specified container does not exist."),
                    {{"Content-Type", xml}}, false};
  }
  auto& blobs = cit->second;
  // May be end(): the Copy Blob and Put Blob branches below create the blob, and the check after
  // them turns away all other requests for an absent one.
  auto bit = blobs.find(blob);
  const auto blob_not_found = [&] {
    return Response{404, BlobErr("BlobNotFound", "The specified blob does not exist."),
                    {{"Content-Type", xml}}, false};
  };
  // Headers shared by the answers about a blob. The ETag follows the write counter: a count of 3
  // gives "0x1003". Copy headers appear only while the blob has copy states, and the front one is
  // the current state.
  const auto props = [&](const StoredBlob& b) {
    std::vector<std::pair<std::string, std::string>> h = {
        {"ETag", "\"0x" + std::to_string(1000 + b.etag) + "\""},
        {"x-ms-blob-type", b.page_blob ? "PageBlob" : "BlockBlob"}};
    if (!b.copy_states.empty()) {
      h.emplace_back("x-ms-copy-status", b.copy_states.front());
      if (!b.copy_description.empty()) {
        h.emplace_back("x-ms-copy-status-description", b.copy_description);
      }
    }
    return h;
  };
  const std::string copy_source = header("x-ms-copy-source");
  // An empty `comp` sets Copy Blob apart from a page write, which can carry a copy source as well.
  if (req.method == "PUT" && q("comp").empty() && !copy_source.empty()) {
    // Copy Blob: the source must be a blob this service holds.
    std::smatch m;
    static const std::regex src_re("https://([^./]+)\\.blob\\.[^/]+/([^/?]+)/([^?]+)(\\?.*)?");
    // Decoded for matching the account, container and blob names only; the SAS below is cut from
    // the original header, since decoding it twice could damage its values.
    const std::string decoded = marvend::UriDecode(copy_source);
    StoredBlob* src = nullptr;
    if (std::regex_match(decoded, m, src_re)) {
      auto sa = storage_accounts_.find(m[1].str());
      if (sa != storage_accounts_.end()) {
        auto sc = sa->second.containers.find(m[2].str());
        if (sc != sa->second.containers.end()) {
          auto sb = sc->second.find(m[3].str());
          // Another account's blob is readable only with a SAS that
          // grants reading this very blob.
          if (sb != sc->second.end() && sa->first != account_name) {
            const size_t qm = copy_source.find('?');
            const std::string why =
                SasRefusal(sa->first, sa->second.keys, m[2].str(), m[3].str(),
                           qm == std::string::npos ? "" : copy_source.substr(qm + 1));
            if (!why.empty()) {
              refused_copy_sources_.push_back(why);
              return Response{403, BlobErr("CannotVerifyCopySource",
                                           "The source SAS does not allow this read: " + why),
                              {{"Content-Type", xml}}, false};
            }
          }
          if (sb != sc->second.end()) src = &sb->second;
        }
      }
    }
    if (src == nullptr) {
      return Response{404, BlobErr("CannotVerifyCopySource", "The specified blob does not exist."),
                      {{"Content-Type", xml}}, false};
    }
    StoredBlob& dest = blobs[blob];
    dest.page_blob = src->page_blob;
    dest.copy_source = copy_source;
    // There is always at least one state, which the front() calls here and in `props` rely on.
    dest.copy_states = scripted_copy_states_.empty() ? std::deque<std::string>{"success"}
                                                     : scripted_copy_states_;
    dest.copy_description = scripted_copy_description_;
    scripted_copy_states_.clear();
    scripted_copy_description_.clear();
    // The source is read now, so later changes to it do not reach the copy. Until the state is
    // "success" the destination keeps its earlier data.
    dest.pending_data = src->data;
    ++dest.etag;
    if (dest.copy_states.front() == "success") dest.data = dest.pending_data;
    auto h = props(dest);
    h.emplace_back("x-ms-copy-id", "copy-" + std::to_string(dest.etag));
    return Response{202, "", h, false};
  }
  if (req.method == "PUT" && q("comp").empty()) {
    const std::string type = header("x-ms-blob-type");
    // "If-None-Match: *" asks for creation only; without it an existing blob is overwritten.
    if (bit != blobs.end() && header("if-none-match") == "*") {
      return Response{409, BlobErr("BlobAlreadyExists", "The specified blob already exists."),
                      {{"Content-Type", xml}}, false};
    }
    StoredBlob& b = blobs[blob];
    // An ordinary write ends the copy history, so later answers carry no copy headers.
    b.copy_states.clear();
    if (type == "PageBlob") {
      // A page blob is created by its declared length, filled with zeros; a missing header counts
      // as 0 and the request body is not stored. The length has to be a whole number of 512-byte
      // pages.
      const int64_t size = std::stoll(header("x-ms-blob-content-length").empty()
                                          ? "0" : header("x-ms-blob-content-length"));
      if (size < 0 || size % 512 != 0) {
        return Response{400, BlobErr("InvalidHeaderValue", "Bad page blob length."),
                        {{"Content-Type", xml}}, false};
      }
      b.page_blob = true;
      b.data.assign(size, '\0');
    } else {
      b.page_blob = false;
      b.data = req.body;
    }
    ++b.etag;
    return Response{201, "", props(b), false};
  }
  if (bit == blobs.end()) return blob_not_found();
  StoredBlob& b = bit->second;
  if (req.method == "PUT" && q("comp") == "page") {
    // x-ms-range wins over the standard Range header when both are sent, here and in GET.
    std::string range = header("x-ms-range");
    if (range.empty()) range = header("range");
    int64_t first = 0, last = 0;
    // The range must cover whole pages within the blob: "bytes=512-1023" is one page, while
    // "bytes=0-512" fails because 513 is no multiple of 512. Page writes therefore never change
    // the size of the blob.
    if (!b.page_blob || !ParseRange(range, &first, &last) || first % 512 != 0 ||
        (last + 1) % 512 != 0 || last >= static_cast<int64_t>(b.data.size())) {
      return Response{416, BlobErr("InvalidPageRange", "The page range specified is invalid."),
                      {{"Content-Type", xml}}, false};
    }
    const int64_t length = last - first + 1;
    const std::string write = header("x-ms-page-write");
    if (write == "clear") {
      // A clear ignores any request body. `last` is inclusive, hence the + 1 for the end iterator.
      std::fill(b.data.begin() + first, b.data.begin() + last + 1, '\0');
    } else if (!copy_source.empty()) {
      int64_t sfirst = 0, slast = 0;
      std::smatch m;
      static const std::regex src_re("https://([^./]+)\\.blob\\.[^/]+/([^/?]+)/([^?]+)(\\?.*)?");
      // The source range must be as long as the target range, though it need not start on a page
      // boundary.
      if (!ParseRange(header("x-ms-source-range"), &sfirst, &slast) ||
          slast - sfirst + 1 != length || !std::regex_match(copy_source, m, src_re)) {
        return Response{400, BlobErr("InvalidHeaderValue", "Bad source range."),
                        {{"Content-Type", xml}}, false};
      }
      auto sa = storage_accounts_.find(m[1].str());
      const StoredBlob* src = nullptr;
      // Each count comes before the matching operator[], which would otherwise create empty
      // containers and blobs while looking.
      if (sa != storage_accounts_.end() && sa->second.containers.count(m[2].str()) &&
          sa->second.containers[m[2].str()].count(m[3].str())) {
        src = &sa->second.containers[m[2].str()][m[3].str()];
      }
      if (src == nullptr || slast >= static_cast<int64_t>(src->data.size())) {
        return Response{404, BlobErr("CannotVerifyCopySource", "The source does not exist."),
                        {{"Content-Type", xml}}, false};
      }
      std::copy(src->data.begin() + sfirst, src->data.begin() + slast + 1, b.data.begin() + first);
    } else {
      if (static_cast<int64_t>(req.body.size()) != length) {
        return Response{400, BlobErr("InvalidHeaderValue", "Body and range differ."),
                        {{"Content-Type", xml}}, false};
      }
      std::copy(req.body.begin(), req.body.end(), b.data.begin() + first);
    }
    ++b.etag;
    return Response{201, "", props(b), false};
  }
  if (req.method == "HEAD") {
    // Each HEAD moves a copy one state on and the last state stays. With {"pending", "pending",
    // "success"} the PUT and the first HEAD answer "pending" and the second HEAD "success", which
    // is when the data appears. GET does not move the states, so a client has to poll with HEAD.
    if (b.copy_states.size() > 1) {
      b.copy_states.pop_front();
      if (b.copy_states.front() == "success") b.data = b.pending_data;
    }
    return Response{200, "", props(b), false};
  }
  if (req.method == "GET") {
    // For an empty blob `last` is -1, so the length below comes to 0 and the answer is an empty
    // body with 200.
    int64_t first = 0, last = static_cast<int64_t>(b.data.size()) - 1;
    std::string range = header("x-ms-range");
    if (range.empty()) range = header("range");
    if (!range.empty()) {
      if (!ParseRange(range, &first, &last) || first >= static_cast<int64_t>(b.data.size())) {
        return Response{416, BlobErr("InvalidRange", "The range specified is invalid."),
                        {{"Content-Type", xml}}, false};
      }
      // A range that runs past the end is cut rather than refused: "bytes=512-2047" of a 1000-byte
      // blob gives bytes 512 to 999, 488 in all, with 206. Only a start beyond the data is an
      // error, so any range on an empty blob gets 416.
      last = std::min<int64_t>(last, b.data.size() - 1);
    }
    auto h = props(b);
    h.emplace_back("Content-Type", "application/octet-stream");
    return Response{range.empty() ? 200 : 206, b.data.substr(first, last - first + 1), h, false};
  }
  if (req.method == "DELETE") {
    // `b` and `bit` are invalid after this, so nothing of the blob may go into the answer.
    blobs.erase(bit);
    return Response{202, "", {}, false};
  }
  // Reached by other verbs and by a PUT whose `comp` is neither empty nor "page".
  return Response{400, BlobErr("UnsupportedHttpVerb", "Not served here."),
                  {{"Content-Type", xml}}, false};
}

}  // namespace velantra::kavix::cloud::azure::testing

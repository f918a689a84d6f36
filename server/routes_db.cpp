// The JSON database: read, replace and remove a node, and the ordered last-N query of a list,
// under the access rules.
#include <map>
#include <nlohmann/json.hpp>

#include "server/api.h"
#include "server/rules.h"
#include "server/store.h"

namespace server {
namespace {

using nlohmann::json;

// Sends the 403 itself when the path does not parse, so callers just return on an empty result.
std::optional<NodePath> nodePath(const std::string& rest, http::Response& res) {
  auto p = parseDbPath(rest);
  if (!p) sendError(res, 403, "permission_denied", "this path is not part of the database");
  return p;
}

// The query as sent, each key once: a repeated key is refused rather than one of its values
// silently chosen, and a value keeps every '=' it carries.
bool parseQuery(std::string_view query, std::map<std::string, std::string>& out) {
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    if (pair.empty()) continue;
    // Splits at the first '=' only: "a=b=c" gives key "a" and value "b=c", and a pair without '='
    // gets an empty value.
    auto eq = pair.find('=');
    std::string k = http::decodeUrl(pair.substr(0, eq), true);
    std::string v = eq == std::string_view::npos ? "" : http::decodeUrl(pair.substr(eq + 1), true);
    // Keys are compared after decoding, so "limi%74ToLast" counts as a repeat of "limitToLast".
    if (!out.emplace(std::move(k), std::move(v)).second) return false;
  }
  return true;
}

// Clients may send the field name as a JSON string, quotes included. The length test keeps a lone
// quote from matching as both front and back.
std::string unquote(std::string s) {
  if (s.size() >= 2 && s.front() == '"' && s.back() == '"') s = s.substr(1, s.size() - 2);
  return s;
}

bool isList(NodeKind k) {
  return k == NodeKind::UserList || k == NodeKind::AllTimeList || k == NodeKind::TodayList;
}

// The write rule shared by dbPut and dbDelete: the node must be a single record whose key is the
// caller's uid. On false the 403 is already in res, so the caller must not answer again.
bool ownRecord(const NodePath& p, const std::string& uid, http::Response& res) {
  bool record = p.kind == NodeKind::UserRecord || p.kind == NodeKind::AllTimeRecord ||
                p.kind == NodeKind::TodayRecord;
  if (!record) {
    sendError(res, 403, "permission_denied",
              p.kind == NodeKind::Configs ? "configs is read-only" : "lists cannot be written whole");
    return false;
  }
  if (p.key != uid) {
    sendError(res, 403, "permission_denied", "a player writes only its own records");
    return false;
  }
  return true;
}

}  // namespace

void dbGet(Api& api, const http::Request& req, http::Response& res, const std::string& rest) {
  std::string uid;
  if (!api.requireUser(req, res, uid)) return;
  auto p = nodePath(rest, res);
  if (!p) return;
  std::map<std::string, std::string> query;
  if (!parseQuery(req.query, query)) return sendError(res, 400, "bad_query", "a query parameter is repeated");
  const bool ordered = query.count("orderBy") > 0, limited = query.count("limitToLast") > 0;
  if (!isList(p->kind)) {
    if (ordered || limited) return sendError(res, 400, "bad_query", "only lists can be ordered");
    // A missing node is answered with the JSON text null, not with an error.
    auto v = api.store.get(p->parent, p->key);
    return sendJson(res, v ? std::move(*v) : "null");
  }
  if (!ordered || !limited)
    return sendError(res, 400, "bad_query", "lists are read with orderBy=FIELD&limitToLast=N");
  auto field = orderFieldFromName(unquote(query["orderBy"]));
  if (!field || !orderableBy(p->kind, *field))
    return sendError(res, 400, "bad_query", "this list cannot be ordered by that field");
  const std::string& limitText = query["limitToLast"];
  int limit = 0;
  // The order of tests matters: at most four characters, all digits, are proven before stoi runs,
  // so it can neither throw nor overflow. "0" then fails the lower bound.
  if (limitText.empty() || limitText.size() > 4 || limitText.find_first_not_of("0123456789") != std::string::npos ||
      (limit = std::stoi(limitText)) < 1 || limit > schema::kMaxQueryLimit)
    return sendError(res, 400, "bad_query", "limitToLast must be 1..1000");
  // Built from the parsed values, not the query text, so "50" and "0050" share one kept answer.
  // Everything the lambda's result depends on besides the store's content must be in this key.
  const std::string key = p->parent + '\n' + std::to_string(static_cast<int>(*field)) + '\n' + std::to_string(limit);
  auto answer = api.lists->get(api.store, key, [&] { return api.store.lastByFieldJson(p->parent, *field, limit); });
  sendKeptJson(req, res, *answer);
}

void dbPut(Api& api, const http::Request& req, http::Response& res, const std::string& rest) {
  std::string uid;
  if (!api.requireUser(req, res, uid)) return;
  auto p = nodePath(rest, res);
  if (!p || !ownRecord(*p, uid, res)) return;
  auto body = json::parse(req.body, nullptr, false);
  if (body.is_discarded()) return sendError(res, 400, "bad_json", "the body is not JSON");
  OrderValues order;
  // Fills order from the same body that is stored, so the values lists are sorted by agree with
  // the record's text.
  if (auto why = validateRecord(*p, body, api.bannedWords(), order))
    return sendError(res, 400, "invalid_record", *why);
  // Stores the parsed value written out again, not the raw bytes, so a field repeated in the
  // request is stored once, as it was checked.
  std::string text = body.dump();
  // A false result here means the account is gone even though its ID token was still accepted
  // above.
  if (!api.store.putOwn(uid, p->parent, p->key, text, order, api.nowMs()))
    return sendError(res, 401, "invalid_token", "this account no longer exists; sign in again");
  sendJson(res, std::move(text));
}

void dbDelete(Api& api, const http::Request& req, http::Response& res, const std::string& rest) {
  std::string uid;
  if (!api.requireUser(req, res, uid)) return;
  auto p = nodePath(rest, res);
  if (!p || !ownRecord(*p, uid, res)) return;
  // The answer is null whether or not a record was there, so repeating a delete gives the same
  // reply.
  api.store.remove(p->parent, p->key);
  sendJson(res, "null");
}

}  // namespace server

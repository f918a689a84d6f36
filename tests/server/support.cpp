/*
 * Gives server tests a real server to talk to, over HTTP or a raw socket. A StoreTarget turns a
 * store name into a URL, and a Harness hands that URL to the embedded server it starts on a
 * temporary directory and a clock the test can set. Requests then go through one HTTP client and
 * come back as a Reply. A StoreTarget has to outlive the Harness using it, because its destructor
 * drops the schema the server works in.
 */
#include "support.h"

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <random>

#include "server/sql.h"

namespace servertest {

TempDir::TempDir() {
  char tmpl[] = "/tmp/zanmora-servertest.XXXXXX";
  path = ::mkdtemp(tmpl);
}
TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

// The caller owns the returned descriptor and must close it. The source port stays 0, so the
// kernel picks a free one.
int connectLoopback(int port, const std::string& from) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in src{};
  src.sin_family = AF_INET;
  ::inet_pton(AF_INET, from.c_str(), &src.sin_addr);
  ::bind(fd, reinterpret_cast<sockaddr*>(&src), sizeof src);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::string pgUrl() {
  const char* u = std::getenv("ZANMORA_TEST_PG_URL");
  return u ? u : "";
}

StoreTarget::StoreTarget(const std::string& kind) {
  if (kind == "sqlite") {
    url = "sqlite::memory:";
    return;
  }
  baseUrl = pgUrl();
  if (baseUrl.empty()) return;
  std::random_device rd;
  // The leading letter matters: an unquoted PostgreSQL identifier can't start with a digit.
  schema = "t" + std::to_string(rd()) + std::to_string(rd());
  auto admin = server::sql::openPostgres(baseUrl);
  admin->script("CREATE SCHEMA " + schema);
  // %3D is an encoded '='. A base ending in /db gets ?options=..., one ending in /db?a=1 gets
  // &options=..., and unqualified table names then resolve in the new schema.
  url = baseUrl + (baseUrl.find('?') == std::string::npos ? "?" : "&") +
        "options=-csearch_path%3D" + schema;
}

StoreTarget::~StoreTarget() {
  if (schema.empty()) return;
  try {
    server::sql::openPostgres(baseUrl)->script("DROP SCHEMA " + schema + " CASCADE");
  } catch (...) {
  }
}

Harness::Harness(const std::string& storeUrl, server::ServerOptions opt) {
  opt.dataDir = dir.path;
  opt.store = storeUrl;
  if (opt.ghostsWhenEmpty == 130) opt.ghostsWhenEmpty = 0;  // tests seed when they mean to
  opt.clockMs = [this] { return nowMs.load(); };
  opt.log = [](const std::string&) {};
  server = std::make_unique<server::EmbeddedServer>(opt);
  std::string err;
  if (!server->start(&err)) throw std::runtime_error("server did not start: " + err);
  client = std::make_unique<HttpClient>(server->baseUrl());
}

Harness::~Harness() {
  client.reset();
  server->stop();
}

// Without an HTTP answer the status stays 0. A body that isn't JSON leaves a discarded value in
// `body` and its text in `raw`.
Reply Harness::call(const std::string& method, const std::string& path, const std::string& token,
                    const std::string& body) {
  Headers h;
  if (!token.empty()) h.emplace_back("Authorization", "Bearer " + token);
  auto send = [&] {
    if (method == "PUT") return client->Put(path, h, body, "application/json");
    if (method == "POST") return client->Post(path, h, body, "application/json");
    if (method == "DELETE") return client->Delete(path, h);
    return client->Get(path, h);
  };
  auto r = send();
  Reply out;
  if (!r) return out;
  out.status = r->status;
  out.raw = r->body;
  out.body = json::parse(r->body, nullptr, false);
  return out;
}

Account Harness::signIn() {
  Reply r = call("POST", "/v1/auth/anonymous", "", "{}");
  EXPECT_EQ(r.status, 200) << r.raw;
  return {r.body.value("uid", ""), r.body.value("idToken", ""), r.body.value("refreshToken", "")};
}

}  // namespace servertest

// The HTTP core against the real server on loopback: connections that trickle, idle, flood or
// pipeline; header, body and range limits; compression; the browser site and CORS.
#include <arpa/inet.h>
#include <brotli/decode.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "support.h"

namespace servertest {
namespace {

using Clock = std::chrono::steady_clock;

// A raw loopback connection, optionally from another 127.x address so that many of them stay
// under the per-address limit.
struct Raw {
  // Owned: closed by the destructor, and -1 once moved from.
  int fd = -1;
  Raw(int port, const char* from = "127.0.0.1") : fd(connectLoopback(port, from)) {}
  ~Raw() {
    if (fd >= 0) ::close(fd);
  }
  Raw(const Raw&) = delete;
  // Lets a vector of these grow. Clearing the source's fd keeps its destructor from closing the
  // socket that has just been handed over.
  Raw(Raw&& o) noexcept : fd(o.fd) { o.fd = -1; }
  // send may take only part of the data, so it repeats from where it stopped. MSG_NOSIGNAL turns a
  // write to a closed peer into a false result; otherwise SIGPIPE would end the whole test
  // program.
  bool send(const std::string& s) {
    size_t at = 0;
    while (at < s.size()) {
      ssize_t n = ::send(fd, s.data() + at, s.size() - at, MSG_NOSIGNAL);
      if (n <= 0) return false;
      at += static_cast<size_t>(n);
    }
    return true;
  }
  // Everything until the server closes, or `limitMs` passes.
  std::string readUntilClosed(int limitMs = 10000) {
    std::string out;
    auto end = Clock::now() + std::chrono::milliseconds(limitMs);
    char buf[8192];
    while (Clock::now() < end) {
      pollfd p{fd, POLLIN, 0};
      int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count());
      // The time left can have run down to 0 or below since the loop's check, and poll with a
      // negative timeout would wait for ever, so at least 1 ms is passed.
      if (::poll(&p, 1, std::max(1, left)) <= 0) break;
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      // A reset counts as closed just like an orderly end. Running out of time does not: then
      // closedByPeer stays false and the bytes so far are returned.
      if (n <= 0) {
        closedByPeer = true;
        break;
      }
      out.append(buf, static_cast<size_t>(n));
    }
    return out;
  }
  // Whether the server closes within `limitMs`, whatever it sends first.
  bool closesWithin(int limitMs) {
    // closedByPeer stays set once it is true, so a later call still reports the close.
    readUntilClosed(limitMs);
    return closedByPeer;
  }
  bool closedByPeer = false;
};

std::string source(int i) { return "127.0." + std::to_string(1 + i / 250) + "." + std::to_string(2 + i % 250); }

// "HTTP/1.1 " is nine characters, so the three digits of the status start at 9. 0 means no answer,
// or one that does not begin with a status line.
int statusOf(const std::string& answer) {
  if (answer.rfind("HTTP/1.1 ", 0) != 0) return 0;
  return std::stoi(answer.substr(9, 3));
}

// Short deadlines, so a test can watch connections expire in well under a second: 400 ms idle, 600
// ms for a request to arrive.
server::ServerOptions quick() {
  server::ServerOptions o;
  o.rate.perSecond = 0;
  o.connection.idleTimeoutMs = 400;
  o.connection.requestTimeoutMs = 600;
  return o;
}

// A record for the daily board. updatedAt is fixed and falls on 20270115, the day in the paths the
// tests write to.
json todayRec(const std::string& nick, int wins, int kills) {
  return {{"nickname", nick}, {"wins", wins}, {"kills", kills}, {"updatedAt", "2027/01/15 10:00:00"}};
}

// Slow, idle and flooding connections all open at once: normal requests are still answered,
// and the deadline of a trickled request is not moved by its bytes.
TEST(ServerConnections, NormalRequestsPassWhileSlowIdleAndFloodingConnectionsAreOpen) {
  Harness h("sqlite::memory:", quick());
  const int port = h.server->port();
  Account a = h.signIn();
  std::vector<Raw> slow, idle, flood;
  for (int i = 0; i < 200; ++i) {
    // The blank line that ends the headers is never sent, so each of these stays a request in
    // progress until its 600 ms are up.
    slow.emplace_back(port, source(i).c_str());
    ASSERT_TRUE(slow.back().send("GET /app/date HTTP/1.1\r\nHost: x\r\n"));
  }
  // These send nothing at all and fall under the idle limit instead. The offsets 200 and 700 keep
  // the three groups on separate addresses.
  for (int i = 0; i < 500; ++i) idle.emplace_back(port, source(200 + i).c_str());
  for (int i = 0; i < 8; ++i) {
    flood.emplace_back(port, source(700 + i).c_str());
    std::string junk;
    // 2000 lines make about 37 kB of headers with no end. The result of the send is ignored,
    // because the server may refuse and close before it has taken them all.
    for (int k = 0; k < 2000; ++k) junk += "X-Flood-" + std::to_string(k) + ": yes\r\n";
    flood.back().send("GET / HTTP/1.1\r\n" + junk);
  }
  // The harness's own client must get through at once, with all the others still connected.
  for (int i = 0; i < 40; ++i) {
    Reply r = h.call("GET", "/app/date", a.idToken);
    ASSERT_EQ(r.status, 200) << "request " << i << ": " << r.raw;
  }
  // A byte every 50 ms never extends the request's 600 ms: the server ends it.
  Raw trickle(port, "127.0.9.1");
  const auto start = Clock::now();
  bool closed = false;
  // Each turn sends a byte and then watches for 50 ms, so the close is due after about twelve
  // turns. If bytes did push the deadline back, the loop would run its 200 turns, about ten
  // seconds, and both checks below would fail.
  for (int i = 0; i < 200 && !closed; ++i) {
    closed = !trickle.send("X") || trickle.closesWithin(50);
  }
  EXPECT_TRUE(closed) << "a trickled request outlived its deadline";
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
  // The connections are checked one after another while all their deadlines run together, so the 3
  // seconds are slack for a slow machine and do not add up.
  for (auto& c : idle) EXPECT_TRUE(c.closesWithin(3000)) << "an idle connection stayed open";
  for (auto& c : slow) EXPECT_TRUE(c.closesWithin(3000)) << "a slow request stayed open";
  for (auto& c : flood) {
    std::string answer = c.readUntilClosed(3000);
    EXPECT_EQ(statusOf(answer), 431) << answer.substr(0, 200);
  }
  EXPECT_EQ(h.call("GET", "/app/date", a.idToken).status, 200);
}

TEST(ServerConnections, ConnectionsPerAddressAreCapped) {
  server::ServerOptions o = quick();
  o.connection.maxConnectionsPerAddress = 5;
  // Longer than in quick(), or the five held connections could expire by themselves and free the
  // places this test needs taken.
  o.connection.idleTimeoutMs = 10000;
  Harness h("sqlite::memory:", o);
  std::vector<Raw> mine;
  // They send nothing: an open connection takes a place without any request.
  for (int i = 0; i < 5; ++i) mine.emplace_back(h.server->port(), "127.0.0.7");
  // The sixth from that address is refused at once; others still get in.
  Raw extra(h.server->port(), "127.0.0.7");
  // Nothing was sent here either, so the 429 answers the connection itself.
  std::string answer = extra.readUntilClosed(3000);
  EXPECT_EQ(statusOf(answer), 429) << answer;
  EXPECT_NE(answer.find("too_many_connections"), std::string::npos);
  Raw other(h.server->port(), "127.0.0.8");
  // Connection: close makes the server end the connection after its answer, so readUntilClosed
  // returns then and does not sit out its limit.
  ASSERT_TRUE(other.send("POST /v1/auth/anonymous HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
  EXPECT_EQ(statusOf(other.readUntilClosed()), 200);
  // A freed place is given back.
  mine.pop_back();
  bool admitted = false;
  // The server notices the closed socket a little later than the client closes it, so an attempt
  // may still meet the full count. Refused attempts end quickly and are repeated up to 100 times.
  for (int i = 0; i < 100 && !admitted; ++i) {
    Raw again(h.server->port(), "127.0.0.7");
    again.send("POST /v1/auth/anonymous HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    admitted = statusOf(again.readUntilClosed()) == 200;
  }
  EXPECT_TRUE(admitted);
}

TEST(ServerConnections, PipelinedRequestsAreAnsweredInOrder) {
  Harness h("sqlite::memory:", quick());
  Account a = h.signIn();
  std::string batch;
  std::vector<int> expected;
  for (int i = 0; i < 50; ++i) {
    // Only the last request asks for a close. Asked for any earlier, it would end the connection
    // with requests of the batch unanswered.
    const bool last = i == 49;
    std::string close = last ? "Connection: close\r\n" : "";
    // The kinds take turns so that an answer out of place shows in the list of codes: 200 for the
    // date, 404 for the unknown path, 200 for the write. The unknown paths carry no token.
    switch (i % 3) {
      case 0:
        batch += "GET /app/date HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + a.idToken + "\r\n" + close + "\r\n";
        expected.push_back(200);
        break;
      case 1:
        batch += "GET /nothing/" + std::to_string(i) + " HTTP/1.1\r\nHost: x\r\n" + close + "\r\n";
        expected.push_back(404);
        break;
      default: {
        std::string body = todayRec("Taro", i, 1).dump();
        batch += "PUT /v1/db/today/20270115/" + a.uid + " HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " +
                 a.idToken + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + close + "\r\n" + body;
        expected.push_back(200);
      }
    }
  }
  Raw c(h.server->port());
  ASSERT_TRUE(c.send(batch));
  std::string all = c.readUntilClosed();
  std::vector<int> got;
  // Every status line in the joined answers is found by its text, which relies on no body
  // containing "HTTP/1.1 ". The three digits start nine characters on.
  for (size_t at = all.find("HTTP/1.1 "); at != std::string::npos; at = all.find("HTTP/1.1 ", at + 1))
    got.push_back(std::stoi(all.substr(at + 9, 3)));
  EXPECT_EQ(got, expected);
  // The last write of the batch is the one kept.
  EXPECT_EQ(h.call("GET", "/v1/db/today/20270115/" + a.uid, a.idToken).body["wins"], 47);
}

TEST(ServerConnections, OversizedRequestsAreRefusedClearly) {
  Harness h("sqlite::memory:", quick());
  Account a = h.signIn();
  const std::string auth = "Authorization: Bearer " + a.idToken + "\r\n";
  std::string manyHeaders, longHeader = "X-Long: " + std::string(20000, 'a') + "\r\n";
  // 150 tiny headers come to about 1.4 kB, so it is their number that is refused; longHeader is
  // the opposite, one header of 20000 characters.
  for (int i = 0; i < 150; ++i) manyHeaders += "X-" + std::to_string(i) + ": 1\r\n";
  // 431 stands for headers or a target too large, 413 for a body too large, 400 for what cannot be
  // parsed. The two cases with only a Content-Length send no body, so an answer shows the server
  // did not wait for one. The chunked case states no total in advance; its chunk size of 5000 is
  // hexadecimal, 20480 bytes, and has to be counted as it arrives.
  const std::pair<std::string, int> cases[] = {
      {"GET /app/date HTTP/1.1\r\nHost: x\r\n" + manyHeaders + "\r\n", 431},
      {"GET /app/date HTTP/1.1\r\nHost: x\r\n" + longHeader + "\r\n", 431},
      {"GET /" + std::string(20000, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n", 431},
      // Refused on its length alone, before any of the body is read.
      {"PUT /v1/db/allTime/" + a.uid + " HTTP/1.1\r\nHost: x\r\n" + auth + "Content-Length: 20000\r\n\r\n", 413},
      {"POST /v1/analytics HTTP/1.1\r\nHost: x\r\n" + auth + "Content-Length: 70000\r\nExpect: 100-continue\r\n\r\n", 413},
      {"POST /v1/auth/token HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n5000\r\n" +
           std::string(0x5000, 'a') + "\r\n0\r\n\r\n", 413},
      {"GARBAGE\r\n\r\n", 400},
      {"GET /app/date HTTP/1.1\r\nHost: x\r\nContent-Length: -5\r\n\r\n", 400},
  };
  for (const auto& [request, status] : cases) {
    Raw c(h.server->port());
    // The result is ignored: the server may answer and close while the rest is still being sent,
    // and the answer is what counts.
    c.send(request);
    std::string answer = c.readUntilClosed();
    EXPECT_EQ(statusOf(answer), status) << request.substr(0, 80);
    EXPECT_NE(answer.find("\"error\""), std::string::npos) << answer.substr(0, 200);
    // The connection must not be kept: what is left of a refused request could be taken for the
    // start of the next.
    EXPECT_TRUE(c.closedByPeer);
  }
  // A body announced with 100-continue is asked for and taken.
  Raw c(h.server->port());
  std::string body = todayRec("Taro", 3, 1).dump();
  ASSERT_TRUE(c.send("PUT /v1/db/today/20270115/" + a.uid + " HTTP/1.1\r\nHost: x\r\n" + auth +
                     "Expect: 100-continue\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) +
                     "\r\n\r\n"));
  // A single recv, because readUntilClosed would wait for a close that comes only after the body
  // has been sent. Comparing the whole text also shows that no final answer came along with it.
  char buf[64];
  ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), "HTTP/1.1 100 Continue\r\n\r\n");
  ASSERT_TRUE(c.send(body));
  EXPECT_EQ(statusOf(c.readUntilClosed()), 200);
}

TEST(ServerHouseAds, OneByteRangeAtMost) {
  TempDir ads;
  std::string data;
  // The letters repeat every 26 bytes, so a slice that starts a byte off differs from the one
  // expected.
  for (int i = 0; i < 300000; ++i) data += static_cast<char>('a' + i % 26);
  { std::ofstream(ads.path + "/big.png", std::ios::binary) << data; }
  server::ServerOptions o = quick();
  o.houseAdsDir = ads.path;
  Harness h("sqlite::memory:", o);
  // 2701 ranges, each for the whole file, in a header of about 8 kB. Served literally, they would
  // make an answer of some 810 MB.
  std::string many = "bytes=0-";
  for (int i = 0; i < 2700; ++i) many += ",0-";
  struct Case {
    std::string range;
    int status;
    std::string body, contentRange;
  };
  // The last byte is 299999. "-5" means the final five bytes, from 299995, and an end past the
  // file is cut to 299999. A start at 300000 is already outside and gives 416, as do a reversed
  // range, a unit other than bytes and more than one range. Content-Range then carries only the
  // file's size.
  const Case cases[] = {
      {"", 200, data, ""},
      {"bytes=0-3", 206, data.substr(0, 4), "bytes 0-3/300000"},
      {"bytes=299998-", 206, data.substr(299998), "bytes 299998-299999/300000"},
      {"bytes=-5", 206, data.substr(299995), "bytes 299995-299999/300000"},
      {"bytes=10-999999", 206, data.substr(10), "bytes 10-299999/300000"},
      {"bytes=0-,0-", 416, "", "bytes */300000"},
      {many, 416, "", "bytes */300000"},
      {"bytes=300000-", 416, "", "bytes */300000"},
      {"bytes=5-2", 416, "", "bytes */300000"},
      {"pages=1-2", 416, "", "bytes */300000"},
  };
  for (const auto& c : cases) {
    Headers hs;
    // An empty range sends no Range header, for a plain 200 with the whole file and no
    // Content-Range.
    if (!c.range.empty()) hs.emplace_back("Range", c.range);
    auto r = h.client->Get("/houseAd/big.png", hs);
    ASSERT_TRUE(r) << c.range.substr(0, 40);
    EXPECT_EQ(r->status, c.status) << c.range.substr(0, 40);
    EXPECT_EQ(r->header("Content-Range"), c.contentRange) << c.range.substr(0, 40);
    // A 416 carries an error message as its body, so it is searched for the code and not compared
    // with the file.
    if (c.status == 416) EXPECT_NE(r->body.find("bad_range"), std::string::npos);
    else EXPECT_EQ(r->body, c.body) << c.range.substr(0, 40);
  }
}

std::string gunzip(const std::string& in) {
  z_stream z{};
  // 15 is the largest window, and adding 16 makes zlib accept the gzip format only, so a bare zlib
  // stream fails here.
  inflateInit2(&z, 15 + 16);
  std::string out(1 << 20, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  int rc = inflate(&z, Z_FINISH);
  // Z_FINISH reaches the stream's end only if the input is whole and fits the 1 MiB buffer.
  // Anything else gives an empty string, which then fails the comparison with the plain body.
  out.resize(rc == Z_STREAM_END ? z.total_out : 0);
  inflateEnd(&z);
  return out;
}

std::string unbrotli(const std::string& in) {
  std::string out(1 << 20, '\0');
  // Holds the room available going in and the number of bytes written coming out.
  size_t size = out.size();
  if (BrotliDecoderDecompress(in.size(), reinterpret_cast<const uint8_t*>(in.data()), &size,
                              reinterpret_cast<uint8_t*>(out.data())) != BROTLI_DECODER_RESULT_SUCCESS)
    return "";
  out.resize(size);
  return out;
}

TEST(ServerCompression, LargeAnswersCompressedForPeersThatAskSmallOnesPlain) {
  Harness h("sqlite::memory:", quick());
  std::vector<Account> players;
  for (int i = 0; i < 40; ++i) {
    players.push_back(h.signIn());
    // Each player writes its own record, so the board grows to 40 entries, enough for the size
    // check below.
    ASSERT_EQ(h.call("PUT", "/v1/db/today/20270115/" + players.back().uid, players.back().idToken,
                     todayRec("p" + std::to_string(i), i, i).dump())
                  .status,
              200);
  }
  const Headers auth{{"Authorization", "Bearer " + players[0].idToken}};
  const std::string board = "/v1/db/today/20270115?orderBy=wins&limitToLast=200";
  // Asked for without Accept-Encoding, this is the uncompressed text that each decoded answer has
  // to match.
  const std::string plain = h.client->Get(board, auth)->body;
  ASSERT_GT(plain.size(), 2000u);
  // path is a key, not a URL: "board" stands for the long query above, anything else for
  // /app/date.
  struct Case {
    const char* accept;
    const char* path;
    const char* encoding;
  };
  // gzip wins when several are accepted, and "*" gets it as well. A q of 0 rules an encoding out,
  // so "gzip;q=0, br;q=0.5" leaves br.
  const Case cases[] = {
      {"deflate, gzip, br, zstd", "board", "gzip"},  // what a client asking for everything gets
      {"gzip", "board", "gzip"},
      {"br", "board", "br"},
      {"gzip;q=0, br;q=0.5", "board", "br"},
      {"*", "board", "gzip"},
      {"identity", "board", ""},
      {"", "board", ""},
      {"gzip", "date", ""},  // a small answer goes out as it is
  };
  for (const auto& c : cases) {
    Headers hs = auth;
    // An empty accept leaves the header out altogether, which is not the same request as
    // "identity".
    if (*c.accept) hs.emplace_back("Accept-Encoding", c.accept);
    const bool isBoard = std::string(c.path) == "board";
    auto r = h.client->Get(isBoard ? board : "/app/date", hs);
    ASSERT_TRUE(r && r->status == 200) << c.accept;
    EXPECT_EQ(r->header("Content-Encoding"), c.encoding) << c.accept;
    if (!isBoard) continue;
    // Expected on the uncompressed board answers too: without it, a shared cache could hand a
    // compressed copy to a client that cannot read it.
    EXPECT_EQ(r->header("Vary"), "Accept-Encoding");
    // HttpClient returns the body as it was sent, so the decoding is done here.
    std::string body = std::string(c.encoding) == "gzip" ? gunzip(r->body)
                       : std::string(c.encoding) == "br" ? unbrotli(r->body)
                                                         : r->body;
    EXPECT_EQ(body, plain) << c.accept;
    if (*c.encoding) {
      EXPECT_LT(r->body.size(), plain.size() / 3) << c.accept;
    }
  }
}

// A small site on disk, with things beside it that must not be served. outside is a second
// directory, there for a link to point at.
struct Site {
  TempDir dir, outside;
  Site() {
    // Makes the parent directories first, as ofstream does not. The stream is a temporary, so the
    // file is written and closed by the end of the statement.
    auto put = [&](const std::string& name, const std::string& text) {
      std::filesystem::create_directories(std::filesystem::path(dir.path + "/" + name).parent_path());
      std::ofstream(dir.path + "/" + name, std::ios::binary) << text;
    };
    put("index.html", "<!doctype html><title>Zanmora</title>");
    put("sw.js", "self.addEventListener('fetch', () => {});");
    // The length is given because the text starts with a zero byte; taken as a C string it would
    // be empty.
    put("game.3f2a9c1e.wasm", std::string("\0asm\1\0\0\0", 8));
    // Not real compressed data: the two letters tell which of the files was sent.
    put("game.3f2a9c1e.wasm.br", "BR");
    put("game.3f2a9c1e.wasm.gz", "GZ");
    put("game.3f2a9c1e.js", "var Module;");
    put("manifest.webmanifest", "{}");
    put("assets/awd/chara0.awd", "glTF");
    put("assets/fonts/game.ttf", "font");
    put("assets/se/hit.ogg", "OggS");
    put("assets/se/hit.wav", "RIFF");
    put("icons/icon-192.png", "png");
    put(".secret", "hidden");
    put("sub/index.html", "sub");
    std::ofstream(outside.path + "/secret.txt") << "secret";
    // One link leads out of the site and must give 404; the other points to a file inside it and
    // is served.
    std::filesystem::create_symlink(outside.path + "/secret.txt", dir.path + "/escape.txt");
    std::filesystem::create_symlink(dir.path + "/index.html", dir.path + "/alias.html");
  }
};

TEST(ServerSite, ServesTheSiteBesideTheApi) {
  Site site;
  server::ServerOptions o = quick();
  o.webDir = site.dir.path;
  Harness h("sqlite::memory:", o);
  struct Case {
    std::string path, accept;
    int status;
    std::string type, cache, encoding, body;
  };
  const std::string wasm("\0asm\1\0\0\0", 8);
  // Names with a hash in them may be cached for a year (31536000 seconds is 365 days), since new
  // content gets a new name; the rest must be revalidated. For the wasm file br is chosen over
  // gzip when both are accepted, unlike the board's answers, where gzip comes first.
  const Case cases[] = {
      {"/", "", 200, "text/html; charset=utf-8", "no-cache", "", "<!doctype html><title>Zanmora</title>"},
      {"/index.html", "", 200, "text/html; charset=utf-8", "no-cache", "", "<!doctype html><title>Zanmora</title>"},
      {"/sw.js", "", 200, "text/javascript; charset=utf-8", "no-cache", "", "self.addEventListener('fetch', () => {});"},
      {"/game.3f2a9c1e.wasm", "", 200, "application/wasm", "public, max-age=31536000, immutable", "", wasm},
      {"/game.3f2a9c1e.wasm", "gzip, deflate, br", 200, "application/wasm", "public, max-age=31536000, immutable", "br", "BR"},
      {"/game.3f2a9c1e.wasm", "gzip", 200, "application/wasm", "public, max-age=31536000, immutable", "gzip", "GZ"},
      {"/game.3f2a9c1e.js", "", 200, "text/javascript; charset=utf-8", "public, max-age=31536000, immutable", "", "var Module;"},
      {"/manifest.webmanifest", "", 200, "application/manifest+json", "no-cache", "", "{}"},
      {"/assets/awd/chara0.awd", "", 200, "model/gltf-binary", "no-cache", "", "glTF"},
      {"/assets/fonts/game.ttf", "", 200, "font/ttf", "no-cache", "", "font"},
      {"/assets/se/hit.ogg", "", 200, "audio/ogg", "no-cache", "", "OggS"},
      {"/assets/se/hit.wav", "", 200, "audio/wav", "no-cache", "", "RIFF"},
      {"/icons/icon-192.png", "", 200, "image/png", "no-cache", "", "png"},
      {"/alias.html", "", 200, "text/html; charset=utf-8", "no-cache", "", "<!doctype html><title>Zanmora</title>"},
      {"/sub/", "", 200, "text/html; charset=utf-8", "no-cache", "", "sub"},
  };
  for (const auto& c : cases) {
    Headers hs;
    if (!c.accept.empty()) hs.emplace_back("Accept-Encoding", c.accept);
    auto r = h.client->Get(c.path, hs);
    ASSERT_TRUE(r) << c.path;
    EXPECT_EQ(r->status, c.status) << c.path;
    EXPECT_EQ(r->header("Content-Type"), c.type) << c.path;
    EXPECT_EQ(r->header("Cache-Control"), c.cache) << c.path;
    EXPECT_EQ(r->header("Content-Encoding"), c.encoding) << c.path << " " << c.accept;
    EXPECT_EQ(r->body, c.body) << c.path << " " << c.accept;
    // Vary is expected on the uncompressed wasm answer as well, since the same address has
    // compressed forms.
    if (c.path.find("wasm") != std::string::npos) {
      EXPECT_EQ(r->header("Vary"), "Accept-Encoding");
    }
  }
  // Climbs out of the site and into the other directory by its name, which reaches the file if
  // both share a parent. substr(3) further down cuts off the leading "/.." so that it can be put
  // back percent-encoded.
  const std::string up = "/../" + site.outside.path.substr(site.outside.path.rfind('/') + 1) + "/secret.txt";
  // Hidden files, climbing paths and the link out, some of them encoded: %2e is a dot, %2f a
  // slash, %5C a backslash. %00 would cut the name to index.html if it were handled as a C string.
  for (const std::string& path : std::vector<std::string>{"/.secret", "/%2esecret", up, "/%2e%2e" + up.substr(3), "/escape.txt",
                                 "/sub/..%2f..%2f.secret", "/missing.js", "/index.html%00.png", "/a%5C..%5C.secret"}) {
    auto r = h.client->Get(path);
    ASSERT_TRUE(r) << path;
    EXPECT_EQ(r->status, 404) << path;
    // Some of these paths contain the word themselves, so this also requires that the 404 does not
    // repeat the path.
    EXPECT_EQ(r->body.find("secret"), std::string::npos) << path;
    EXPECT_EQ(r->body.find("hidden"), std::string::npos) << path;
  }
  auto dir = h.client->Get("/sub");
  // The slash matters to browsers: without it, relative links in the page would resolve against
  // the parent.
  EXPECT_EQ(dir->status, 301);
  EXPECT_EQ(dir->header("Location"), "/sub/");
  // Revalidation of an unhashed file costs no body.
  auto first = h.client->Get("/sw.js");
  // Sends the ETag back as the client's known version; as the file is unchanged, the answer is a
  // 304.
  auto again = h.client->Get("/sw.js", {{"If-None-Match", first->header("ETag")}});
  EXPECT_EQ(again->status, 304);
  EXPECT_EQ(again->body, "");
  // The API beside it is unchanged, its errors still JSON.
  Account a = h.signIn();
  EXPECT_EQ(h.call("GET", "/app/date", a.idToken).status, 200);
  // With a site configured, an unknown API path must still give the JSON error and not a page or a
  // file lookup's answer.
  Reply unknown = h.call("GET", "/v1/nothing");
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(unknown.body["error"], "not_found");
}

TEST(ServerSite, CrossOriginCallsOnlyFromTheAllowedOrigin) {
  {
    // With no allowed origin set, a preflight is just an unknown route, and normal answers carry
    // no CORS header.
    Harness h("sqlite::memory:", quick());
    EXPECT_EQ(h.client->request("OPTIONS", "/v1/auth/anonymous", {{"Origin", "https://play.example"}})->status, 404);
    EXPECT_EQ(h.client->Post("/v1/auth/anonymous", "{}", "application/json")->header("Access-Control-Allow-Origin"), "");
  }
  server::ServerOptions o = quick();
  o.allowOrigin = "https://play.example";
  Harness h("sqlite::memory:", o);
  const Headers preflight{{"Origin", "https://play.example"},
                          {"Access-Control-Request-Method", "PUT"},
                          {"Access-Control-Request-Headers", "authorization, content-type"}};
  // The path need not name a real record: a preflight asks only about method and headers, and
  // carries no token.
  auto p = h.client->request("OPTIONS", "/v1/db/allTime/x", preflight);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->status, 204);
  EXPECT_EQ(p->header("Access-Control-Allow-Origin"), "https://play.example");
  EXPECT_NE(p->header("Access-Control-Allow-Methods").find("PUT"), std::string::npos);
  EXPECT_NE(p->header("Access-Control-Allow-Headers").find("Authorization"), std::string::npos);
  // An origin that is not allowed is refused outright, and the missing header makes the browser
  // block the call too.
  auto foreign = h.client->request("OPTIONS", "/v1/db/allTime/x", {{"Origin", "https://evil.example"}});
  EXPECT_EQ(foreign->status, 403);
  EXPECT_EQ(foreign->header("Access-Control-Allow-Origin"), "");
  auto signIn = h.client->request("POST", "/v1/auth/anonymous", {{"Origin", "https://play.example"}}, "{}",
                                  "application/json");
  EXPECT_EQ(signIn->status, 200);
  EXPECT_EQ(signIn->header("Access-Control-Allow-Origin"), "https://play.example");
  // Errors need the header as well; without it a browser hides the 401 from the page, which could
  // not tell it from a network failure.
  auto err = h.client->request("GET", "/app/date", {{"Origin", "https://play.example"}});
  EXPECT_EQ(err->status, 401);
  EXPECT_EQ(err->header("Access-Control-Allow-Origin"), "https://play.example");
  // A plain request from a foreign origin still gets an answer, but without the header the browser
  // keeps it from that page.
  EXPECT_EQ(h.client->request("GET", "/app/date", {{"Origin", "https://evil.example"}})->header(
                "Access-Control-Allow-Origin"),
            "");
}

}  // namespace
}  // namespace servertest

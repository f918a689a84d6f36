#pragma once
// A TCP relay that plays a bad mobile network between the game and the server: every chunk
// arrives a latency plus a random jitter later, in order (it is TCP), and a lost packet shows as
// what TCP makes of it, a retransmission some 200 ms late. Runs on a thread of its own.
#include <boost/asio.hpp>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace dueltest {

namespace net = boost::asio;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

struct Network {
  int oneWayMs = 50;    // half the round trip
  int jitterMs = 10;    // each way: a round trip varies by twice this
  double loss = 0.01;   // packets lost, each costing a retransmission
  int retransmitMs = 200;
  std::uint64_t seed = 1;
};

class DelayRelay {
 public:
  DelayRelay(int targetPort, Network n) : net_(n), target_(targetPort), rng_(n.seed), acceptor_(io_) {
    tcp::endpoint ep(net::ip::make_address("127.0.0.1"), 0);
    acceptor_.open(ep.protocol());
    acceptor_.set_option(net::socket_base::reuse_address(true));
    acceptor_.bind(ep);
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
    accept();
    thread_ = std::thread([this] { io_.run(); });
  }
  ~DelayRelay() {
    io_.stop();
    thread_.join();
  }
  int port() const { return port_; }

 private:
  struct Link : std::enable_shared_from_this<Link> {
    explicit Link(net::io_context& io) : a(io), b(io) {}
    tcp::socket a, b;  // the game's side, the server's side
  };
  // One direction: read, hold each chunk until its time, write in order.
  struct Pipe : std::enable_shared_from_this<Pipe> {
    Pipe(DelayRelay& r, std::shared_ptr<Link> l, tcp::socket& from, tcp::socket& to)
        : relay(r), link(std::move(l)), from(from), to(to), timer(r.io_) {}
    DelayRelay& relay;
    std::shared_ptr<Link> link;
    tcp::socket& from;
    tcp::socket& to;
    net::steady_timer timer;
    std::deque<std::pair<Clock::time_point, std::string>> queue;
    Clock::time_point last{};
    char buf[16 * 1024];
    bool writing = false, eof = false;

    void read() {
      from.async_read_some(net::buffer(buf), [self = shared_from_this()](boost::system::error_code ec, std::size_t n) {
        if (ec) {
          self->eof = true;
          return self->pump();
        }
        auto due = Clock::now() + self->relay.delay();
        self->last = std::max(self->last, due);  // TCP delivers in order
        self->queue.emplace_back(self->last, std::string(self->buf, n));
        self->pump();
        self->read();
      });
    }
    void pump() {
      if (writing) return;
      if (queue.empty()) {
        if (eof) {
          boost::system::error_code ignored;
          to.shutdown(tcp::socket::shutdown_send, ignored);
        }
        return;
      }
      writing = true;
      timer.expires_at(queue.front().first);
      timer.async_wait([self = shared_from_this()](boost::system::error_code) {
        net::async_write(self->to, net::buffer(self->queue.front().second),
                         [self](boost::system::error_code ec, std::size_t) {
                           self->queue.pop_front();
                           self->writing = false;
                           if (ec) return;
                           self->pump();
                         });
      });
    }
  };

  Clock::duration delay() {
    std::uniform_int_distribution<int> jitter(-net_.jitterMs, net_.jitterMs);
    std::uniform_real_distribution<double> lost(0, 1);
    int ms = std::max(0, net_.oneWayMs + jitter(rng_));
    if (lost(rng_) < net_.loss) ms += net_.retransmitMs;
    return std::chrono::milliseconds(ms);
  }

  void accept() {
    auto link = std::make_shared<Link>(io_);
    acceptor_.async_accept(link->a, [this, link](boost::system::error_code ec) {
      if (ec) return;
      boost::system::error_code ignored;
      link->a.set_option(tcp::no_delay(true), ignored);
      link->b.async_connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(target_)),
                            [this, link](boost::system::error_code ec) {
                              if (ec) return;
                              boost::system::error_code ignored;
                              link->b.set_option(tcp::no_delay(true), ignored);
                              std::make_shared<Pipe>(*this, link, link->a, link->b)->read();
                              std::make_shared<Pipe>(*this, link, link->b, link->a)->read();
                            });
      accept();
    });
  }

  Network net_;
  int target_;
  std::mt19937_64 rng_;
  net::io_context io_;
  tcp::acceptor acceptor_;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace dueltest

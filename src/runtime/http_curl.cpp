// HTTP over libcurl, for native builds: transfers run on worker threads.
#include "runtime/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "runtime/completion_queue.h"

namespace runtime {

namespace {

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// Cuts both ends; on a string of nothing but spaces the first erase already empties it. The
// unsigned char matters because isspace is undefined for negative values.
std::string trim(std::string s) {
  auto notSpace = [](unsigned char c) { return !std::isspace(c); };
  s.erase(s.begin(), std::find_if(s.begin(), s.end(), notSpace));
  s.erase(std::find_if(s.rbegin(), s.rend(), notSpace).base(), s.end());
  return s;
}

bool hasLineBreak(const std::string& s) { return s.find_first_of("\r\n") != std::string::npos; }

void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// What the curl callbacks need of one transfer. It lives on the stack of perform() and owns
// nothing: res points at the answer being built, cancel at the job's own flag and stopping at the
// client-wide one.
struct Transfer {
  HttpResponse* res;
  size_t limit;
  bool tooLarge = false;
  const std::atomic<bool>* cancel;
  const std::atomic<bool>* stopping;
};

size_t onBody(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t len = size * n;
  // Checked before appending, so the body never grows past the limit: with a limit of 10 and 6
  // bytes held, 4 more fit and 5 more fail. The count is of unpacked bytes, as curl undoes gzip
  // before this call.
  if (t->res->body.size() + len > t->limit) {
    t->tooLarge = true;
    return 0;  // aborts the transfer
  }
  t->res->body.append(data, len);
  return len;
}

size_t onHeader(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t len = size * n;
  std::string line(data, len);
  if (line.rfind("HTTP/", 0) == 0) {
    t->res->headers.clear();  // a new answer (after 100 Continue or a redirect)
    return len;
  }
  const size_t colon = line.find(':');
  if (colon != std::string::npos) {
    t->res->headers.emplace_back(lower(trim(line.substr(0, colon))), trim(line.substr(colon + 1)));
  }
  return len;
}

// curl calls this regularly during a transfer; a nonzero return ends it with
// CURLE_ABORTED_BY_CALLBACK. This is how cancel() and shutdown() reach a worker that is busy
// inside curl_easy_perform.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  return (t->cancel->load() || t->stopping->load()) ? 1 : 0;
}

// A request to this machine itself (the embedded cloud).
bool loopback(const std::string& url) {
  const size_t scheme = url.find("://");
  if (scheme == std::string::npos) return false;
  std::string host = url.substr(scheme + 3);
  host = host.substr(0, host.find_first_of("/?#"));
  if (const size_t at = host.rfind('@'); at != std::string::npos) host = host.substr(at + 1);
  if (host.rfind("[::1]", 0) == 0) return true;
  host = lower(host.substr(0, host.find(':')));
  return host == "localhost" || host.rfind("127.", 0) == 0;
}

}  // namespace

// Shared by the caller's thread and the workers. A job moves from queue to running, and its result
// then goes to completions. mutex guards queue, running and nextId; stopping and the cancel flags
// are atomic because the curl callbacks read them without the lock.
struct HttpClient::Impl {
  struct Job {
    Id id;
    HttpRequest req;
    HttpCallback done;
    std::shared_ptr<std::atomic<bool>> cancel;
    CompletionQueue::Ticket ticket = 0;
  };

  CompletionQueue& completions;
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<Job> queue;
  std::vector<std::pair<Id, std::shared_ptr<std::atomic<bool>>>> running;
  std::vector<std::thread> workers;
  std::atomic<bool> stopping{false};
  Id nextId = 1;

  explicit Impl(CompletionQueue& q) : completions(q) {}

  void post(HttpCallback done, HttpResponse r, CompletionQueue::Ticket ticket = 0) {
    // Without a callback there is nobody to tell, yet the ticket must still be ended.
    if (!done) {
      completions.end(ticket);
      return;
    }
    completions.post([cb = std::move(done), res = std::move(r)]() mutable { cb(std::move(res)); }, ticket);
  }

  void loop() {
    CURL* curl = curl_easy_init();  // one handle per worker keeps connections alive
    while (true) {
      Job job;
      {
        std::unique_lock<std::mutex> lock(mutex);
        cv.wait(lock, [this] { return stopping.load() || !queue.empty(); });
        if (stopping.load()) break;
        job = std::move(queue.front());
        queue.pop_front();
        // Done under the same lock as the pop, so cancel() finds a job either in queue or in
        // running, with no gap between.
        running.emplace_back(job.id, job.cancel);
      }
      HttpResponse r = perform(curl, job);
      {
        std::lock_guard<std::mutex> lock(mutex);
        running.erase(std::remove_if(running.begin(), running.end(), [&](const auto& p) { return p.first == job.id; }),
                      running.end());
        // Once shutdown has begun the result is dropped and only the ticket is ended. If stopping
        // is set just after this check, the post below still happens before shutdown() returns,
        // since that joins this thread.
        if (stopping.load()) {
          completions.end(job.ticket);
          break;
        }
      }
      post(std::move(job.done), std::move(r), job.ticket);
    }
    if (curl) curl_easy_cleanup(curl);
  }

  HttpResponse perform(CURL* curl, const Job& job) {
    HttpResponse r;
    const HttpRequest& q = job.req;
    if (!curl) {
      r.error = "the HTTP library could not start";
      return r;
    }
    if (q.url.rfind("http://", 0) != 0 && q.url.rfind("https://", 0) != 0) {
      r.error = "only http and https addresses are fetched: " + q.url.substr(0, 64);
      return r;
    }
    if (hasLineBreak(q.url) || hasLineBreak(q.method)) {
      r.error = "line breaks in the address or method";
      return r;
    }
    // Clears the options of the previous job but keeps the handle's open connections.
    curl_easy_reset(curl);
    char errbuf[CURL_ERROR_SIZE] = {0};
    struct curl_slist* headers = nullptr;
    for (const auto& [k, v] : q.headers) {
      // A line break would let a value smuggle extra headers or a second request.
      if (k.empty() || hasLineBreak(k) || hasLineBreak(v) || k.find(':') != std::string::npos) {
        curl_slist_free_all(headers);
        r.error = "malformed request header: " + k.substr(0, 64);
        return r;
      }
      headers = curl_slist_append(headers, (k + ": " + v).c_str());
    }
    // Answers without a round trip for "100 Continue".
    headers = curl_slist_append(headers, "Expect:");

    Transfer t{&r, q.maxResponseBytes, false, job.cancel.get(), &stopping};
    curl_easy_setopt(curl, CURLOPT_URL, q.url.c_str());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // At least 1 ms, because curl takes 0 as no limit at all.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max(1, q.timeoutMs)));
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::max(1, q.connectTimeoutMs)));
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
    // Without this curl never calls onProgress.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    // gzip only: cheap for the server to make and for the device to unpack.
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "gzip");
    const std::string method = q.method.empty() ? "GET" : q.method;
    // On a kept-alive connection that turns out closed the library sends the request again.
    // That is safe for GET, HEAD, PUT and DELETE; a POST (an analytics batch, a new account)
    // would happen twice, so it always gets a connection of its own.
    const bool repeatable = method == "GET" || method == "HEAD" || method == "PUT" || method == "DELETE";
    if (!repeatable) curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, 1L);
    if (method == "GET") {
      curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    } else if (method == "HEAD") {
      curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    } else {
      // Other methods, such as PUT, go out as a POST under another name, with the body even if it
      // is empty. curl does not copy the POSTFIELDS data; q.body stays alive in the job until
      // perform() returns.
      if (method != "POST") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
      curl_easy_setopt(curl, CURLOPT_POST, 1L);
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, q.body.data());
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(q.body.size()));
    }
    const CURLcode rc = curl_easy_perform(curl);
    curl_slist_free_all(headers);
    // Success means that an answer came, so a 404 gives ok with status 404.
    if (rc == CURLE_OK) {
      long status = 0;
      curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
      r.ok = true;
      r.status = static_cast<int>(status);
      return r;
    }
    r.body.clear();
    r.headers.clear();
    // Tested first, because the 0 returned by onBody shows up in rc as a plain write error.
    if (t.tooLarge) {
      r.error = "the answer is larger than " + std::to_string(q.maxResponseBytes) + " bytes";
    } else if (rc == CURLE_ABORTED_BY_CALLBACK) {
      r.error = "cancelled";
    } else if (rc == CURLE_OPERATION_TIMEDOUT) {
      r.timedOut = true;
      r.error = "timed out: " + std::string(errbuf[0] ? errbuf : curl_easy_strerror(rc));
    } else {
      r.error = errbuf[0] ? errbuf : curl_easy_strerror(rc);
    }
    return r;
  }
};

HttpClient::HttpClient(CompletionQueue& completions, int workers) : impl_(std::make_unique<Impl>(completions)) {
  // Must come before the threads start, as each creates a curl handle at once. The thread count is
  // held between 1 and 8: 0 gives 1 and 20 gives 8.
  globalInit();
  const int n = std::clamp(workers, 1, 8);
  for (int i = 0; i < n; ++i) impl_->workers.emplace_back([this] { impl_->loop(); });
}

HttpClient::~HttpClient() { shutdown(); }

HttpClient::Id HttpClient::request(HttpRequest req, HttpCallback done) {
  std::unique_lock<std::mutex> lock(impl_->mutex);
  const Id id = impl_->nextId++;
  if (impl_->stopping.load()) {
    lock.unlock();
    HttpResponse r;
    r.error = "the web client is shut down";
    impl_->post(std::move(done), std::move(r));
    return id;
  }
  // The embedded cloud answers on this machine: a virtual clock waits for it (up to the request's
  // own timeout) so a busy machine sees its answers in the same frame as an idle one.
  const CompletionQueue::Ticket ticket = loopback(req.url) ? impl_->completions.begin(req.timeoutMs + 1000) : 0;
  impl_->queue.push_back(
      {id, std::move(req), std::move(done), std::make_shared<std::atomic<bool>>(false), ticket});
  lock.unlock();
  impl_->cv.notify_one();
  return id;
}

void HttpClient::cancel(Id id) {
  HttpCallback done;
  CompletionQueue::Ticket ticket = 0;
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    for (auto it = impl_->queue.begin(); it != impl_->queue.end(); ++it) {
      if (it->id == id) {
        done = std::move(it->done);
        ticket = it->ticket;
        impl_->queue.erase(it);
        break;
      }
    }
    if (!done) {
      // A running job is only flagged: its worker sees the flag in onProgress and posts the result
      // itself, so nothing is posted from here.
      for (auto& [rid, flag] : impl_->running) {
        if (rid == id) flag->store(true);
      }
      return;
    }
  }
  HttpResponse r;
  r.error = "cancelled";
  impl_->post(std::move(done), std::move(r), ticket);
}

void HttpClient::shutdown() {
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    // Set under the mutex so that a worker which has just found nothing to do cannot miss the
    // wake-up before it starts to wait.
    impl_->stopping.store(true);
    for (auto& j : impl_->queue) impl_->completions.end(j.ticket);
    impl_->queue.clear();
  }
  impl_->cv.notify_all();
  // Joined without the lock, which the workers need in order to finish. A second call finds no
  // workers left.
  for (auto& w : impl_->workers) {
    if (w.joinable()) w.join();
  }
  impl_->workers.clear();
}

size_t HttpClient::inFlight() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->queue.size() + impl_->running.size();
}

}  // namespace runtime

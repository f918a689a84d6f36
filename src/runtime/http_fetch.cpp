// HttpClient in the browser: the page's own fetch (XMLHttpRequest under emscripten_fetch).
// The browser runs transfers off the main thread by itself; its callbacks arrive between
// frames and are handed on through the completion queue like every other platform answer.
#include "runtime/http.h"

#include <emscripten/emscripten.h>
#include <emscripten/fetch.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>

#include "runtime/completion_queue.h"

namespace runtime {

namespace {

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

bool hasLineBreak(const std::string& s) { return s.find_first_of("\r\n") != std::string::npos; }

// Headers the browser sets itself; asking for them only logs a refusal.
bool browserOwned(const std::string& name) {
  static const char* const k[] = {"accept-encoding", "connection", "content-length", "host", "user-agent",
                                  "keep-alive", "expect", "te", "trailer", "transfer-encoding", "upgrade"};
  const std::string n = lower(name);
  for (const char* h : k)
    if (n == h) return true;
  return false;
}

}  // namespace

// Transfers cannot be aborted once started (closing a fetch frees it while the browser may
// still answer), so a cancelled or orphaned transfer is only forgotten: its answer, when it
// comes, is closed and dropped. The state outlives the client for those late answers.
struct HttpClient::Impl {
  struct Job {
    HttpRequest req;
    HttpCallback done;
    std::vector<std::string> headerStore;
    std::vector<const char*> headerPtrs;
    double startedMs = 0;
  };
  struct State {
    CompletionQueue* completions = nullptr;
    std::map<Id, Job> jobs;  // in flight and still wanted
    bool stopping = false;
  };
  struct Pending {
    std::shared_ptr<State> state;
    Id id;
  };

  std::shared_ptr<State> state = std::make_shared<State>();
  Id nextId = 1;

  static void post(State& st, HttpCallback done, HttpResponse r) {
    if (!done || st.stopping) return;
    st.completions->post([cb = std::move(done), res = std::move(r)]() mutable { cb(std::move(res)); });
  }

  static void onDone(emscripten_fetch_t* f) {
    auto* p = static_cast<Pending*>(f->userData);
    std::shared_ptr<State> st = std::move(p->state);
    Id id = p->id;
    delete p;
    auto it = st->jobs.find(id);
    if (st->stopping || it == st->jobs.end()) {
      emscripten_fetch_close(f);
      return;
    }
    Job job = std::move(it->second);
    st->jobs.erase(it);
    HttpResponse r = response(job, f);
    emscripten_fetch_close(f);
    post(*st, std::move(job.done), std::move(r));
  }

  static HttpResponse response(const Job& job, emscripten_fetch_t* f) {
    HttpResponse r;
    const bool answered = f->readyState == 4 && f->status >= 100 && f->status < 600;
    if (!answered) {
      if (emscripten_get_now() - job.startedMs >= job.req.timeoutMs - 50) {
        r.timedOut = true;
        r.error = "timed out";
      } else {
        r.error = "the server could not be reached";
      }
      return r;
    }
    if (size_t(f->numBytes) > job.req.maxResponseBytes) {
      r.error = "the answer is larger than " + std::to_string(job.req.maxResponseBytes) + " bytes";
      return r;
    }
    r.ok = true;
    r.status = f->status;
    r.body.assign(f->data ? f->data : "", size_t(f->numBytes));
    size_t n = emscripten_fetch_get_response_headers_length(f);
    std::string raw(n + 1, '\0');
    emscripten_fetch_get_response_headers(f, raw.data(), raw.size());
    raw.resize(n);
    size_t pos = 0;
    while (pos < raw.size()) {
      size_t end = raw.find('\n', pos);
      if (end == std::string::npos) end = raw.size();
      std::string line = raw.substr(pos, end - pos);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      size_t colon = line.find(':');
      if (colon != std::string::npos) {
        std::string v = line.substr(colon + 1);
        v.erase(0, std::min(v.size(), v.find_first_not_of(" \t")));
        r.headers.emplace_back(lower(line.substr(0, colon)), v);
      }
      pos = end + 1;
    }
    return r;
  }
};

HttpClient::HttpClient(CompletionQueue& completions, int) : impl_(std::make_unique<Impl>()) {
  impl_->state->completions = &completions;
}

HttpClient::~HttpClient() { shutdown(); }

HttpClient::Id HttpClient::request(HttpRequest req, HttpCallback done) {
  Impl::State& st = *impl_->state;
  const Id id = impl_->nextId++;
  HttpResponse refused;
  const std::string scheme = lower(req.url.substr(0, req.url.find(':')));
  if (st.stopping) refused.error = "the web client is shut down";
  else if (scheme != "http" && scheme != "https") refused.error = "only http and https addresses are fetched";
  else if (hasLineBreak(req.method) || hasLineBreak(req.url) || req.method.size() >= 32) refused.error = "malformed request";
  // Outside a browser (the headless driver under node) there is no XMLHttpRequest.
  else if (!emscripten_run_script_int("typeof XMLHttpRequest !== 'undefined' ? 1 : 0"))
    refused.error = "the server could not be reached";
  for (const auto& [k, v] : req.headers)
    if (hasLineBreak(k) || hasLineBreak(v)) refused.error = "malformed header";
  if (!refused.error.empty()) {
    if (done && !st.stopping)
      st.completions->post([cb = std::move(done), res = std::move(refused)]() mutable { cb(std::move(res)); });
    return id;
  }

  Impl::Job& job = st.jobs[id];
  job.req = std::move(req);
  job.done = std::move(done);
  job.startedMs = emscripten_get_now();
  for (const auto& [k, v] : job.req.headers) {
    if (browserOwned(k)) continue;
    job.headerStore.push_back(k);
    job.headerStore.push_back(v);
  }
  for (const auto& s : job.headerStore) job.headerPtrs.push_back(s.c_str());
  job.headerPtrs.push_back(nullptr);

  emscripten_fetch_attr_t attr;
  emscripten_fetch_attr_init(&attr);
  std::strncpy(attr.requestMethod, job.req.method.c_str(), sizeof attr.requestMethod - 1);
  attr.attributes = EMSCRIPTEN_FETCH_LOAD_TO_MEMORY | EMSCRIPTEN_FETCH_REPLACE;
  attr.requestHeaders = job.headerPtrs.data();  // copied by emscripten_fetch
  attr.timeoutMSecs = unsigned(std::max(1, job.req.timeoutMs));
  if (!job.req.body.empty()) {
    attr.requestData = job.req.body.data();  // copied when the transfer starts, inside the call
    attr.requestDataSize = job.req.body.size();
  }
  attr.userData = new Impl::Pending{impl_->state, id};
  attr.onsuccess = &Impl::onDone;
  attr.onerror = &Impl::onDone;
  emscripten_fetch(&attr, job.req.url.c_str());
  return id;
}

void HttpClient::cancel(Id id) {
  Impl::State& st = *impl_->state;
  auto it = st.jobs.find(id);
  if (it == st.jobs.end()) return;
  HttpCallback done = std::move(it->second.done);
  st.jobs.erase(it);
  HttpResponse r;
  r.error = "cancelled";
  Impl::post(st, std::move(done), std::move(r));
}

void HttpClient::shutdown() {
  impl_->state->stopping = true;
  impl_->state->jobs.clear();
}

size_t HttpClient::inFlight() const { return impl_->state->jobs.size(); }

}  // namespace runtime

/*
 * Turns relative names into paths under an assets folder or a private data folder, then reads,
 * writes or removes the file there. The direct data calls do the work on the caller's thread and
 * return the result. The asynchronous calls wrap the same work in a job for the worker, and the
 * answer comes back through the completion queue. A name that fails the check, or a request made
 * after shutdown, is answered through that queue too, so callers handle errors in one place.
 */
#include "runtime/files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "runtime/completion_queue.h"
#include "runtime/files_worker.h"
#include "runtime/local_store.h"
#include "runtime/regular_file.h"

namespace runtime {

namespace fs = std::filesystem;

bool safeRelativePath(const std::string& name, std::string* why) {
  auto no = [&](const char* reason) {
    // The reason is optional: dataExists passes no string.
    if (why) *why = reason;
    return false;
  };
  if (name.empty()) return no("empty name");
  if (name.find('\0') != std::string::npos) return no("the name contains a NUL byte");
  if (name.find('\\') != std::string::npos) return no("the name contains a backslash");
  if (name.front() == '/') return no("absolute paths are not allowed");
  size_t start = 0;
  // Compares whole parts, so "a/../b" is refused at its second part while "a..b" passes. For "a/"
  // the last round starts at the end of the name and sees an empty part, which leaves the trailing
  // slash to the check below.
  while (start <= name.size()) {
    const size_t slash = name.find('/', start);
    const std::string part = name.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (part == "..") return no("the name leaves its folder (\"..\")");
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  if (name.back() == '/') return no("the name is a folder");
  return true;
}

namespace {

FileResult readWhole(const std::string& name, const fs::path& path) {
  FileResult r;
  r.name = name;
  std::string why;
  if (!readRegularFile(path, r.data, &why)) {
    r.error = name + ": " + why;
    return r;
  }
  r.ok = true;
  return r;
}

FileResult failed(const std::string& name, const std::string& why) {
  FileResult r;
  r.name = name;
  r.error = name + ": " + why;
  return r;
}

}  // namespace

Files::Files(CompletionQueue& completions, fs::path assetsRoot, fs::path dataDir)
    : completions_(completions),
      assets_(std::move(assetsRoot)),
      data_(std::move(dataDir)),
      worker_(std::make_unique<Worker>(completions)) {}

// Stopping here, while the members are still alive, matters because queued jobs capture this.
Files::~Files() { shutdown(); }

void Files::shutdown() { worker_->stop(); }

// The worker takes job and done by reference and moves from them only when it accepts, so done is
// still intact here after a refusal.
void Files::enqueue(const std::string& name, Job job, FileCallback done) {
  // After shutdown a request still gets its answer, on the main thread like any other.
  if (!worker_->add(job, done)) post(failed(name, "the file service is shut down"), std::move(done));
}

// Without a callback the result is dropped. The lambda is mutable so that the result can be moved
// into the callback.
void Files::post(FileResult r, FileCallback done) {
  if (done) completions_.post([cb = std::move(done), res = std::move(r)]() mutable { cb(std::move(res)); });
}

std::optional<fs::path> Files::assetPath(const std::string& path, std::string* why) const {
  std::string rel = path;
  // Stripped before the check, so "assets//x" becomes "/x" and is refused; joining an absolute
  // path would replace the root.
  if (rel.rfind("assets/", 0) == 0) rel = rel.substr(7);
  if (!safeRelativePath(rel, why)) return std::nullopt;
  return assets_ / rel;
}

std::optional<fs::path> Files::dataPath(const std::string& name, std::string* why) const {
  if (!safeRelativePath(name, why)) return std::nullopt;
  return data_ / name;
}

void Files::readAsset(const std::string& path, FileCallback done) {
  std::string why;
  auto full = assetPath(path, &why);
  if (!full) {
    post(failed(path, why), std::move(done));
    return;
  }
  // The job owns copies of both paths because it can run after this call has returned.
  enqueue(path, [path, p = *full] { return readWhole(path, p); }, std::move(done));
}

FileResult Files::readData(const std::string& name) const {
  std::string why;
  auto full = dataPath(name, &why);
  if (!full) return failed(name, why);
  return readWhole(name, *full);
}

FileResult Files::writeData(const std::string& name, const std::vector<uint8_t>& bytes) const {
  std::string why;
  auto full = dataPath(name, &why);
  if (!full) return failed(name, why);
  std::string error;
  if (!writeFileAtomic(*full, bytes.data(), bytes.size(), &error)) return failed(name, error);
  FileResult r;
  r.name = name;
  r.ok = true;
  return r;
}

FileResult Files::removeData(const std::string& name) const {
  std::string why;
  auto full = dataPath(name, &why);
  if (!full) return failed(name, why);
  std::error_code ec;
  // With no error code, a false return means nothing was there, so removing a missing file counts
  // as a failure.
  if (!fs::remove(*full, ec)) return failed(name, ec ? ec.message() : "no such file");
  FileResult r;
  r.name = name;
  r.ok = true;
  return r;
}

bool Files::dataExists(const std::string& name) const {
  auto full = dataPath(name);
  std::error_code ec;
  // The error code overload keeps a failed lookup from throwing; it reads as false.
  return full && fs::is_regular_file(*full, ec);
}

void Files::readDataAsync(const std::string& name, FileCallback done) {
  enqueue(name, [this, name] { return readData(name); }, std::move(done));
}

void Files::writeDataAsync(const std::string& name, std::vector<uint8_t> bytes, FileCallback done) {
  enqueue(name, [this, name, b = std::move(bytes)] { return writeData(name, b); }, std::move(done));
}

}  // namespace runtime

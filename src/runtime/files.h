#pragma once
// Shipped asset files (read asynchronously) and the app's private storage directory.
// Completions run on the main thread, through the completion queue. Where the jobs run is the
// platform's: a worker thread natively (files_thread.cpp), inline in the browser
// (files_inline.cpp), chosen by the build.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace runtime {

class CompletionQueue;

struct FileResult {
  bool ok = false;
  std::string name;           // as requested
  std::vector<uint8_t> data;  // the bytes when ok
  std::string error;          // "<name>: <reason>" when not ok
};

using FileCallback = std::function<void(FileResult)>;

class Files {
 public:
  // assetsRoot: the folder that "assets/..." paths map onto. dataDir: private storage.
  Files(CompletionQueue& completions, std::filesystem::path assetsRoot, std::filesystem::path dataDir);
  ~Files();  // finishes the job in progress, drops the rest (no callbacks after destruction)
  Files(const Files&) = delete;
  Files& operator=(const Files&) = delete;

  const std::filesystem::path& assetsRoot() const { return assets_; }
  const std::filesystem::path& dataDir() const { return data_; }

  // "assets/awd/chara0.awd" (or "awd/chara0.awd") under the assets root. Paths that leave the
  // root (absolute, "..", NUL) fail with a clear error.
  void readAsset(const std::string& path, FileCallback done);

  // Private storage: bare relative names ("houseAd/ad1.png" is fine, "../x" and "/x" are not).
  FileResult readData(const std::string& name) const;
  FileResult writeData(const std::string& name, const std::vector<uint8_t>& bytes) const;  // atomic
  FileResult removeData(const std::string& name) const;
  bool dataExists(const std::string& name) const;
  void readDataAsync(const std::string& name, FileCallback done);
  void writeDataAsync(const std::string& name, std::vector<uint8_t> bytes, FileCallback done);

  // The full path for a storage name, or nullopt (with the reason) when it would escape.
  std::optional<std::filesystem::path> dataPath(const std::string& name, std::string* why = nullptr) const;
  std::optional<std::filesystem::path> assetPath(const std::string& path, std::string* why = nullptr) const;

  // Stops the worker after the job in progress; later requests fail at once.
  void shutdown();

  using Job = std::function<FileResult()>;
  // Runs file jobs off the caller's frame and posts each result to the completion queue.
  class Worker;

 private:
  void enqueue(const std::string& name, Job job, FileCallback done);
  void post(FileResult r, FileCallback done);

  CompletionQueue& completions_;
  std::filesystem::path assets_;
  std::filesystem::path data_;
  std::unique_ptr<Worker> worker_;
};

// Checks a relative name: not empty, not absolute, no "..", no NUL, no backslash; false with
// the reason otherwise.
bool safeRelativePath(const std::string& name, std::string* why);

}  // namespace runtime

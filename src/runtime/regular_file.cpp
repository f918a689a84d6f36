/*
 * Reads a whole file into a string or a byte vector through one shared template. The path is
 * opened first and its kind is checked on the open descriptor, so the check and the read concern
 * the same file even if the name is replaced in between. Failure empties the output, and the
 * reason is stored only if the caller passed a pointer for it.
 */
#include "runtime/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace runtime {

namespace {

const char* kindOf(mode_t m) {
  if (S_ISDIR(m)) return "is a folder, not a file";
  if (S_ISFIFO(m)) return "is not a regular file (a FIFO)";
  if (S_ISSOCK(m)) return "is not a regular file (a socket)";
  if (S_ISCHR(m) || S_ISBLK(m)) return "is not a regular file (a device)";
  return "is not a regular file";
}

template <class Buffer>
bool readInto(const std::filesystem::path& path, Buffer& out, std::string* why) {
  out.clear();
  auto no = [&](const std::string& reason) {
    if (why) *why = reason;
    out.clear();
    return false;
  };
  // Non-blocking, so that opening a FIFO with no writer returns at once instead of waiting.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return no(std::strerror(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // close() may overwrite errno, so it is saved first.
    const int e = errno;
    ::close(fd);
    return no(std::strerror(e));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return no(kindOf(st.st_mode));
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  // The size is only a hint for reserving memory; the loop reads to end of file, so a file that
  // has grown is still read on.
  if (st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  while (true) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      const int e = errno;
      ::close(fd);
      return no(std::string("read error: ") + std::strerror(e));
    }
    out.insert(out.end(), buf, buf + n);
  }
  ::close(fd);
  return true;
}

}  // namespace

bool readRegularFile(const std::filesystem::path& path, std::string& out, std::string* why) {
  return readInto(path, out, why);
}

bool readRegularFile(const std::filesystem::path& path, std::vector<uint8_t>& out, std::string* why) {
  return readInto(path, out, why);
}

}  // namespace runtime

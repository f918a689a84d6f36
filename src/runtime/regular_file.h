#pragma once
// Reading a whole file that must be an ordinary file. A FIFO, a device or a folder under a
// file's name would block the reader or fail in a confusing way; they are refused at once,
// with the reason.

#include <filesystem>
#include <string>
#include <vector>

namespace runtime {

// The bytes of `path`, or false with `why` ("is a folder, not a file", "is not a regular file
// (a FIFO)", "No such file or directory", ...). Symbolic links to regular files are followed.
bool readRegularFile(const std::filesystem::path& path, std::string& out, std::string* why);
bool readRegularFile(const std::filesystem::path& path, std::vector<uint8_t>& out, std::string* why);

}  // namespace runtime

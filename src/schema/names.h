#pragma once
// Names that cross the wire: file names both ends accept, and how a name goes into a URL.

#include <string>
#include <string_view>

namespace schema {

// A bare file name: one path segment that is a plain file on every system. Refuses the empty
// name, a leading dot (hidden files, "." and ".."), '/', '\\', ':' (a drive or stream on
// some systems), control characters and names over 200 bytes.
bool isBareFileName(std::string_view name);

// Percent-encodes everything but ASCII letters, digits, '-', '_' and '~' ('.' too, so no
// segment can read as a directory step).
std::string percentEncode(std::string_view segment);

// "{host}/app/date"; trailing slashes of the host are dropped.
std::string timeServiceUrl(std::string_view host);

// "{base}/houseAd/{encoded name}": the house-ad file server keeps its files under "houseAd/"
// of its base address.
std::string houseAdUrl(std::string_view base, std::string_view fileName);

}  // namespace schema

#pragma once
// Reading what the system says of processes (/proc) and files that may change or go while they are
// read: what there is, never an error. A process that ends between the open and the read leaves an
// empty or partial text, where a stream read through istreambuf_iterator would throw.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace iplug
{

// What a file holds from byte from on, up to limit bytes, as far as it can be read.
std::string ReadWhatThereIs(const std::string& path, std::size_t limit = std::numeric_limits<std::size_t>::max(),
                            std::uint64_t from = 0);

// The numeric names in a folder of /proc (process or thread ids): those read before an error, and
// none when the folder has gone with its process.
std::vector<pid_t> NumberedEntries(const std::string& folder);

} // namespace iplug

#pragma once
// The error type of velmar-host's work: what stops a render once the command line is understood.

#include <stdexcept>

namespace VelmarHost
{

// A failure while running: unreadable input, unsupported format, unwritable output, a state file
// that cannot be used. The message says what went wrong and with which file.
class HostError : public std::runtime_error
{
public:
  using std::runtime_error::runtime_error;
};

} // namespace VelmarHost

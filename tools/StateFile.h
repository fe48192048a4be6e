#pragma once
// The plug-in state as a file: the host state chunk exactly as the plug-in writes it.

#include "IPlugStructs.h"

#include <string>

namespace VelmarHost
{

constexpr int kMaxStateFileBytes = 16 * 1024 * 1024;

// Reads a file written by PendingStateFile: a length, that many bytes of JSON object text, and
// nothing more but whitespace (a text editor's final newline), which is left out of the chunk
// returned. Throws HostError for a file that cannot be read or that does not hold one state record,
// so that a wrong file is reported instead of being read as a plain parameter list; a record edited
// without its length is reported with both lengths.
iplug::IByteChunk ReadStateFile(const std::string& path);

// Empty when the plug-in restores the chunk's record as a saved state; otherwise why it refuses it:
// each member of the wrong kind, named in the record's terms ("`params[2].value`",
// "`autoSideEQ.bandQ[4]`") with what it should hold. The decision is the plug-in's own; the host
// only words it. The plug-in restores such a record not at all, so the host refuses the file before
// rendering.
std::string StateRecordProblem(const iplug::IByteChunk& chunk);

// Throws HostError when a state file could not be written at path (its folder is missing or not
// writable, or the path is a folder), so that a render is not spent before the failure shows.
void CheckStateFileWritable(const std::string& path);

// A state file written in full beside its destination (a symbolic link's target, whose permissions
// it keeps) first and put in place by Commit(), so that
// it can go in together with the audio: whatever fails before Commit() leaves an existing file of
// that name as it was. Destroyed without Commit(), it removes what it wrote.
class PendingStateFile
{
public:
  // Throws HostError when the file cannot be written in full.
  PendingStateFile(const std::string& path, const iplug::IByteChunk& chunk);
  ~PendingStateFile();
  PendingStateFile(const PendingStateFile&) = delete;
  PendingStateFile& operator=(const PendingStateFile&) = delete;

  // Renames the written file into place; throws HostError when that fails.
  void Commit();

private:
  std::string mPath;
  std::string mTargetPath; // a symbolic link's target
  std::string mTempPath;
  int mTempSlot = -1;
};

} // namespace VelmarHost

#pragma once
// Where a plug-in keeps its own files, and the file operations the framework's preset files and a
// plug-in's settings need.

#include "IPlugStructs.h"

#include <cstddef>
#include <string>

namespace iplug
{

// The per-user folder of a plug-in, without a trailing separator: on Linux the data folder of the
// XDG convention ($XDG_DATA_HOME when it is an absolute path, else $HOME/.local/share, else the home
// folder of the account's password entry), then "/" and the plug-in's name. On Windows the local
// application data folder ($LOCALAPPDATA when it is an absolute path, else the known folder), then
// "\" and the name. UTF-8 text. Empty when no home folder can be found: callers then have no folder
// to use.
void INIPath(std::string& path, const char* pluginName);

// Creates the folder and every missing parent with the permission bits 0700 (the process's
// file-creation mask applies as usual and is never changed; on Windows a new folder takes the
// access rights of its parent). Returns whether the path is a folder afterwards.
bool CreateFolderForOwner(const std::string& path);

// Where a temporary file beside `path` may be made by appending a suffix of suffixLength ASCII
// characters: the path itself, its file name shortened by whole characters as far as needed for the
// name with the suffix to fit the folder's limit on the length of a file name. So every name that
// the folder takes has a temporary name too. Empty when the file name alone is over the limit.
std::string TemporaryPathBase(const std::string& path, std::size_t suffixLength);

// Replaces the file's content in one step: the bytes go to a new temporary file in the same folder,
// which is then renamed over the old file, so a crash leaves either the old or the new content.
// Nothing is written when the folder is missing. Returns whether the new content is in place.
bool WriteFileAtomically(const std::string& path, const void* data, std::size_t size);

// Reads a whole regular file of at most maxBytes bytes into the chunk (replacing its content).
// Returns false, with the chunk empty, for a file that cannot be read, is not a regular file or is
// larger than that. Never waits: a FIFO or a device is opened without blocking and refused.
bool ReadFileToChunk(const std::string& path, int maxBytes, IByteChunk& chunk);

} // namespace iplug

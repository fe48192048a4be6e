#pragma once
// Audio files through libsndfile: a block reader and a writer that never leaves a partial file.

#include <sndfile.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace VelmarHost
{

// A failure while running: unreadable input, unsupported format, unwritable output.
class HostError : public std::runtime_error
{
public:
  using std::runtime_error::runtime_error;
};

struct AudioFormat
{
  int sampleRate = 0;
  int channels = 0;
  int sndfileFormat = 0; // libsndfile container | subtype
  int64_t frames = 0;
};

class AudioFileReader
{
public:
  // Opens a mono or stereo file; throws HostError otherwise.
  explicit AudioFileReader(const std::string& path);
  ~AudioFileReader();
  AudioFileReader(const AudioFileReader&) = delete;
  AudioFileReader& operator=(const AudioFileReader&) = delete;

  const AudioFormat& Format() const { return mFormat; }
  // Reads up to maxFrames into one array per channel; returns the frames read (0 at the end).
  int Read(double* const* channels, int maxFrames);

private:
  SNDFILE* mFile = nullptr;
  AudioFormat mFormat;
  std::vector<double> mInterleaved;
  std::string mPath;
};

// Writes into a temporary file beside the destination and renames it into place on Commit(). A
// writer destroyed without Commit() removes the temporary file, so a failed or interrupted render
// leaves nothing behind and an existing file of that name untouched.
class AudioFileWriter
{
public:
  // The container follows the extension of path; the subtype is preferredFormat's when the
  // container takes it, else a default. Throws HostError for an unknown extension or a file that
  // cannot be created.
  AudioFileWriter(const std::string& path, int sampleRate, int channels, int preferredFormat);
  ~AudioFileWriter();
  AudioFileWriter(const AudioFileWriter&) = delete;
  AudioFileWriter& operator=(const AudioFileWriter&) = delete;

  void Write(const double* const* channels, int nFrames);
  void Commit();

private:
  void Discard() noexcept;

  SNDFILE* mFile = nullptr;
  int mChannels = 0;
  std::string mPath;
  std::string mTempPath;
  std::vector<double> mInterleaved;
  bool mCommitted = false;
};

// The libsndfile container for a file name's extension (".wav" ...), or 0 when there is none.
int ContainerForPath(const std::string& path);

} // namespace VelmarHost

#pragma once
// Audio files through libsndfile: a reader and a writer that move audio in chunks of their own,
// whatever the processing block size, keep the input's metadata, and never leave a partial file.

#include "AudioHeader.h"
#include "HostError.h"

#include <sndfile.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace VelmarHost
{

// Frames moved per system call, whatever the processing block size.
constexpr int kFileChunkFrames = 16384;

struct AudioFormat
{
  int sampleRate = 0;
  int channels = 0;
  int sndfileFormat = 0; // libsndfile container | subtype
  int64_t frames = 0;    // as the header says; 0 when unknown (a stream)
};

// What an output takes over from the input: text strings (title, artist, comment, date, ...) and
// the broadcast-WAV chunk with its time reference.
struct AudioMetadata
{
  std::vector<std::pair<int, std::string>> strings; // libsndfile's SF_STR_* kind, text
  std::optional<SF_BROADCAST_INFO> broadcast;
};

struct AudioBytes;
class StreamStart;

class AudioFileReader
{
public:
  // Opens a mono or stereo file, or standard input for "-"; throws HostError otherwise. Opening a
  // FIFO waits for its writer; a signal ends that wait (Interrupt.h). A stream of plain samples in
  // WAV, RF64, W64 or AIFF is read as it comes; any other is first copied to an unnamed file in
  // TMPDIR (libsndfile must seek in it), unless its start is in no format libsndfile knows.
  explicit AudioFileReader(const std::string& path);
  ~AudioFileReader();
  AudioFileReader(const AudioFileReader&) = delete;
  AudioFileReader& operator=(const AudioFileReader&) = delete;

  const AudioFormat& Format() const { return mFormat; }
  const AudioMetadata& Metadata() const { return mMetadata; }
  // Reads up to maxFrames into one array per channel; returns the frames read (0 at the end).
  int Read(double* const* channels, int maxFrames);

  // Frames the header promises: more than were read when the file was cut short. 0 when the
  // header promises nothing that can be checked (a stream). Complete once Read() returned 0.
  int64_t PromisedFrames() const { return mPromisedFrames; }
  // The file is shorter than its header says; audio up to the cut was read.
  bool Truncated() const { return mTruncated; }
  // Why reading ended early, when a decoder gave up: at the cut, or, in a file whose header
  // gives no length, where its audio was taken to end (empty otherwise).
  const std::string& TruncationReason() const { return mTruncationReason; }
  // The header carries a writer's mark for "length unknown" (or zero) in place of the length.
  bool LengthUnknown() const { return mLengthUnknown; }
  // The most frames the input can hold: the header's length, or a file's where its length is
  // unknown; none for a stream of unknown length.
  std::optional<int64_t> FramesAtMost() const { return mFramesAtMost; }

private:
  void Open(int fd);
  // Files the host does not read the samples of itself (FLAC, coded audio, other containers).
  void OpenWithLibrary(int fd, const AudioHeader& header, const struct stat& status);
  // Copies a stream, from its start already read, into an unnamed temporary file for libsndfile,
  // which must seek; returns the copy's descriptor (status becomes its status).
  int CopyStream(int fd, const StreamStart& start, struct stat& status);
  void Close() noexcept;
  bool FillChunk();

  SNDFILE* mFile = nullptr;
  int mFd = -1;                       // the file opened by name; -1 for standard input
  int mCopyFd = -1;                   // the copy of a stream that libsndfile reads
  std::unique_ptr<AudioBytes> mAudio; // where libsndfile reads raw samples from; none when it reads the file
  AudioFormat mFormat;
  AudioMetadata mMetadata;
  std::string mPath;
  std::string mName; // for messages: 'path' or standard input
  bool mStream = false;
  std::optional<int64_t> mFramesAtMost;
  std::vector<double> mChunk; // interleaved
  int mChunkFrames = 0;
  int mChunkPosition = 0;
  bool mEnd = false;
  int64_t mFramesRead = 0;
  int64_t mPromisedFrames = 0;
  bool mLengthUnknown = false;
  bool mTruncated = false;
  std::string mTruncationReason;
};

// Where a file named by the user is written.
struct Destination
{
  std::string path;           // the file itself: a symbolic link's target (made when it does not exist)
  std::optional<mode_t> mode; // the permission bits of an existing file, which it keeps
  bool direct = false;        // a FIFO or a device: written to in order, never replaced
};
Destination ResolveDestination(const std::string& path);

// The most bytes of audio a file with 32-bit sizes (WAV, AIFF) is given, with room for its header
// and metadata.
constexpr uint64_t kMax32BitAudioBytes = 0xFFFFFFFFull - (1u << 20);

// Writes into a temporary file beside the destination (a symbolic link's target) and renames it
// into place on Commit(), keeping an existing file's permissions. A writer destroyed without
// Commit() removes the temporary file, so a failed or interrupted render leaves nothing behind and
// an existing file of that name untouched. "-" writes WAV to standard output on Commit(), and a
// FIFO or a device is written the same way (the audio is held in an unnamed temporary file until
// then: a WAV header needs the length, which a pipe cannot go back to fill in).
class AudioFileWriter
{
public:
  // The container follows the extension of path; the subtype is preferredFormat's when the
  // container takes it, else a default. Float WAV uses the extensible header. A WAV is written as
  // one whose length is known, with a plain header, until its audio is about to outgrow the 32-bit
  // sizes (max32BitAudioBytes; tests give less): then what was written moves into an RF64 file,
  // which goes on from there, in 16-bit PCM where RF64 does not hold the coding. Audio known to
  // be longer than a WAV holds (framesAtMost; none: not known) is RF64 from the start. AIFF, which
  // has no 64-bit form, refuses audio that does not fit (throws HostError here when framesAtMost
  // says so, from Write() or Commit() when the audio outgrows it). Throws HostError for an unknown
  // extension, a file that cannot be created, or a rate or channel count the container or its
  // encoder does not take.
  AudioFileWriter(const std::string& path, int sampleRate, int channels, int preferredFormat,
                  const AudioMetadata& metadata = {}, std::optional<int64_t> framesAtMost = std::nullopt,
                  uint64_t max32BitAudioBytes = kMax32BitAudioBytes);
  ~AudioFileWriter();
  AudioFileWriter(const AudioFileWriter&) = delete;
  AudioFileWriter& operator=(const AudioFileWriter&) = delete;

  void Write(const double* const* channels, int nFrames);
  void Commit();
  // The libsndfile format written (container | subtype): after Commit(), the file's.
  int SndfileFormat() const { return mFormat; }
  // Why the file does not hold the audio in the coding of wantedFormat (the input's), as in "RF64
  // does not hold IMA ADPCM"; empty when it does.
  std::string EncodingChange(int wantedFormat) const;

private:
  struct WorkFile;
  WorkFile CreateWorkFile() const;
  SNDFILE* OpenSndfile(int fd, SF_INFO& info) const;
  void Flush();
  void MoveToRf64();
  void CopyAudio(int from, SNDFILE* to, int toFormat) const;
  void WriteAiffRate() const;
  void CopyToDirect();
  void Discard() noexcept;
  std::string WriteFailure() const;

  SNDFILE* mFile = nullptr;
  int mFd = -1;
  int mChannels = 0;
  int mSampleRate = 0;
  int mFormat = 0;
  int mBytesPerFrame = 0; // 0 for coded audio
  int64_t mFramesWritten = 0;
  uint64_t mAudioBytes = 0;
  // The audio a WAV or an AIFF takes before it outgrows its 32-bit sizes; none once it has none.
  std::optional<uint64_t> mMaxAudioBytes;
  std::string mPath;
  std::string mShownPath; // the path as given ("-" for standard output), for messages
  std::string mTargetPath;
  std::optional<mode_t> mTargetMode;
  std::string mTempPath;
  int mTempSlot = -1;
  int mDirectFd = -1; // standard output, a FIFO or a device, written to on Commit()
  bool mOwnDirectFd = false;
  AudioMetadata mMetadata;
  std::vector<double> mChunk; // interleaved
  int mChunkFrames = 0;
  bool mCommitted = false;
};

// The name of a libsndfile container ("WAV", "RF64", "AIFF", ...) and of an encoding ("24-bit
// PCM", "IMA ADPCM", ...), as the summary gives them.
std::string ContainerName(int sndfileFormat);
std::string EncodingName(int sndfileFormat);

// The permissions a file created now gets: 0666 less the process's umask. The first call reads
// the umask; make it before other threads create files.
mode_t NewFileMode();
// Gives a file written through a private temporary file (mode 0600) the permissions above, as a
// file the user asked for is created with. Returns why that failed, or nothing.
std::string GiveNewFileMode(const std::string& path);

// Writes all of data to fd, going on where a signal interrupts a write. False, with errno set, when a
// write fails.
bool WriteAll(int fd, const char* data, size_t size);

// A file made under a unique temporary name beside a destination, in its folder so that the rename
// that puts it in place stays on one file system. Until it is renamed or removed, the signal
// handler removes it should a signal end the program. It has the permissions a newly created file
// gets (mkstemp makes it private).
struct TemporaryBeside
{
  int fd = -1;              // open for writing; -1 when it could not be made
  bool nameTooLong = false; // the destination's name leaves no room for the suffix
  int error = 0;            // errno of the failure to make it
  std::string path;
  int slot = -1;     // its registration with the signal handler
  int modeError = 0; // errno of giving it its permissions; 0 when that worked
};
// suffix ends in "XXXXXX" (mkstemp's pattern); the destination's name is shortened for the
// temporary name as far as the folder's limit needs (iplug::TemporaryPathBase).
TemporaryBeside CreateTemporaryBeside(const std::string& path, std::string_view suffix);

// The libsndfile container for a file name's extension (".wav" ...), or 0 when there is none.
int ContainerForPath(const std::string& path);
// The extensions ContainerForPath knows, for messages: ".wav, .aif, ... or .ogg".
std::string WritableExtensionsText();
// The refusal of a file to write whose extension ContainerForPath does not know.
std::string UnknownExtensionText(const std::string& path);

} // namespace VelmarHost

#include "AudioFile.h"

#include "Interrupt.h"

#include "IPlugPaths.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace VelmarHost
{

namespace
{

std::string Lowercase(std::string text)
{
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

int DefaultSubtype(int container)
{
  switch (container)
  {
  case SF_FORMAT_OGG:
    return SF_FORMAT_VORBIS;
  default:
    return SF_FORMAT_PCM_24;
  }
}

// Bytes per sample of the uncompressed subtypes; 0 for the others.
int BytesPerSample(int format)
{
  switch (format & SF_FORMAT_SUBMASK)
  {
  case SF_FORMAT_PCM_S8:
  case SF_FORMAT_PCM_U8:
  case SF_FORMAT_ULAW:
  case SF_FORMAT_ALAW:
    return 1;
  case SF_FORMAT_PCM_16:
    return 2;
  case SF_FORMAT_PCM_24:
    return 3;
  case SF_FORMAT_PCM_32:
  case SF_FORMAT_FLOAT:
    return 4;
  case SF_FORMAT_DOUBLE:
    return 8;
  default:
    return 0;
  }
}

// libsndfile reads a file that is shorter than its header says without complaint, taking the
// length from the file; its log keeps what the header said, as "data : 576000 (should be 64000)".
// Returns the frames the header promised (0 when that cannot be told) and whether it promised
// more than the file holds.
std::pair<int64_t, bool> HeaderPromise(SNDFILE* file, const AudioFormat& format)
{
  std::string log(8192, '\0');
  sf_command(file, SFC_GET_LOG_INFO, log.data(), static_cast<int>(log.size()));
  log.resize(std::strlen(log.c_str()));

  int64_t promised = 0;
  bool cut = false;
  std::istringstream lines(log);
  std::string line;
  const int bytesPerFrame = BytesPerSample(format.sndfileFormat) * format.channels;
  while (std::getline(lines, line))
  {
    long long said = 0, actual = 0;
    char tag[8] = {};
    if (std::sscanf(line.c_str(), " %7s : %lld (should be %lld)", tag, &said, &actual) == 3 && said > actual)
    {
      const std::string name = tag;
      if (name == "RIFF" || name == "riff" || name == "RF64" || name == "FORM" || name == "data" || name == "SSND")
        cut = true;
      if (name == "data" && bytesPerFrame > 0)
        promised = said / bytesPerFrame;
    }
    long long commFrames = 0;
    if (std::sscanf(line.c_str(), "*** Frame count read from 'COMM' chunk (%lld)", &commFrames) == 1)
      promised = commFrames;
  }
  return {promised, cut};
}

// The frames a stream's header promises, or 0 when it promises nothing. A writer that cannot go
// back to fill in the length (a pipe) writes a mark in its place: all ones (0xFFFFFFFF) or a value
// just below 2 GiB (0x7FFFF000); libsndfile turns those into huge frame counts, or SF_COUNT_MAX.
int64_t StreamPromise(sf_count_t headerFrames, const AudioFormat& format)
{
  constexpr int64_t kUnknownLengthBytes = 0x7FFFF000;
  const int64_t bytesPerFrame = std::max(1, BytesPerSample(format.sndfileFormat) * format.channels);
  if (headerFrames <= 0 || headerFrames >= kUnknownLengthBytes / bytesPerFrame)
    return 0;
  return headerFrames;
}

std::string OpenFailure(int error)
{
  switch (error)
  {
  case ENOENT:
    return "the folder does not exist";
  case EACCES:
  case EPERM:
  case EROFS:
    return "the folder is not writable";
  case ENOTDIR:
    return "a part of the path is not a folder";
  default:
    return std::strerror(error);
  }
}

} // namespace

int ContainerForPath(const std::string& path)
{
  const std::string ext = Lowercase(std::filesystem::path(path).extension().string());
  if (ext == ".wav")
    return SF_FORMAT_WAV;
  if (ext == ".aif" || ext == ".aiff")
    return SF_FORMAT_AIFF;
  if (ext == ".flac")
    return SF_FORMAT_FLAC;
  if (ext == ".caf")
    return SF_FORMAT_CAF;
  if (ext == ".w64")
    return SF_FORMAT_W64;
  if (ext == ".ogg")
    return SF_FORMAT_OGG;
  return 0;
}

mode_t NewFileMode()
{
  // Read once, before the render's threads exist: reading the mask means setting it for a moment.
  static const mode_t mode = [] {
    const mode_t mask = umask(0);
    umask(mask);
    return static_cast<mode_t>(0666 & ~mask);
  }();
  return mode;
}

std::string GiveNewFileMode(const std::string& path)
{
  return chmod(path.c_str(), NewFileMode()) == 0 ? std::string() : std::strerror(errno);
}

// ---- Reader

AudioFileReader::AudioFileReader(const std::string& path) : mPath(path == "-" ? "standard input" : path)
{
  SF_INFO info{};
  if (path == "-")
  {
    if (isatty(STDIN_FILENO))
      throw HostError("standard input is a terminal: pipe audio into it, e.g. sox in.wav -t wav - | velmar-host -");
    // A file redirected to standard input is read as the file it is.
    struct stat status
    {
    };
    mStream = fstat(STDIN_FILENO, &status) != 0 || !S_ISREG(status.st_mode);
    InterruptibleWait wait;
    mFile = sf_open_fd(STDIN_FILENO, SFM_READ, &info, SF_FALSE);
    if (!mFile)
      throw HostError("cannot read standard input: " + std::string(sf_strerror(nullptr)));
  }
  else
  {
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (!std::filesystem::exists(status))
      throw HostError("cannot open '" + path + "': no such file");
    if (std::filesystem::is_directory(status))
      throw HostError("cannot open '" + path + "': it is a directory");
    mStream = !std::filesystem::is_regular_file(status);
    // Opening a FIFO waits until something writes to it.
    InterruptibleWait wait;
    mFile = sf_open(path.c_str(), SFM_READ, &info);
    if (!mFile)
      throw HostError("cannot read '" + path + "': " + sf_strerror(nullptr));
  }
  if (info.channels < 1 || info.channels > 2)
  {
    sf_close(mFile);
    mFile = nullptr;
    throw HostError("'" + mPath + "' has " + std::to_string(info.channels) +
                    " channels; only mono and stereo files are supported");
  }
  mFormat.sampleRate = info.samplerate;
  mFormat.channels = info.channels;
  mFormat.sndfileFormat = info.format;
  // A stream's length is not known before its end, so progress shows the time so far; its header
  // still promises a length unless it carries a writer's mark for "unknown".
  mFormat.frames = mStream ? 0 : info.frames;
  if (mStream)
    mPromisedFrames = StreamPromise(info.frames, mFormat);
  else
  {
    const auto [promised, cut] = HeaderPromise(mFile, mFormat);
    mTruncated = cut;
    mPromisedFrames = std::max<int64_t>(promised, info.frames);
  }

  for (int kind = SF_STR_FIRST; kind <= SF_STR_LAST; ++kind)
    if (const char* text = sf_get_string(mFile, kind); text && *text)
      mMetadata.strings.emplace_back(kind, text);
  SF_BROADCAST_INFO broadcast{};
  if (sf_command(mFile, SFC_GET_BROADCAST_INFO, &broadcast, sizeof broadcast) == SF_TRUE)
    mMetadata.broadcast = broadcast;

  mChunk.resize(static_cast<size_t>(kFileChunkFrames) * static_cast<size_t>(mFormat.channels));
}

AudioFileReader::~AudioFileReader()
{
  if (mFile)
    sf_close(mFile);
}

bool AudioFileReader::FillChunk()
{
  if (mEnd)
    return false;
  sf_count_t got = 0;
  {
    // A stream may stall; a signal must still end the program.
    InterruptibleWait wait;
    got = sf_readf_double(mFile, mChunk.data(), kFileChunkFrames);
  }
  if (got < 0 || sf_error(mFile) != SF_ERR_NO_ERROR)
  {
    const std::string reason = sf_strerror(mFile);
    // A decoder that gives up where a file was cut short: what came before it is the audio.
    if (mPromisedFrames > mFramesRead + std::max<sf_count_t>(got, 0))
    {
      mTruncated = true;
      mTruncationReason = reason;
      mEnd = true;
    }
    else
      throw HostError("error while reading '" + mPath + "': " + reason);
  }
  mChunkFrames = static_cast<int>(std::max<sf_count_t>(got, 0));
  mChunkPosition = 0;
  mFramesRead += mChunkFrames;
  if (mChunkFrames == 0)
  {
    mEnd = true;
    if (mFramesRead < mPromisedFrames)
      mTruncated = true;
  }
  return mChunkFrames > 0;
}

int AudioFileReader::Read(double* const* channels, int maxFrames)
{
  int done = 0;
  while (done < maxFrames)
  {
    if (mChunkPosition == mChunkFrames && !FillChunk())
      break;
    const int n = std::min(maxFrames - done, mChunkFrames - mChunkPosition);
    const double* from = mChunk.data() + static_cast<size_t>(mChunkPosition) * mFormat.channels;
    for (int c = 0; c < mFormat.channels; ++c)
      for (int i = 0; i < n; ++i)
        channels[c][done + i] = from[static_cast<size_t>(i) * mFormat.channels + c];
    done += n;
    mChunkPosition += n;
  }
  return done;
}

// ---- Writer

AudioFileWriter::AudioFileWriter(const std::string& path, int sampleRate, int channels, int preferredFormat,
                                 const AudioMetadata& metadata)
    : mChannels(channels), mPath(path == "-" ? "standard output" : path), mToStandardOutput(path == "-")
{
  const int container = mToStandardOutput ? SF_FORMAT_WAV : ContainerForPath(path);
  if (!container)
    throw HostError("cannot write '" + path +
                    "': unknown audio file extension (use .wav, .aif, .aiff, .flac, .caf, .w64 or .ogg)");
  std::error_code ec;
  if (!mToStandardOutput && std::filesystem::is_directory(path, ec))
    throw HostError("cannot write '" + path + "': it is a directory");

  SF_INFO info{};
  info.samplerate = sampleRate;
  info.channels = channels;
  info.format = container | (preferredFormat & SF_FORMAT_SUBMASK);
  if (!sf_format_check(&info))
    info.format = container | DefaultSubtype(container);
  if (!sf_format_check(&info))
    throw HostError("cannot write '" + mPath + "': the format does not take " + std::to_string(channels) +
                    " channels at " + std::to_string(sampleRate) + " Hz");
  // Float samples in a plain WAV header make some readers warn; the extensible header is the
  // standard way to say what they are.
  const int subtype = info.format & SF_FORMAT_SUBMASK;
  if (container == SF_FORMAT_WAV && (subtype == SF_FORMAT_FLOAT || subtype == SF_FORMAT_DOUBLE))
  {
    info.format = SF_FORMAT_WAVEX | subtype;
    if (!sf_format_check(&info))
      info.format = container | subtype;
  }
  mFormat = info.format;

  if (mToStandardOutput)
  {
    if (isatty(STDOUT_FILENO))
      throw HostError("standard output is a terminal: redirect it to a file or a program, e.g. -o - > out.wav");
    // An unnamed file: nothing is left behind, however the program ends.
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/velmar-host-XXXXXX";
    mFd = mkstemp(pattern.data());
    if (mFd < 0)
      throw HostError("cannot write standard output: no temporary file in " + pattern.substr(0, pattern.rfind('/')) +
                      ": " + std::strerror(errno));
    unlink(pattern.c_str());
  }
  else
  {
    // A unique temporary name in the destination's folder, so the final rename stays on one file
    // system. The name gains ".partXXXXXX"; a name too long for that is shortened for the
    // temporary file only.
    constexpr std::string_view kSuffix = ".partXXXXXX";
    std::string pattern = iplug::TemporaryPathBase(path, kSuffix.size());
    if (pattern.empty())
    {
      const std::filesystem::path destination(path);
      const std::string folder = destination.has_parent_path() ? destination.parent_path().string() : ".";
      const long limit = pathconf(folder.c_str(), _PC_NAME_MAX);
      throw HostError("cannot write '" + path + "': the file name is too long (" +
                      std::to_string(destination.filename().string().size()) +
                      " bytes; the file system takes at most " + std::to_string(limit > 0 ? limit : 255) + ")");
    }
    pattern += kSuffix;
    mFd = mkstemp(pattern.data());
    if (mFd < 0)
      throw HostError("cannot write '" + path + "': " + OpenFailure(errno));
    mTempPath = pattern;
    mTempSlot = RegisterTemporaryFile(mTempPath.c_str());
    // mkstemp makes the file private; give it the permissions a newly created file normally gets.
    fchmod(mFd, NewFileMode());
  }

  mFile = sf_open_fd(mFd, SFM_WRITE, &info, SF_FALSE);
  if (!mFile)
  {
    const std::string reason = sf_strerror(nullptr);
    Discard();
    throw HostError("cannot write '" + mPath + "': " + reason);
  }
  // Integer formats clip at full scale instead of wrapping around.
  sf_command(mFile, SFC_SET_CLIPPING, nullptr, SF_TRUE);
  // The input's metadata, where the container holds it (the others refuse it, which is fine).
  for (const auto& [kind, text] : metadata.strings)
    sf_set_string(mFile, kind, text.c_str());
  if (metadata.broadcast)
  {
    SF_BROADCAST_INFO broadcast = *metadata.broadcast;
    sf_command(mFile, SFC_SET_BROADCAST_INFO, &broadcast, sizeof broadcast);
  }
  mChunk.resize(static_cast<size_t>(kFileChunkFrames) * static_cast<size_t>(mChannels));
}

AudioFileWriter::~AudioFileWriter()
{
  if (!mCommitted)
    Discard();
}

void AudioFileWriter::Write(const double* const* channels, int nFrames)
{
  int done = 0;
  while (done < nFrames)
  {
    const int n = std::min(nFrames - done, kFileChunkFrames - mChunkFrames);
    double* to = mChunk.data() + static_cast<size_t>(mChunkFrames) * mChannels;
    for (int c = 0; c < mChannels; ++c)
      for (int i = 0; i < n; ++i)
        to[static_cast<size_t>(i) * mChannels + c] = channels[c][done + i];
    done += n;
    mChunkFrames += n;
    if (mChunkFrames == kFileChunkFrames)
      Flush();
  }
}

void AudioFileWriter::Flush()
{
  if (mChunkFrames == 0)
    return;
  errno = 0;
  if (sf_writef_double(mFile, mChunk.data(), mChunkFrames) != mChunkFrames)
    throw HostError("error while writing '" + mPath + "': " + WriteFailure());
  mChunkFrames = 0;
}

std::string AudioFileWriter::WriteFailure() const
{
  const int savedErrno = errno;
  // libsndfile's own text, unless it has none ("No Error." would say the opposite of what happened).
  if (mFile && sf_error(mFile) != SF_ERR_NO_ERROR)
    return sf_strerror(mFile);
  if (savedErrno != 0)
    return std::strerror(savedErrno);
  return "the audio could not be stored (is the disk full?)";
}

void AudioFileWriter::Commit()
{
  Flush();
  sf_write_sync(mFile);
  errno = 0;
  const int closeResult = sf_close(mFile);
  mFile = nullptr;
  if (closeResult != 0)
  {
    const std::string reason = errno ? std::strerror(errno) : sf_error_number(closeResult);
    Discard();
    throw HostError("error while finishing '" + mPath + "': " + reason);
  }
  if (mToStandardOutput)
  {
    CopyToStandardOutput();
    close(mFd);
    mFd = -1;
    mCommitted = true;
    return;
  }
  if (close(mFd) != 0)
  {
    mFd = -1;
    const std::string reason = std::strerror(errno);
    Discard();
    throw HostError("error while finishing '" + mPath + "': " + reason);
  }
  mFd = -1;
  std::error_code ec;
  std::filesystem::rename(mTempPath, mPath, ec);
  if (ec)
  {
    Discard();
    throw HostError("cannot write '" + mPath + "': " + ec.message());
  }
  UnregisterTemporaryFile(mTempSlot);
  mCommitted = true;
}

void AudioFileWriter::CopyToStandardOutput()
{
  const off_t total = lseek(mFd, 0, SEEK_END);
  if (total < 0 || lseek(mFd, 0, SEEK_SET) != 0)
    throw HostError(std::string("cannot write standard output: ") + std::strerror(errno));
  int64_t copied = 0;
  NoteStandardOutputProgress(copied, total);
  std::vector<char> buffer(1 << 16);
  // A pipe whose reader is slow may block the write; a signal must still end the program.
  InterruptibleWait wait;
  for (;;)
  {
    const ssize_t got = read(mFd, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR)
      continue;
    if (got < 0)
      throw HostError(std::string("cannot write standard output: ") + std::strerror(errno));
    if (got == 0)
      break;
    for (ssize_t done = 0; done < got;)
    {
      const ssize_t put = write(STDOUT_FILENO, buffer.data() + done, static_cast<size_t>(got - done));
      if (put < 0 && errno == EINTR)
        continue;
      if (put <= 0)
        throw HostError(std::string("cannot write standard output: ") + std::strerror(put < 0 ? errno : EIO));
      done += put;
      copied += put;
      NoteStandardOutputProgress(copied, total);
    }
  }
}

void AudioFileWriter::Discard() noexcept
{
  if (mFile)
  {
    sf_close(mFile);
    mFile = nullptr;
  }
  if (mFd >= 0)
  {
    close(mFd);
    mFd = -1;
  }
  if (!mTempPath.empty())
  {
    std::remove(mTempPath.c_str());
    UnregisterTemporaryFile(mTempSlot);
    mTempSlot = -1;
  }
}

} // namespace VelmarHost

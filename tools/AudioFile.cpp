#include "AudioFile.h"

#include "AudioHeader.h"
#include "Interrupt.h"

#include "IPlugPaths.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string_view>
#include <thread>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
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

std::string WritableExtensionsText() { return ".wav, .aif, .aiff, .flac, .caf, .w64 or .ogg"; }

std::string UnknownExtensionText(const std::string& path)
{
  return "cannot write '" + path + "': unknown audio file extension (use " + WritableExtensionsText() + ")";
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

bool WriteAll(int fd, const char* data, size_t size)
{
  while (size > 0)
  {
    const ssize_t put = write(fd, data, size);
    if (put < 0 && errno == EINTR)
      continue;
    if (put < 0)
      return false;
    data += put;
    size -= static_cast<size_t>(put);
  }
  return true;
}

TemporaryBeside CreateTemporaryBeside(const std::string& path, std::string_view suffix)
{
  TemporaryBeside temporary;
  std::string pattern = iplug::TemporaryPathBase(path, suffix.size());
  if (pattern.empty())
  {
    temporary.nameTooLong = true;
    return temporary;
  }
  pattern += suffix;
  temporary.fd = mkstemp(pattern.data());
  if (temporary.fd < 0)
  {
    temporary.error = errno;
    return temporary;
  }
  temporary.path = pattern;
  temporary.slot = RegisterTemporaryFile(temporary.path.c_str());
  temporary.modeError = fchmod(temporary.fd, NewFileMode()) == 0 ? 0 : errno;
  return temporary;
}

// ---- Reader

namespace
{

// Reads the start of a stream until its header is whole (InspectAudioHeader), the bytes can be no
// header the host inspects, or the stream ends. What was read is the start of what libsndfile
// gets; nothing is lost.
std::string ReadStreamHeader(int fd, const std::string& name, AudioHeader& header)
{
  std::string bytes;
  char buffer[4096];
  // A stream may stall before its header is whole; a signal must still end the program.
  InterruptibleWait wait;
  for (;;)
  {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR)
      continue;
    if (got < 0)
      throw HostError("cannot read " + name + ": " + std::strerror(errno));
    bytes.append(buffer, static_cast<size_t>(got));
    header = InspectAudioHeader(bytes);
    const bool noHeaderOfOurs = header.container == AudioContainer::kUnknown && bytes.size() >= 40;
    if (got == 0 || header.complete || noHeaderOfOurs || bytes.size() >= kMaxInspectedHeaderBytes)
      return bytes;
  }
}

// Hands a stream whose first bytes were already read (to inspect its header) to libsndfile as a
// pipe: a thread of its own writes those bytes into a pipe of the host's, then everything else
// the stream brings, and closes the pipe at the stream's end. libsndfile reads a pipe as it reads
// any stream. The thread blocks every signal (they belong to the thread that reads the audio) and
// is left to itself: it ends at the stream's end, or when the pipe's reader is gone, or with the
// program when the stream stalls.
int FeedThroughPipe(int source, bool ownSource, std::string start)
{
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0)
  {
    if (ownSource)
      close(source);
    throw HostError(std::string("cannot pass the stream on: ") + std::strerror(errno));
  }
  std::thread([source, ownSource, start = std::move(start), out = ends[1]] {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    std::vector<char> buffer(1 << 16);
    bool open = WriteAll(out, start.data(), start.size());
    while (open)
    {
      const ssize_t got = read(source, buffer.data(), buffer.size());
      if (got < 0 && errno == EINTR)
        continue;
      open = got > 0 && WriteAll(out, buffer.data(), static_cast<size_t>(got));
    }
    close(out);
    if (ownSource)
      close(source);
  }).detach();
  return ends[0];
}

} // namespace

AudioFileReader::AudioFileReader(const std::string& path) : mPath(path == "-" ? "standard input" : path)
{
  const std::string name = path == "-" ? mPath : "'" + path + "'";
  int fd = STDIN_FILENO;
  bool ownFd = false;
  if (path == "-")
  {
    if (isatty(STDIN_FILENO))
      throw HostError("standard input is a terminal: pipe audio into it, e.g. sox in.wav -t wav - | velmar-host -");
  }
  else
  {
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (!std::filesystem::exists(status))
      throw HostError("cannot open '" + path + "': no such file");
    if (std::filesystem::is_directory(status))
      throw HostError("cannot open '" + path + "': it is a directory");
    {
      // Opening a FIFO waits until something writes to it.
      InterruptibleWait wait;
      do
        fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
      while (fd < 0 && errno == EINTR);
    }
    if (fd < 0)
      throw HostError("cannot open '" + path + "': " + std::strerror(errno));
    ownFd = true;
  }
  // A file redirected to standard input is read as the file it is.
  struct stat status
  {
  };
  mStream = fstat(fd, &status) != 0 || !S_ISREG(status.st_mode);

  // The header, as the host reads it: a stream's first bytes are taken from it and passed on.
  AudioHeader header;
  std::string start;
  if (mStream)
  {
    try
    {
      start = ReadStreamHeader(fd, name, header);
    }
    catch (...)
    {
      if (ownFd)
        close(fd);
      throw;
    }
  }
  else
  {
    start.resize(kMaxInspectedHeaderBytes);
    const off_t at = lseek(fd, 0, SEEK_CUR);
    const ssize_t got = pread(fd, start.data(), start.size(), at < 0 ? 0 : at);
    start.resize(got > 0 ? static_cast<size_t>(got) : 0);
    header = InspectAudioHeader(start);
    // An RF64 file with a ds64 chunk that gives no sizes, which libsndfile reads as empty, is read
    // as the stream it was written as, from where the read above ended.
    const bool audioFollows = header.complete && header.audioOffset < start.size();
    if (header.container == AudioContainer::kRf64 && header.lengthUnknown && !header.unknownLengthRewrite.empty() &&
        audioFollows && lseek(fd, at + got, SEEK_SET) >= 0)
      mStream = true;
    else
      start.clear();
  }
  if (header.container == AudioContainer::kFlac && mStream)
  {
    if (ownFd)
      close(fd);
    throw HostError(name + " is a FLAC stream, which the host cannot read: it reads WAV (also RF64 and W64) and " +
                    "AIFF streams, and FLAC from a file given by its name");
  }

  SF_INFO info{};
  if (mStream)
  {
    for (const auto& [offset, bytes] : header.unknownLengthRewrite)
      start.replace(offset, bytes.size(), bytes);
    mFd = FeedThroughPipe(fd, ownFd, std::move(start));
    InterruptibleWait wait;
    mFile = sf_open_fd(mFd, SFM_READ, &info, SF_FALSE);
  }
  else
  {
    mFd = ownFd ? fd : -1;
    mFile = sf_open_fd(fd, SFM_READ, &info, SF_FALSE);
  }
  // What the checks below refuse is closed here: a constructor that throws runs no destructor.
  const auto refuse = [this](const std::string& message) {
    if (mFile)
      sf_close(mFile);
    mFile = nullptr;
    if (mFd >= 0)
      close(mFd);
    mFd = -1;
    return HostError(message);
  };
  if (!mFile)
  {
    std::string reason = "cannot read " + name + ": " + sf_strerror(nullptr);
    if (mStream)
      reason += " (from a stream the host reads WAV, also RF64 and W64, and AIFF)";
    throw refuse(reason);
  }
  if (info.channels < 1 || info.channels > 2)
    throw refuse("'" + mPath + "' has " + std::to_string(info.channels) +
                 " channels; only mono and stereo files are supported");
  // libsndfile takes an AIFF rate it cannot hold (above 800 MHz) as 800 MHz.
  if (header.aiffRate && !(std::abs(*header.aiffRate - info.samplerate) < 1.0))
  {
    char text[160];
    std::snprintf(text, sizeof text,
                  " gives a sample rate of %.0f Hz in its header, which the audio library reads as %d Hz",
                  *header.aiffRate, info.samplerate);
    throw refuse(name + text + "; refused rather than rendered at the wrong rate");
  }
  mFormat.sampleRate = info.samplerate;
  mFormat.channels = info.channels;
  mFormat.sndfileFormat = info.format;
  // A stream's length is not known before its end, so progress shows the time so far; nor is the
  // length of a file whose header carries a writer's mark for "unknown" when libsndfile cannot
  // tell it from the file's size (FLAC).
  const bool lengthKnown = info.frames >= 0 && info.frames < SF_COUNT_MAX / 2;
  mFormat.frames = mStream || !lengthKnown ? 0 : info.frames;
  mLengthUnknown = header.lengthUnknown;
  if (header.lengthUnknown)
    mPromisedFrames = 0; // the audio runs to the end, wherever that is
  else if (mStream)
    mPromisedFrames = header.promisedFrames.value_or(0);
  else
  {
    const auto [promised, cut] = HeaderPromise(mFile, mFormat);
    mTruncated = cut;
    mPromisedFrames = std::max<int64_t>(promised, mFormat.frames);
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
  if (mFd >= 0)
    close(mFd);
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
    // Where the length is unknown, the audio ends where the decoder stops (libsndfile's own FLAC
    // written to a pipe ends in bytes the decoder does not take).
    else if (mLengthUnknown && mFramesRead + std::max<sf_count_t>(got, 0) > 0)
    {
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
    throw HostError(UnknownExtensionText(path));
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
    const TemporaryBeside temporary = CreateTemporaryBeside(path, ".partXXXXXX");
    if (temporary.nameTooLong)
    {
      const std::filesystem::path destination(path);
      const std::string folder = destination.has_parent_path() ? destination.parent_path().string() : ".";
      const long limit = pathconf(folder.c_str(), _PC_NAME_MAX);
      throw HostError("cannot write '" + path + "': the file name is too long (" +
                      std::to_string(destination.filename().string().size()) +
                      " bytes; the file system takes at most " + std::to_string(limit > 0 ? limit : 255) + ")");
    }
    if (temporary.fd < 0)
      throw HostError("cannot write '" + path + "': " + OpenFailure(temporary.error));
    mFd = temporary.fd;
    mTempPath = temporary.path;
    mTempSlot = temporary.slot;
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

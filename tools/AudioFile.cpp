#include "AudioFile.h"

#include "AudioHeader.h"
#include "Interrupt.h"
#include "Render.h"

#include "IPlugPaths.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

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

// A file with no name in the folder of temporary files (TMPDIR's, else /tmp), which folder names:
// nothing is left behind, however the program ends. -1 with errno when it cannot be made.
int CreateUnnamedFile(std::string& folder)
{
  const char* tmp = std::getenv("TMPDIR");
  folder = tmp && *tmp ? tmp : "/tmp";
  std::string pattern = folder + "/velmar-host-XXXXXX";
  const int fd = mkstemp(pattern.data());
  if (fd >= 0)
    unlink(pattern.c_str());
  return fd;
}

// ---- Reader

// The start of a stream, read as far as its header goes. What was read is held, but for the rest
// of chunks too large to hold (kMaxHeaderBytes held at most), which is read past: libsndfile reads
// the metadata from an image of the header without them, and what came past the header is the
// start of the audio. Nothing is read beyond what was asked for.
class StreamStart final : public HeaderSource
{
public:
  StreamStart(int fd, std::string name) : mFd(fd), mName(std::move(name)) {}

  std::string_view Bytes(uint64_t offset, size_t count) override
  {
    ReadTo(offset + count, offset);
    const Piece* piece = PieceAt(offset);
    return piece ? std::string_view(piece->bytes).substr(static_cast<size_t>(offset - piece->at), count)
                 : std::string_view();
  }

  void Pass(uint64_t chunkStart, uint64_t end) override
  {
    const uint64_t from = std::max(chunkStart, mRead);
    if (end <= from || mHeld + (end - from) <= kMaxHeaderBytes)
      return;
    mLeftOut.push_back({chunkStart, end});
    mDrop = {from, end};
  }

  uint64_t ReadSoFar() const { return mRead; }
  bool Ended() const { return mEnded; }

  // The bytes before end without the chunks read past, as a file of its own.
  std::string Image(uint64_t end) const
  {
    std::string image;
    for (uint64_t at = 0; at < end;)
    {
      uint64_t stop = end;
      bool leftOut = false;
      for (const Range& range : mLeftOut)
      {
        if (range.from <= at && at < range.to)
        {
          at = range.to;
          leftOut = true;
        }
        else if (range.from > at)
          stop = std::min(stop, range.from);
      }
      if (leftOut)
        continue;
      const Piece* piece = PieceAt(at);
      if (!piece)
        break;
      const uint64_t n = std::min(stop, piece->at + piece->bytes.size()) - at;
      image.append(piece->bytes, static_cast<size_t>(at - piece->at), static_cast<size_t>(n));
      at += n;
    }
    return image;
  }

  // What was read from offset on (the start of the audio).
  std::string From(uint64_t offset) const
  {
    const Piece* piece = PieceAt(offset);
    return piece ? piece->bytes.substr(static_cast<size_t>(offset - piece->at)) : std::string();
  }

  // Writes what was read to fd, zeros in place of what was read past (the rest of a chunk no reader
  // needs). False, with errno set, when a write fails.
  bool CopyTo(int fd) const
  {
    static const std::string zeros(1 << 16, '\0');
    uint64_t at = 0;
    const auto zerosTo = [&](uint64_t end) {
      for (; at < end; at += std::min<uint64_t>(end - at, zeros.size()))
      {
        if (!WriteAll(fd, zeros.data(), static_cast<size_t>(std::min<uint64_t>(end - at, zeros.size()))))
          return false;
      }
      return true;
    };
    for (const Piece& piece : mPieces)
    {
      if (!zerosTo(piece.at) || !WriteAll(fd, piece.bytes.data(), piece.bytes.size()))
        return false;
      at = piece.at + piece.bytes.size();
    }
    return zerosTo(mRead);
  }

private:
  struct Piece
  {
    uint64_t at;
    std::string bytes;
  };
  struct Range
  {
    uint64_t from, to;
  };

  const Piece* PieceAt(uint64_t offset) const
  {
    for (const Piece& piece : mPieces)
    {
      if (offset >= piece.at && offset < piece.at + piece.bytes.size())
        return &piece;
    }
    return nullptr;
  }

  // Reads up to end, holding what is read but the part of a chunk read past before keepFrom.
  void ReadTo(uint64_t end, uint64_t keepFrom)
  {
    if (mRead >= end || mEnded)
      return;
    // A stream may stall before its header is whole; a signal must still end the program.
    InterruptibleWait wait;
    std::vector<char> buffer(1 << 16);
    while (mRead < end && !mEnded)
    {
      const bool drop = mDrop && mRead >= mDrop->from && mRead < std::min(mDrop->to, keepFrom);
      const uint64_t until = drop ? std::min(mDrop->to, keepFrom) : end;
      const size_t want = static_cast<size_t>(std::min<uint64_t>(until - mRead, buffer.size()));
      const ssize_t got = read(mFd, buffer.data(), want);
      if (got < 0 && errno == EINTR)
        continue;
      if (got < 0)
        throw HostError("cannot read " + mName + ": " + std::strerror(errno));
      mEnded = got == 0;
      if (!drop && got > 0)
      {
        if (mPieces.empty() || mPieces.back().at + mPieces.back().bytes.size() != mRead)
          mPieces.push_back({mRead, std::string()});
        mPieces.back().bytes.append(buffer.data(), static_cast<size_t>(got));
        mHeld += static_cast<uint64_t>(got);
      }
      mRead += static_cast<uint64_t>(std::max<ssize_t>(got, 0));
    }
  }

  int mFd;
  std::string mName;
  std::vector<Piece> mPieces; // in the order of the stream
  uint64_t mRead = 0;         // bytes read from the stream
  uint64_t mHeld = 0;
  std::vector<Range> mLeftOut; // chunks read past, left out of the image
  std::optional<Range> mDrop;  // the part of the last of them not read yet
  bool mEnded = false;
};

namespace
{

// Reads count bytes at offset of a file (fewer at its end) into to; -1 with errno on a failure.
ssize_t ReadAt(int fd, char* to, size_t count, uint64_t offset)
{
  size_t done = 0;
  while (done < count)
  {
    const ssize_t got = pread(fd, to + done, count - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR)
      continue;
    if (got < 0)
      return -1;
    if (got == 0)
      break;
    done += static_cast<size_t>(got);
  }
  return static_cast<ssize_t>(done);
}

// The header of a file, read in blocks (a header may be many small chunks).
class FileStart final : public HeaderSource
{
public:
  FileStart(int fd, uint64_t start, uint64_t size, std::string name)
      : mFd(fd), mStart(start), mSize(size), mName(std::move(name))
  {
  }

  std::string_view Bytes(uint64_t offset, size_t count) override
  {
    if (offset >= mSize)
      return {};
    count = static_cast<size_t>(std::min<uint64_t>(count, mSize - offset));
    if (offset < mBlockAt || offset + count > mBlockAt + mBlock.size())
    {
      mBlock.resize(std::max<size_t>(count, 1 << 16));
      const ssize_t got = ReadAt(mFd, mBlock.data(), mBlock.size(), mStart + offset);
      if (got < 0)
        throw HostError("cannot read " + mName + ": " + std::strerror(errno));
      mBlock.resize(static_cast<size_t>(got));
      mBlockAt = offset;
    }
    return std::string_view(mBlock).substr(static_cast<size_t>(offset - mBlockAt), count);
  }

private:
  int mFd;
  uint64_t mStart, mSize;
  std::string mName;
  std::string mBlock;
  uint64_t mBlockAt = 0;
};

} // namespace

// The audio of a file or stream, handed to libsndfile through its virtual I/O as raw samples: the
// bytes from the first byte of the audio on, never past the length the header gives (a stream of
// known length is not waited on past its end). A failed read ends the audio and is kept to be
// reported.
struct AudioBytes
{
  int fd = -1;
  bool stream = false;
  uint64_t fileOffset = 0; // a file's: where the audio begins
  std::optional<uint64_t> length;
  uint64_t position = 0; // bytes handed to libsndfile
  int error = 0;
  // Bytes read ahead and not handed on yet (a stream's first are those read with its header).
  std::string held;
  size_t heldAt = 0;
  uint64_t fetched = 0; // bytes of the audio taken from the file or stream

  sf_count_t Read(char* to, uint64_t count)
  {
    if (length)
      count = std::min(count, *length - std::min(*length, position));
    uint64_t done = 0;
    while (done < count && (heldAt < held.size() || Fetch()))
    {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(count - done, held.size() - heldAt));
      std::memcpy(to + done, held.data() + heldAt, n);
      heldAt += n;
      done += n;
    }
    position += done;
    return static_cast<sf_count_t>(done);
  }

private:
  // Reads ahead in large pieces (libsndfile asks for a few kilobytes at a time), never past the
  // length: a read from a stream returns what it has, so it waits only when nothing is there.
  bool Fetch()
  {
    constexpr uint64_t kReadAhead = 1 << 20;
    const uint64_t wanted = length ? std::min(kReadAhead, *length - std::min(*length, fetched)) : kReadAhead;
    held.resize(static_cast<size_t>(wanted));
    heldAt = 0;
    ssize_t got = 0;
    do
      got = wanted == 0 ? 0
            : stream    ? read(fd, held.data(), held.size())
                        : pread(fd, held.data(), held.size(), static_cast<off_t>(fileOffset + fetched));
    while (got < 0 && errno == EINTR);
    if (got < 0)
      error = errno;
    held.resize(got > 0 ? static_cast<size_t>(got) : 0);
    fetched += held.size();
    return !held.empty();
  }
};

namespace
{

// What libsndfile is told of the length of audio that runs to its end: more than any stream holds.
constexpr sf_count_t kToTheEnd = SF_COUNT_MAX / 4;

AudioBytes& Audio(void* user) { return *static_cast<AudioBytes*>(user); }

SF_VIRTUAL_IO AudioBytesIo()
{
  SF_VIRTUAL_IO io{};
  io.get_filelen = [](void* user) {
    return Audio(user).length ? static_cast<sf_count_t>(*Audio(user).length) : kToTheEnd;
  };
  // Raw samples are read from the start on; a seek elsewhere is refused.
  io.seek = [](sf_count_t offset, int whence, void* user) -> sf_count_t {
    const auto position = static_cast<sf_count_t>(Audio(user).position);
    return (whence == SEEK_CUR && offset == 0) || (whence == SEEK_SET && offset == position) ? position : -1;
  };
  io.read = [](void* to, sf_count_t count, void* user) {
    return Audio(user).Read(static_cast<char*>(to), static_cast<uint64_t>(std::max<sf_count_t>(count, 0)));
  };
  io.tell = [](void* user) { return static_cast<sf_count_t>(Audio(user).position); };
  return io;
}

// A stream's header in memory, as a file of its own for libsndfile to read the metadata from.
struct MemoryFile
{
  std::string_view bytes;
  sf_count_t position = 0;
};

MemoryFile& Memory(void* user) { return *static_cast<MemoryFile*>(user); }

SF_VIRTUAL_IO MemoryFileIo()
{
  SF_VIRTUAL_IO io{};
  io.get_filelen = [](void* user) { return static_cast<sf_count_t>(Memory(user).bytes.size()); };
  io.seek = [](sf_count_t offset, int whence, void* user) -> sf_count_t {
    MemoryFile& file = Memory(user);
    const sf_count_t from = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? file.position : sf_count_t(file.bytes.size());
    if (offset < -from || offset > SF_COUNT_MAX - from)
      return -1;
    file.position = from + offset;
    return file.position;
  };
  io.read = [](void* to, sf_count_t count, void* user) -> sf_count_t {
    MemoryFile& file = Memory(user);
    const auto size = static_cast<sf_count_t>(file.bytes.size());
    const sf_count_t n = std::clamp<sf_count_t>(size - file.position, 0, std::max<sf_count_t>(count, 0));
    if (n > 0)
      std::memcpy(to, file.bytes.data() + file.position, static_cast<size_t>(n));
    file.position += n;
    return n;
  };
  io.tell = [](void* user) { return Memory(user).position; };
  return io;
}

// libsndfile's name for the way samples are stored.
int SndfileSubtype(SampleEncoding encoding)
{
  switch (encoding)
  {
  case SampleEncoding::kUnsigned8:
    return SF_FORMAT_PCM_U8;
  case SampleEncoding::kSigned8:
    return SF_FORMAT_PCM_S8;
  case SampleEncoding::kInt16:
    return SF_FORMAT_PCM_16;
  case SampleEncoding::kInt24:
    return SF_FORMAT_PCM_24;
  case SampleEncoding::kInt32:
    return SF_FORMAT_PCM_32;
  case SampleEncoding::kFloat32:
    return SF_FORMAT_FLOAT;
  case SampleEncoding::kFloat64:
    return SF_FORMAT_DOUBLE;
  case SampleEncoding::kULaw:
    return SF_FORMAT_ULAW;
  case SampleEncoding::kALaw:
    return SF_FORMAT_ALAW;
  case SampleEncoding::kCoded:
    break;
  }
  return 0;
}

int SndfileContainer(AudioContainer container)
{
  switch (container)
  {
  case AudioContainer::kWav:
    return SF_FORMAT_WAV;
  case AudioContainer::kRf64:
    return SF_FORMAT_RF64;
  case AudioContainer::kW64:
    return SF_FORMAT_W64;
  case AudioContainer::kAiff:
    return SF_FORMAT_AIFF;
  case AudioContainer::kFlac:
    return SF_FORMAT_FLAC;
  case AudioContainer::kUnknown:
    break;
  }
  return 0;
}

const char* ContainerText(AudioContainer container)
{
  switch (container)
  {
  case AudioContainer::kWav:
    return "WAV";
  case AudioContainer::kRf64:
    return "RF64";
  case AudioContainer::kW64:
    return "W64";
  case AudioContainer::kAiff:
    return "AIFF";
  case AudioContainer::kFlac:
    return "FLAC";
  case AudioContainer::kUnknown:
    break;
  }
  return "audio";
}

AudioMetadata ReadMetadata(SNDFILE* file)
{
  AudioMetadata metadata;
  for (int kind = SF_STR_FIRST; kind <= SF_STR_LAST; ++kind)
    if (const char* text = sf_get_string(file, kind); text && *text)
      metadata.strings.emplace_back(kind, text);
  SF_BROADCAST_INFO broadcast{};
  if (sf_command(file, SFC_GET_BROADCAST_INFO, &broadcast, sizeof broadcast) == SF_TRUE)
    metadata.broadcast = broadcast;
  return metadata;
}

// libsndfile on a file: it gets a descriptor of its own, since it closes the one it is given when
// it cannot read the file.
SNDFILE* OpenCopy(int fd, SF_INFO& info)
{
  const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  return copy < 0 ? nullptr : sf_open_fd(copy, SFM_READ, &info, SF_TRUE);
}

// libsndfile on the start of a stream (up to kMaxHeaderBytes of it, held), for the one answer that
// the start alone gives for sure: that it is in no format the library knows. Then nothing more of
// the stream is read; otherwise it is read as a file (a copy).
class StreamProbe
{
public:
  explicit StreamProbe(StreamStart& stream) : mStream(stream) {}

  // The library's refusal of the format, or empty when it knows it (or needs more to tell).
  std::string Unrecognised()
  {
    SF_VIRTUAL_IO io{};
    io.get_filelen = [](void* user) { return Probe(user).Length(); };
    io.seek = [](sf_count_t offset, int whence, void* user) -> sf_count_t {
      StreamProbe& probe = Probe(user);
      const sf_count_t from = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? probe.mPosition : probe.Length();
      if (offset < -from || offset > SF_COUNT_MAX - from)
        return -1;
      probe.mPosition = from + offset;
      return probe.mPosition;
    };
    io.read = [](void* to, sf_count_t count, void* user) -> sf_count_t {
      StreamProbe& probe = Probe(user);
      const auto at = static_cast<uint64_t>(probe.mPosition);
      uint64_t n = static_cast<uint64_t>(std::max<sf_count_t>(count, 0));
      if (at + n > kMaxHeaderBytes)
      {
        probe.mBeyond = true;
        n = at < kMaxHeaderBytes ? kMaxHeaderBytes - at : 0;
      }
      const std::string_view got = n > 0 ? probe.mStream.Bytes(at, static_cast<size_t>(n)) : std::string_view();
      if (!got.empty())
        std::memcpy(to, got.data(), got.size());
      probe.mPosition += static_cast<sf_count_t>(got.size());
      return static_cast<sf_count_t>(got.size());
    };
    io.tell = [](void* user) { return Probe(user).mPosition; };
    SF_INFO info{};
    SNDFILE* file = sf_open_virtual(&io, SFM_READ, &info, this);
    if (file)
    {
      sf_close(file);
      return {};
    }
    return sf_error(nullptr) == SF_ERR_UNRECOGNISED_FORMAT && !mBeyond ? sf_strerror(nullptr) : std::string();
  }

private:
  static StreamProbe& Probe(void* user) { return *static_cast<StreamProbe*>(user); }
  // The stream's length once it has ended; until then more than any holds.
  sf_count_t Length() const { return mStream.Ended() ? static_cast<sf_count_t>(mStream.ReadSoFar()) : kToTheEnd; }

  StreamStart& mStream;
  sf_count_t mPosition = 0;
  bool mBeyond = false; // the library looked past what is held
};

} // namespace

AudioFileReader::AudioFileReader(const std::string& path)
    : mPath(path == "-" ? "standard input" : path), mName(path == "-" ? mPath : "'" + path + "'")
{
  int fd = STDIN_FILENO;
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
    mFd = fd;
  }
  try
  {
    Open(fd);
  }
  catch (...)
  {
    Close();
    throw;
  }
  mChunk.resize(static_cast<size_t>(kFileChunkFrames) * static_cast<size_t>(mFormat.channels));
}

void AudioFileReader::Open(int fd)
{
  // A file redirected to standard input is read as the file it is, from where it stands.
  struct stat status
  {
  };
  mStream = fstat(fd, &status) != 0 || !S_ISREG(status.st_mode);

  // The header, as the host reads it.
  std::optional<StreamStart> stream;
  uint64_t fileStart = 0;
  uint64_t size = 0;
  AudioHeader header;
  if (mStream)
  {
    // A larger pipe lets the writer run ahead with fewer switches between the two (best effort).
    if (S_ISFIFO(status.st_mode))
      fcntl(fd, F_SETPIPE_SZ, 1 << 20);
    stream.emplace(fd, mName);
    header = InspectAudioHeader(*stream);
    size = stream->ReadSoFar();
  }
  else
  {
    const off_t at = lseek(fd, 0, SEEK_CUR);
    fileStart = at > 0 ? static_cast<uint64_t>(at) : 0;
    size = static_cast<uint64_t>(status.st_size) - std::min<uint64_t>(fileStart, status.st_size);
    FileStart file(fd, fileStart, size, mName);
    header = InspectAudioHeader(file);
  }

  if (header.container == AudioContainer::kUnknown)
  {
    if (size < 12)
      throw HostError(mName + " is no audio file: it holds " + std::to_string(size) + " bytes");
    if (mStream)
    {
      // A stream in no format the library knows is refused without being read to its end.
      if (const std::string refusal = StreamProbe(*stream).Unrecognised(); !refusal.empty())
        throw HostError("cannot read " + mName + ": " + refusal);
      fd = CopyStream(fd, *stream, status);
    }
    OpenWithLibrary(fd, header, status);
    return;
  }
  if (!header.damage.empty())
    throw HostError("cannot read " + mName + ": " + header.damage);
  if (!header.complete)
    throw HostError("cannot read " + mName + ": it ends inside its " + ContainerText(header.container) +
                    " header, before any audio (" + std::to_string(size) + " bytes" +
                    (header.cutInside.empty() ? "" : ", inside " + header.cutInside) + ")");
  if (header.channels > 0)
  {
    if (header.channels > 2)
      throw HostError(mName + " has " + std::to_string(header.channels) +
                      " channels; only mono and stereo files are supported");
    CheckSampleRate(header.sampleRate, mPath == "standard input" ? "-" : mPath);
  }
  if (header.container == AudioContainer::kFlac || header.encoding == SampleEncoding::kCoded)
  {
    // libsndfile decodes these, and must seek in them: a stream is read from a copy.
    if (mStream)
      fd = CopyStream(fd, *stream, status);
    OpenWithLibrary(fd, header, status);
    return;
  }

  // The metadata, as libsndfile reads it from the header (a stream's as the host holds it); a
  // header it cannot read leaves none, the audio is read all the same.
  SF_INFO info{};
  SNDFILE* described = nullptr;
  std::string image;
  MemoryFile memory;
  SF_VIRTUAL_IO imageIo = MemoryFileIo();
  if (mStream)
  {
    image = stream->Image(header.audioOffset);
    memory.bytes = image;
    described = sf_open_virtual(&imageIo, SFM_READ, &info, &memory);
  }
  else
    described = OpenCopy(fd, info);
  if (described)
  {
    mMetadata = ReadMetadata(described);
    sf_close(described);
  }

  // The samples: libsndfile reads them as raw data of the format the header gives, and as much
  // of them as the host hands it.
  mAudio = std::make_unique<AudioBytes>();
  mAudio->fd = fd;
  mAudio->stream = mStream;
  mAudio->fileOffset = fileStart + header.audioOffset;
  mAudio->length = header.audioBytes;
  if (mStream)
  {
    mAudio->held = stream->From(header.audioOffset);
    mAudio->fetched = mAudio->held.size();
  }
  const int subtype = SndfileSubtype(header.encoding);
  SF_INFO raw{};
  raw.samplerate = static_cast<int>(std::floor(header.sampleRate));
  raw.channels = header.channels;
  raw.format = SF_FORMAT_RAW | subtype | (header.bigEndian ? SF_ENDIAN_BIG : SF_ENDIAN_LITTLE);
  static SF_VIRTUAL_IO audioIo = AudioBytesIo();
  mFile = sf_open_virtual(&audioIo, SFM_READ, &raw, mAudio.get());
  if (!mFile)
    throw HostError("cannot read " + mName + ": " + sf_strerror(nullptr));

  mFormat.sampleRate = raw.samplerate;
  mFormat.channels = raw.channels;
  mFormat.sndfileFormat = SndfileContainer(header.container) | subtype;
  mLengthUnknown = header.lengthUnknown;
  mPromisedFrames = header.promisedFrames.value_or(0);
  if (!mStream)
  {
    // A file's audio runs to its end, or to the length its header gives where the file holds it.
    const uint64_t there = (size - std::min(size, header.audioOffset)) / static_cast<uint64_t>(header.bytesPerFrame);
    mFormat.frames = static_cast<int64_t>(mLengthUnknown ? there : std::min<uint64_t>(there, mPromisedFrames));
    mFramesAtMost = mLengthUnknown ? mFormat.frames : mPromisedFrames;
  }
  else if (!mLengthUnknown)
    mFramesAtMost = mPromisedFrames;
}

int AudioFileReader::CopyStream(int fd, const StreamStart& start, struct stat& status)
{
  std::string folder;
  mCopyFd = CreateUnnamedFile(folder);
  if (mCopyFd < 0)
    throw HostError("cannot read " + mName + ": the audio library reads this format only from a file, and no " +
                    "temporary file for a copy of the stream can be made in '" + folder + "': " + std::strerror(errno));
  uint64_t copied = 0;
  const auto failure = [&] {
    return HostError("cannot read " + mName +
                     ": the audio library reads this format only from a file, and the copy of " + "the stream in '" +
                     folder + "' failed after " + std::to_string(copied) + " bytes: " + std::strerror(errno) +
                     " (TMPDIR names the folder for the copy)");
  };
  if (!start.CopyTo(mCopyFd))
    throw failure();
  copied = start.ReadSoFar();
  {
    // The stream may stall or never end; a signal ends the program at once (the copy has no name).
    InterruptibleWait wait;
    std::vector<char> buffer(1 << 20);
    for (bool ended = start.Ended(); !ended;)
    {
      const ssize_t got = read(fd, buffer.data(), buffer.size());
      if (got < 0 && errno == EINTR)
        continue;
      if (got < 0)
        throw HostError("cannot read " + mName + ": " + std::strerror(errno));
      ended = got == 0;
      // Counted as written, so that a failure says how far the copy got.
      for (ssize_t done = 0; done < got;)
      {
        const ssize_t put = write(mCopyFd, buffer.data() + done, static_cast<size_t>(got - done));
        if (put < 0 && errno == EINTR)
          continue;
        if (put < 0)
          throw failure();
        done += put;
        copied += static_cast<uint64_t>(put);
      }
    }
  }
  if (lseek(mCopyFd, 0, SEEK_SET) != 0 || fstat(mCopyFd, &status) != 0)
    throw HostError("cannot read " + mName + " from its copy: " + std::strerror(errno));
  return mCopyFd;
}

void AudioFileReader::OpenWithLibrary(int fd, const AudioHeader& header, const struct stat& status)
{
  if (header.sampleRate > 0.0)
    CheckSampleRate(header.sampleRate, mPath == "standard input" ? "-" : mPath);
  SF_INFO info{};
  mFile = OpenCopy(fd, info);
  if (!mFile)
    throw HostError("cannot read " + mName + ": " + sf_strerror(nullptr));
  if (info.channels < 1 || info.channels > 2)
    throw HostError(mName + " has " + std::to_string(info.channels) +
                    " channels; only mono and stereo files are supported");
  mFormat.sampleRate = info.samplerate;
  mFormat.channels = info.channels;
  mFormat.sndfileFormat = info.format;
  // libsndfile counts the frames of a file whose header carries a writer's mark for "unknown" from
  // the file's size, where it can (not FLAC's); such a count is no promise.
  const bool counted = info.frames >= 0 && info.frames < SF_COUNT_MAX / 2;
  mFormat.frames = counted ? info.frames : 0;
  mLengthUnknown = header.lengthUnknown;
  mPromisedFrames = header.promisedFrames.value_or(mLengthUnknown ? 0 : mFormat.frames);
  if (counted)
    mFramesAtMost = std::max<int64_t>(mPromisedFrames, mFormat.frames);
  // Coded audio whose header gives more bytes than the file holds.
  const uint64_t fileSize = static_cast<uint64_t>(std::max<off_t>(status.st_size, 0));
  if (header.audioBytes && header.audioOffset + *header.audioBytes > fileSize)
    mTruncated = true;
  mMetadata = ReadMetadata(mFile);
}

void AudioFileReader::Close() noexcept
{
  if (mFile)
    sf_close(mFile);
  mFile = nullptr;
  if (mCopyFd >= 0)
    close(mCopyFd);
  mCopyFd = -1;
  if (mFd >= 0)
    close(mFd);
  mFd = -1;
}

AudioFileReader::~AudioFileReader() { Close(); }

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
  // A read that failed is an error, not the end of the audio.
  if (mAudio && mAudio->error != 0)
    throw HostError("cannot read " + mName + ": " + std::strerror(mAudio->error));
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

Destination ResolveDestination(const std::string& path)
{
  Destination destination;
  destination.path = path;
  // A symbolic link stands for its target, which is written (and made, when it does not exist).
  for (int hops = 0; hops < 40; ++hops)
  {
    struct stat status
    {
    };
    if (lstat(destination.path.c_str(), &status) != 0)
      return destination;
    if (S_ISLNK(status.st_mode))
    {
      std::error_code ec;
      const std::filesystem::path target = std::filesystem::read_symlink(destination.path, ec);
      if (ec)
        return destination;
      destination.path = target.is_absolute()
                           ? target.string()
                           : (std::filesystem::path(destination.path).parent_path() / target).string();
      continue;
    }
    if (S_ISREG(status.st_mode))
      destination.mode = status.st_mode & 07777;
    else if (!S_ISDIR(status.st_mode))
      destination.direct = true;
    return destination;
  }
  return destination;
}

namespace
{

// The audio library's own name for a container or an encoding.
std::string LibraryFormatName(int format)
{
  SF_FORMAT_INFO info{};
  info.format = format;
  return sf_command(nullptr, SFC_GET_FORMAT_INFO, &info, sizeof info) == 0 && info.name ? info.name : "unknown";
}

} // namespace

std::string ContainerName(int sndfileFormat)
{
  switch (sndfileFormat & SF_FORMAT_TYPEMASK)
  {
  case SF_FORMAT_WAV:
  case SF_FORMAT_WAVEX:
    return "WAV";
  case SF_FORMAT_RF64:
    return "RF64";
  case SF_FORMAT_W64:
    return "W64";
  case SF_FORMAT_AIFF:
    return "AIFF";
  case SF_FORMAT_CAF:
    return "CAF";
  case SF_FORMAT_FLAC:
    return "FLAC";
  case SF_FORMAT_OGG:
    return "Ogg";
  default:
    return LibraryFormatName(sndfileFormat & SF_FORMAT_TYPEMASK);
  }
}

std::string EncodingName(int sndfileFormat)
{
  switch (sndfileFormat & SF_FORMAT_SUBMASK)
  {
  case SF_FORMAT_PCM_S8:
    return "8-bit PCM";
  case SF_FORMAT_PCM_U8:
    return "8-bit unsigned PCM";
  case SF_FORMAT_PCM_16:
    return "16-bit PCM";
  case SF_FORMAT_PCM_24:
    return "24-bit PCM";
  case SF_FORMAT_PCM_32:
    return "32-bit PCM";
  case SF_FORMAT_FLOAT:
    return "32-bit float";
  case SF_FORMAT_DOUBLE:
    return "64-bit float";
  case SF_FORMAT_ULAW:
    return "u-law";
  case SF_FORMAT_ALAW:
    return "A-law";
  case SF_FORMAT_IMA_ADPCM:
    return "IMA ADPCM";
  case SF_FORMAT_MS_ADPCM:
    return "MS ADPCM";
  case SF_FORMAT_GSM610:
    return "GSM 6.10";
  case SF_FORMAT_VORBIS:
    return "Vorbis";
  case SF_FORMAT_OPUS:
    return "Opus";
  case SF_FORMAT_MPEG_LAYER_III:
    return "MPEG Layer III";
  default:
    return LibraryFormatName(sndfileFormat & SF_FORMAT_SUBMASK);
  }
}

namespace
{

std::string DurationText(uint64_t bytes, int bytesPerFrame, int sampleRate)
{
  char text[64];
  std::snprintf(text, sizeof text, "%.0f s",
                static_cast<double>(bytes / static_cast<uint64_t>(bytesPerFrame)) / std::max(sampleRate, 1));
  return text;
}

// No coding libsndfile writes spends more than this on a sample (its block headers included), so
// the next chunk of coded audio stays within it; the room kMax32BitAudioBytes leaves is far more.
constexpr uint64_t kMostCodedBytesPerSample = 8;

// A file in memory that libsndfile writes into.
struct WrittenBytes
{
  std::string bytes;
  sf_count_t position = 0;
};

SF_VIRTUAL_IO WrittenBytesIo()
{
  SF_VIRTUAL_IO io{};
  io.get_filelen = [](void* user) { return static_cast<sf_count_t>(static_cast<WrittenBytes*>(user)->bytes.size()); };
  io.seek = [](sf_count_t offset, int whence, void* user) {
    WrittenBytes& file = *static_cast<WrittenBytes*>(user);
    const sf_count_t base = whence == SEEK_SET   ? 0
                            : whence == SEEK_CUR ? file.position
                                                 : static_cast<sf_count_t>(file.bytes.size());
    file.position = std::max<sf_count_t>(base + offset, 0);
    return file.position;
  };
  io.read = [](void* to, sf_count_t count, void* user) {
    WrittenBytes& file = *static_cast<WrittenBytes*>(user);
    const sf_count_t size = static_cast<sf_count_t>(file.bytes.size());
    const sf_count_t n = std::clamp<sf_count_t>(size - file.position, 0, count);
    std::memcpy(to, file.bytes.data() + file.position, static_cast<size_t>(n));
    file.position += n;
    return n;
  };
  io.write = [](const void* from, sf_count_t count, void* user) {
    WrittenBytes& file = *static_cast<WrittenBytes*>(user);
    const size_t end = static_cast<size_t>(file.position + count);
    if (file.bytes.size() < end)
      file.bytes.resize(end);
    std::memcpy(file.bytes.data() + file.position, from, static_cast<size_t>(count));
    file.position += count;
    return count;
  };
  io.tell = [](void* user) { return static_cast<WrittenBytes*>(user)->position; };
  return io;
}

// Some encoders (Vorbis) start only with the first frames and refuse then what they cannot code,
// such as a rate above theirs (libsndfile says no more than "Format not recognised"): a frame
// coded into memory finds that out before anything is rendered.
bool EncoderTakes(SF_INFO info)
{
  WrittenBytes file;
  SF_VIRTUAL_IO io = WrittenBytesIo();
  SNDFILE* probe = sf_open_virtual(&io, SFM_WRITE, &info, &file);
  if (!probe)
    return false;
  const std::vector<double> silence(static_cast<size_t>(info.channels), 0.0);
  const bool written = sf_writef_double(probe, silence.data(), 1) == 1 && sf_error(probe) == SF_ERR_NO_ERROR;
  return sf_close(probe) == 0 && written;
}

// AIFF gives its rate as an 80-bit extended float (big-endian): a sign bit and a 15-bit exponent
// biased by 16383, then a 64-bit mantissa whose top bit is the integer bit.
void ExtendedRate(uint32_t rate, unsigned char (&bytes)[10])
{
  std::memset(bytes, 0, sizeof bytes);
  if (rate == 0)
    return;
  int power = 31;
  while ((rate >> power) == 0)
    --power;
  const uint32_t exponent = 16383u + static_cast<uint32_t>(power);
  const uint64_t mantissa = static_cast<uint64_t>(rate) << (63 - power);
  bytes[0] = static_cast<unsigned char>(exponent >> 8);
  bytes[1] = static_cast<unsigned char>(exponent & 0xFF);
  for (int i = 0; i < 8; ++i)
    bytes[2 + i] = static_cast<unsigned char>(mantissa >> (56 - 8 * i));
}

} // namespace

struct AudioFileWriter::WorkFile
{
  int fd = -1;
  std::string path; // empty for an unnamed file
  int slot = -1;

  // Closes the file and removes it.
  void Remove() const noexcept
  {
    close(fd);
    if (!path.empty())
    {
      std::remove(path.c_str());
      UnregisterTemporaryFile(slot);
    }
  }
};

AudioFileWriter::AudioFileWriter(const std::string& path, int sampleRate, int channels, int preferredFormat,
                                 const AudioMetadata& metadata, std::optional<int64_t> framesAtMost,
                                 uint64_t max32BitAudioBytes)
    : mChannels(channels), mSampleRate(sampleRate), mPath(path == "-" ? "standard output" : path), mShownPath(path),
      mMetadata(metadata)
{
  const int container = path == "-" ? SF_FORMAT_WAV : ContainerForPath(path);
  if (!container)
    throw HostError(UnknownExtensionText(path));
  const Destination destination = path == "-" ? Destination{} : ResolveDestination(path);
  std::error_code ec;
  if (path != "-" && std::filesystem::is_directory(destination.path, ec))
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
  const int subtype = info.format & SF_FORMAT_SUBMASK;
  const int bytesPerFrame = channels * BytesPerSample(info.format);
  // Plain samples say how much room they take; coded audio is measured as it is written.
  const bool tooLongFor32Bit =
    bytesPerFrame > 0 && framesAtMost &&
    static_cast<uint64_t>(std::max<int64_t>(*framesAtMost, 0)) * static_cast<uint64_t>(bytesPerFrame) >
      max32BitAudioBytes;
  // Audio known to outgrow the 32-bit sizes of WAV: RF64 from the start, which libsndfile writes as
  // a WAV when it stays small enough after all (an input shorter than its header says).
  const bool rf64 = container == SF_FORMAT_WAV && tooLongFor32Bit;
  if (rf64)
    info.format = SF_FORMAT_RF64 | subtype;
  // Float samples in a plain WAV header make some readers warn; the extensible header is the
  // standard way to say what they are.
  else if (container == SF_FORMAT_WAV && (subtype == SF_FORMAT_FLOAT || subtype == SF_FORMAT_DOUBLE))
  {
    info.format = SF_FORMAT_WAVEX | subtype;
    if (!sf_format_check(&info))
      info.format = container | subtype;
  }
  mFormat = info.format;
  mBytesPerFrame = bytesPerFrame;
  if ((container == SF_FORMAT_WAV && !rf64) || container == SF_FORMAT_AIFF)
    mMaxAudioBytes = max32BitAudioBytes;
  // AIFF has only 32-bit sizes: audio that cannot fit is refused before it is rendered, or (of
  // unknown length, or coded) as it outgrows them.
  if (container == SF_FORMAT_AIFF && tooLongFor32Bit)
    throw HostError("cannot write '" + mPath + "': AIFF holds at most " +
                    DurationText(max32BitAudioBytes, bytesPerFrame, sampleRate) +
                    " of this audio (4 GiB), and the input holds more: write .wav (RF64), .w64 or .caf instead");
  if (container == SF_FORMAT_OGG)
  {
    if (!EncoderTakes(info))
      throw HostError("cannot write '" + mPath + "': the " + EncodingName(info.format) + " encoder does not take " +
                      (channels == 1 ? "mono" : "stereo") + " audio at " + std::to_string(sampleRate) + " Hz");
  }

  if (path == "-")
  {
    if (isatty(STDOUT_FILENO))
      throw HostError("standard output is a terminal: redirect it to a file or a program, e.g. -o - > out.wav");
    mDirectFd = STDOUT_FILENO;
  }
  else if (destination.direct)
  {
    // A FIFO or a device is written to in order, as it is: opening a FIFO waits for its reader.
    InterruptibleWait wait;
    do
      mDirectFd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    while (mDirectFd < 0 && errno == EINTR);
    if (mDirectFd < 0)
      throw HostError("cannot write '" + path + "': " + std::strerror(errno));
    mOwnDirectFd = true;
  }
  else
  {
    mTargetPath = destination.path;
    mTargetMode = destination.mode;
  }
  try
  {
    const WorkFile file = CreateWorkFile();
    mFd = file.fd;
    mTempPath = file.path;
    mTempSlot = file.slot;
    mFile = OpenSndfile(mFd, info);
  }
  catch (...)
  {
    Discard();
    throw;
  }
  if (rf64)
    sf_command(mFile, SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
  mChunk.resize(static_cast<size_t>(kFileChunkFrames) * static_cast<size_t>(mChannels));
}

AudioFileWriter::WorkFile AudioFileWriter::CreateWorkFile() const
{
  WorkFile file;
  if (mDirectFd >= 0)
  {
    // The audio is held in an unnamed file until it is whole (a WAV header needs the length,
    // which a pipe cannot go back to fill in).
    std::string folder;
    file.fd = CreateUnnamedFile(folder);
    if (file.fd < 0)
      throw HostError("cannot write " + (mShownPath == "-" ? mPath : "'" + mShownPath + "'") +
                      ": no temporary file in " + folder + ": " + std::strerror(errno));
    return file;
  }
  // A unique temporary name in the destination's folder (a link's target's), so the final rename
  // stays on one file system. The name gains ".partXXXXXX"; a name too long for that is shortened
  // for the temporary file only.
  const TemporaryBeside temporary = CreateTemporaryBeside(mTargetPath, ".partXXXXXX");
  if (temporary.nameTooLong)
  {
    const std::filesystem::path target(mTargetPath);
    const std::string folder = target.has_parent_path() ? target.parent_path().string() : ".";
    const long limit = pathconf(folder.c_str(), _PC_NAME_MAX);
    throw HostError("cannot write '" + mShownPath + "': the file name is too long (" +
                    std::to_string(target.filename().string().size()) + " bytes; the file system takes at most " +
                    std::to_string(limit > 0 ? limit : 255) + ")");
  }
  if (temporary.fd < 0)
    throw HostError("cannot write '" + mShownPath + "': " + OpenFailure(temporary.error));
  file.fd = temporary.fd;
  file.path = temporary.path;
  file.slot = temporary.slot;
  // A file that is replaced keeps its permissions.
  if (mTargetMode && fchmod(file.fd, *mTargetMode) != 0)
  {
    const std::string reason = std::strerror(errno);
    file.Remove();
    throw HostError("cannot write '" + mShownPath + "': cannot keep its permissions: " + reason);
  }
  return file;
}

SNDFILE* AudioFileWriter::OpenSndfile(int fd, SF_INFO& info) const
{
  SNDFILE* file = sf_open_fd(fd, SFM_WRITE, &info, SF_FALSE);
  if (!file)
    throw HostError("cannot write '" + mPath + "': " + sf_strerror(nullptr));
  // Integer formats clip at full scale instead of wrapping around.
  sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
  // The input's metadata, where the container holds it (the others refuse it, which is fine).
  for (const auto& [kind, text] : mMetadata.strings)
    sf_set_string(file, kind, text.c_str());
  if (mMetadata.broadcast)
  {
    SF_BROADCAST_INFO broadcast = *mMetadata.broadcast;
    sf_command(file, SFC_SET_BROADCAST_INFO, &broadcast, sizeof broadcast);
  }
  return file;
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
  if (mMaxAudioBytes)
  {
    // The audio once this chunk is in: exact for plain samples; coded audio by the file's size.
    uint64_t after = mAudioBytes + static_cast<uint64_t>(mChunkFrames) * static_cast<uint64_t>(mBytesPerFrame);
    struct stat status
    {
    };
    if (mBytesPerFrame == 0 && fstat(mFd, &status) == 0)
      after = static_cast<uint64_t>(status.st_size) +
              static_cast<uint64_t>(mChunkFrames) * static_cast<uint64_t>(mChannels) * kMostCodedBytesPerSample;
    if (after > *mMaxAudioBytes)
    {
      if ((mFormat & SF_FORMAT_TYPEMASK) != SF_FORMAT_AIFF)
        MoveToRf64();
      else
        throw HostError("cannot write '" + mPath + "': the audio outgrew what AIFF holds (4 GiB" +
                        (mBytesPerFrame > 0
                           ? ", " + DurationText(*mMaxAudioBytes, mBytesPerFrame, mSampleRate) + " of it"
                           : std::string()) +
                        "): nothing was written; write .wav (RF64), .w64 or .caf instead");
    }
  }
  errno = 0;
  if (sf_writef_double(mFile, mChunk.data(), mChunkFrames) != mChunkFrames)
    throw HostError("error while writing '" + mPath + "': " + WriteFailure());
  mFramesWritten += mChunkFrames;
  mAudioBytes += static_cast<uint64_t>(mChunkFrames) * static_cast<uint64_t>(mBytesPerFrame);
  mChunkFrames = 0;
}

// A WAV about to outgrow its 32-bit sizes becomes RF64: what was written so far moves into a new
// file, which the rest of the audio goes to. Only audio past 4 GiB pays for the copy (a few seconds,
// and room for the first 4 GiB twice until it is done); every other WAV keeps the plain header a
// file of known length gets.
void AudioFileWriter::MoveToRf64()
{
  SF_INFO info{};
  info.samplerate = mSampleRate;
  info.channels = mChannels;
  info.format = SF_FORMAT_RF64 | (mFormat & SF_FORMAT_SUBMASK);
  // RF64 holds no ADPCM or GSM: their samples decode to 16 bits, which hold them exactly.
  if (!sf_format_check(&info))
    info.format = SF_FORMAT_RF64 | SF_FORMAT_PCM_16;
  // What was written, whole: its header and the coder's last block.
  errno = 0;
  const int closed = sf_close(mFile);
  mFile = nullptr;
  if (closed != 0)
    throw HostError("error while writing '" + mPath + "': " + (errno ? std::strerror(errno) : sf_error_number(closed)));
  const WorkFile next = CreateWorkFile();
  SNDFILE* to = nullptr;
  try
  {
    to = OpenSndfile(next.fd, info);
    CopyAudio(mFd, to, info.format);
  }
  catch (...)
  {
    if (to)
      sf_close(to);
    next.Remove();
    throw;
  }
  WorkFile{mFd, mTempPath, mTempSlot}.Remove();
  mFd = next.fd;
  mTempPath = next.path;
  mTempSlot = next.slot;
  mFile = to;
  mFormat = info.format;
  mBytesPerFrame = mChannels * BytesPerSample(info.format);
  mAudioBytes = static_cast<uint64_t>(mFramesWritten) * static_cast<uint64_t>(mBytesPerFrame);
  mMaxAudioBytes.reset();
}

// The frames written into the WAV of from go to to: as they are where to holds their encoding,
// else decoded (a coder's last block is padded: only the frames written are taken).
void AudioFileWriter::CopyAudio(int from, SNDFILE* to, int toFormat) const
{
  const std::string failure = "error while writing '" + mPath + "': ";
  const auto checkCancel = [&] {
    // A copy of gigabytes: a signal must not wait for its end.
    if (CancelRequested().load())
      throw HostError(failure + "interrupted");
  };
  if ((toFormat & SF_FORMAT_SUBMASK) == (mFormat & SF_FORMAT_SUBMASK))
  {
    struct stat status
    {
    };
    if (fstat(from, &status) != 0)
      throw HostError(failure + std::strerror(errno));
    FileStart written(from, 0, static_cast<uint64_t>(std::max<off_t>(status.st_size, 0)), "'" + mPath + "'");
    const AudioHeader header = InspectAudioHeader(written);
    if (!header.complete)
      throw HostError(failure + "its audio cannot be found again to move it into RF64");
    // Whole frames per piece, so that each raw write ends on a frame.
    const size_t frameBytes = static_cast<size_t>(mBytesPerFrame);
    std::vector<char> buffer((size_t{1} << 20) / frameBytes * frameBytes);
    for (uint64_t done = 0; done < mAudioBytes;)
    {
      checkCancel();
      const size_t n = static_cast<size_t>(std::min<uint64_t>(buffer.size(), mAudioBytes - done));
      const off_t at = static_cast<off_t>(header.audioOffset + done);
      size_t got = 0;
      while (got < n)
      {
        const ssize_t r = pread(from, buffer.data() + got, n - got, at + static_cast<off_t>(got));
        if (r < 0 && errno == EINTR)
          continue;
        if (r <= 0)
          throw HostError(failure + (r < 0 ? std::strerror(errno) : "the audio written is gone"));
        got += static_cast<size_t>(r);
      }
      errno = 0;
      if (sf_write_raw(to, buffer.data(), static_cast<sf_count_t>(n)) != static_cast<sf_count_t>(n))
        throw HostError(failure + (errno ? std::strerror(errno) : sf_strerror(to)));
      done += n;
    }
    return;
  }
  SF_INFO info{};
  if (lseek(from, 0, SEEK_SET) != 0)
    throw HostError(failure + std::strerror(errno));
  SNDFILE* in = sf_open_fd(from, SFM_READ, &info, SF_FALSE);
  if (!in)
    throw HostError(failure + "the audio written cannot be read back: " + sf_strerror(nullptr));
  std::vector<short> buffer(static_cast<size_t>(kFileChunkFrames) * static_cast<size_t>(mChannels));
  try
  {
    for (int64_t done = 0; done < mFramesWritten;)
    {
      checkCancel();
      const sf_count_t n = std::min<sf_count_t>(kFileChunkFrames, mFramesWritten - done);
      if (sf_readf_short(in, buffer.data(), n) != n)
        throw HostError(failure + "the audio written cannot be read back: " + sf_strerror(in));
      errno = 0;
      if (sf_writef_short(to, buffer.data(), n) != n)
        throw HostError(failure + (errno ? std::strerror(errno) : sf_strerror(to)));
      done += n;
    }
  }
  catch (...)
  {
    sf_close(in);
    throw;
  }
  sf_close(in);
}

std::string AudioFileWriter::EncodingChange(int wantedFormat) const
{
  const int wanted = wantedFormat & SF_FORMAT_SUBMASK;
  if (wanted == 0 || wanted == (mFormat & SF_FORMAT_SUBMASK))
    return {};
  // A WAV that took the coding and then outgrew its sizes went on as RF64.
  SF_INFO wav{};
  wav.samplerate = mSampleRate;
  wav.channels = mChannels;
  wav.format = SF_FORMAT_WAV | wanted;
  const bool movedOn = (mFormat & SF_FORMAT_TYPEMASK) == SF_FORMAT_RF64 && sf_format_check(&wav);
  return (movedOn ? std::string("RF64 (a WAV past 4 GiB)") : ContainerName(mFormat)) + " does not hold " +
         EncodingName(wanted);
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

// libsndfile writes AIFF's rate from 2^30 Hz on with a mantissa of zero: the finished header
// gets the rate the file is written at.
void AudioFileWriter::WriteAiffRate() const
{
  const std::string failure = "error while finishing '" + mPath + "': ";
  struct stat status
  {
  };
  if (fstat(mFd, &status) != 0)
    throw HostError(failure + std::strerror(errno));
  FileStart written(mFd, 0, static_cast<uint64_t>(std::max<off_t>(status.st_size, 0)), "'" + mPath + "'");
  const std::optional<uint64_t> at = AiffRateOffset(written);
  if (!at)
    throw HostError(failure + "its header has no COMM chunk to give the rate in");
  unsigned char rate[10];
  ExtendedRate(static_cast<uint32_t>(mSampleRate), rate);
  unsigned char stored[sizeof rate];
  if (pread(mFd, stored, sizeof stored, static_cast<off_t>(*at)) == static_cast<ssize_t>(sizeof stored) &&
      std::memcmp(stored, rate, sizeof rate) == 0)
    return;
  if (pwrite(mFd, rate, sizeof rate, static_cast<off_t>(*at)) != static_cast<ssize_t>(sizeof rate))
    throw HostError(failure + std::strerror(errno));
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
  // An RF64 that stayed small enough is written as a WAV (with an extensible header).
  char start[4];
  if ((mFormat & SF_FORMAT_TYPEMASK) == SF_FORMAT_RF64 && pread(mFd, start, 4, 0) == 4 &&
      std::memcmp(start, "RIFF", 4) == 0)
    mFormat = SF_FORMAT_WAVEX | (mFormat & SF_FORMAT_SUBMASK);
  if ((mFormat & SF_FORMAT_TYPEMASK) == SF_FORMAT_AIFF)
  {
    try
    {
      WriteAiffRate();
    }
    catch (...)
    {
      Discard();
      throw;
    }
  }
  if (mDirectFd >= 0)
  {
    CopyToDirect();
    close(mFd);
    mFd = -1;
    const int closed = mOwnDirectFd ? close(mDirectFd) : 0;
    mDirectFd = -1;
    if (closed != 0)
      throw HostError("error while finishing '" + mPath + "': " + std::strerror(errno));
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
  std::filesystem::rename(mTempPath, mTargetPath, ec);
  if (ec)
  {
    Discard();
    throw HostError("cannot write '" + mPath + "': " + ec.message());
  }
  UnregisterTemporaryFile(mTempSlot);
  mCommitted = true;
}

void AudioFileWriter::CopyToDirect()
{
  const bool standardOutput = mDirectFd == STDOUT_FILENO && !mOwnDirectFd;
  const std::string failure = "cannot write " + (standardOutput ? mPath : "'" + mPath + "'") + ": ";
  const off_t total = lseek(mFd, 0, SEEK_END);
  if (total < 0 || lseek(mFd, 0, SEEK_SET) != 0)
    throw HostError(failure + std::strerror(errno));
  int64_t copied = 0;
  if (standardOutput)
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
      throw HostError(failure + std::strerror(errno));
    if (got == 0)
      break;
    for (ssize_t done = 0; done < got;)
    {
      const ssize_t put = write(mDirectFd, buffer.data() + done, static_cast<size_t>(got - done));
      if (put < 0 && errno == EINTR)
        continue;
      if (put <= 0)
        throw HostError(failure + std::strerror(put < 0 ? errno : EIO));
      done += put;
      copied += put;
      if (standardOutput)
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
  if (mOwnDirectFd && mDirectFd >= 0)
    close(mDirectFd);
  mDirectFd = -1;
}

} // namespace VelmarHost

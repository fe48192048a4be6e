#include "AudioFile.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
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

AudioFileReader::AudioFileReader(const std::string& path) : mPath(path)
{
  std::error_code ec;
  if (!std::filesystem::exists(path, ec))
    throw HostError("cannot open '" + path + "': no such file");
  if (std::filesystem::is_directory(path, ec))
    throw HostError("cannot open '" + path + "': it is a directory");
  SF_INFO info{};
  mFile = sf_open(path.c_str(), SFM_READ, &info);
  if (!mFile)
    throw HostError("cannot read '" + path + "': " + sf_strerror(nullptr));
  if (info.channels < 1 || info.channels > 2)
  {
    sf_close(mFile);
    mFile = nullptr;
    throw HostError("'" + path + "' has " + std::to_string(info.channels) +
                    " channels; only mono and stereo files are supported");
  }
  if (info.samplerate < 1)
  {
    sf_close(mFile);
    mFile = nullptr;
    throw HostError("'" + path + "' has no usable sample rate");
  }
  mFormat.sampleRate = info.samplerate;
  mFormat.channels = info.channels;
  mFormat.sndfileFormat = info.format;
  mFormat.frames = info.frames;
}

AudioFileReader::~AudioFileReader()
{
  if (mFile)
    sf_close(mFile);
}

int AudioFileReader::Read(double* const* channels, int maxFrames)
{
  const auto needed = static_cast<size_t>(maxFrames) * static_cast<size_t>(mFormat.channels);
  if (mInterleaved.size() < needed)
    mInterleaved.resize(needed);
  const sf_count_t got = sf_readf_double(mFile, mInterleaved.data(), maxFrames);
  if (got < 0 || sf_error(mFile) != SF_ERR_NO_ERROR)
    throw HostError("error while reading '" + mPath + "': " + sf_strerror(mFile));
  const int frames = static_cast<int>(got);
  for (int c = 0; c < mFormat.channels; ++c)
    for (int i = 0; i < frames; ++i)
      channels[c][i] = mInterleaved[static_cast<size_t>(i) * mFormat.channels + c];
  return frames;
}

AudioFileWriter::AudioFileWriter(const std::string& path, int sampleRate, int channels, int preferredFormat)
    : mChannels(channels), mPath(path)
{
  const int container = ContainerForPath(path);
  if (!container)
    throw HostError("cannot write '" + path +
                    "': unknown audio file extension (use .wav, .aif, .aiff, .flac, .caf, .w64 or .ogg)");
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec))
    throw HostError("cannot write '" + path + "': it is a directory");

  SF_INFO info{};
  info.samplerate = sampleRate;
  info.channels = channels;
  info.format = container | (preferredFormat & SF_FORMAT_SUBMASK);
  if (!sf_format_check(&info))
    info.format = container | DefaultSubtype(container);
  if (!sf_format_check(&info))
    throw HostError("cannot write '" + path + "': the format does not take " + std::to_string(channels) +
                    " channels at " + std::to_string(sampleRate) + " Hz");

  // A unique temporary name in the destination's folder, so the final rename stays on one file system.
  std::string pattern = path + ".partXXXXXX";
  const int fd = mkstemp(pattern.data());
  if (fd < 0)
    throw HostError("cannot write '" + path + "': the folder is not writable or does not exist");
  mTempPath = pattern;
  // mkstemp makes the file private; give it the permissions a newly created file normally gets.
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  mFile = sf_open_fd(fd, SFM_WRITE, &info, SF_TRUE);
  if (!mFile)
  {
    const std::string reason = sf_strerror(nullptr);
    close(fd);
    std::remove(mTempPath.c_str());
    throw HostError("cannot write '" + path + "': " + reason);
  }
  // Integer formats clip at full scale instead of wrapping around.
  sf_command(mFile, SFC_SET_CLIPPING, nullptr, SF_TRUE);
}

AudioFileWriter::~AudioFileWriter()
{
  if (!mCommitted)
    Discard();
}

void AudioFileWriter::Write(const double* const* channels, int nFrames)
{
  const auto needed = static_cast<size_t>(nFrames) * static_cast<size_t>(mChannels);
  if (mInterleaved.size() < needed)
    mInterleaved.resize(needed);
  for (int c = 0; c < mChannels; ++c)
    for (int i = 0; i < nFrames; ++i)
      mInterleaved[static_cast<size_t>(i) * mChannels + c] = channels[c][i];
  if (sf_writef_double(mFile, mInterleaved.data(), nFrames) != nFrames)
    throw HostError("error while writing '" + mPath + "': " + sf_strerror(mFile));
}

void AudioFileWriter::Commit()
{
  sf_write_sync(mFile);
  const int closeResult = sf_close(mFile);
  mFile = nullptr;
  if (closeResult != 0)
  {
    Discard();
    throw HostError("error while finishing '" + mPath + "'");
  }
  std::error_code ec;
  std::filesystem::rename(mTempPath, mPath, ec);
  if (ec)
  {
    Discard();
    throw HostError("cannot write '" + mPath + "': " + ec.message());
  }
  mCommitted = true;
}

void AudioFileWriter::Discard() noexcept
{
  if (mFile)
  {
    sf_close(mFile);
    mFile = nullptr;
  }
  if (!mTempPath.empty())
    std::remove(mTempPath.c_str());
}

} // namespace VelmarHost

// Preset files: the .fxp container around the state chunk, byte for byte, and the refusal of
// anything that is not such a file.

#include "IPlugAU.h"
#include "IPlugPaths.h"
#include "TempFolders.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#ifdef _WIN32
#include <atomic>
#include <chrono>
#include <random>
#include <thread>

#include <windows.h>
#else
#include "FifoWatch.h"

#include <sys/stat.h>
#endif

using namespace iplug;

namespace
{

// A plug-in whose state chunk is a fixed text, and which records what its state reader is handed.
class ChunkPlug : public IPlugAU
{
public:
  ChunkPlug() : IPlugAU(InstanceInfo{}, MakeConfig()) { GetParam(0)->InitBool("Switch", false); }

  static Config MakeConfig()
  {
    Config config;
    config.nParams = 1;
    config.plugDoesChunks = true;
    config.uniqueID = FourCharCode("Tst1");
    config.vendorVersion = 0x00010203;
    return config;
  }

  bool SerializeState(IByteChunk& chunk) const override
  {
    chunk.PutBytes(state.data(), static_cast<int>(state.size()));
    return true;
  }
  int UnserializeState(const IByteChunk& chunk, int startPos) override
  {
    ++reads;
    readFrom = startPos;
    readBytes.assign(reinterpret_cast<const char*>(chunk.GetData()) + startPos,
                     static_cast<size_t>(chunk.Size() - startPos));
    return chunk.Size();
  }

  std::string state = "STATE";
  int reads = 0;
  int readFrom = -1;
  std::string readBytes;
};

std::string BigEndian(uint32_t v)
{
  const char bytes[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                         static_cast<char>(v)};
  return std::string(bytes, 4);
}

std::string NameField(const std::string& name) { return name + std::string(28 - name.size(), '\0'); }

// The container as the widely used layout has it, written out by hand.
std::string ExpectedFile(const std::string& name, const std::string& state)
{
  return "CcnK" + BigEndian(static_cast<uint32_t>(52 + state.size())) + "FPCh" + BigEndian(1) +
         BigEndian(0x54737431) /* 'Tst1' */ + BigEndian(0x00010203) + BigEndian(1) + NameField(name) +
         BigEndian(static_cast<uint32_t>(state.size())) + state;
}

std::string Bytes(const IByteChunk& chunk)
{
  return std::string(reinterpret_cast<const char*>(chunk.GetData()), static_cast<size_t>(chunk.Size()));
}

IByteChunk Chunk(const std::string& bytes)
{
  IByteChunk chunk;
  chunk.PutBytes(bytes.data(), static_cast<int>(bytes.size()));
  return chunk;
}

TEST(PresetFile, ContainerLayoutAroundTheStateChunk)
{
  ChunkPlug plug;
  IByteChunk file;
  plug.MakeFXP(file, "Warm");
  EXPECT_EQ(Bytes(file), ExpectedFile("Warm", "STATE"));

  ChunkPlug reader;
  EXPECT_TRUE(reader.LoadPresetFromFXPChunk(file));
  EXPECT_EQ(reader.readFrom, 60) << "where the state chunk begins inside the file";
  EXPECT_EQ(reader.readBytes, "STATE");
}

TEST(PresetFile, ProgramNameIsCutToTheFieldOnACharacterBoundary)
{
  ChunkPlug plug;
  IByteChunk file;
  plug.MakeFXP(file, std::string(40, 'n').c_str());
  EXPECT_EQ(Bytes(file).substr(28, 28), NameField(std::string(27, 'n')));
  // "é" takes bytes 26 and 27: it does not fit beside the terminating zero and goes whole.
  plug.MakeFXP(file, (std::string(26, 'a') + "\xc3\xa9").c_str());
  EXPECT_EQ(Bytes(file).substr(28, 28), NameField(std::string(26, 'a')));
  plug.MakeFXP(file, nullptr);
  EXPECT_EQ(Bytes(file).substr(28, 28), NameField(""));
}

// A valid file with some bytes replaced.
struct Damage
{
  const char* what;
  size_t offset;
  std::string bytes;
};

TEST(PresetFile, AnythingButAPresetOfThisPlugInIsRefusedBeforeTheReaderSeesIt)
{
  const std::string valid = ExpectedFile("Warm", "STATE");
  std::string nameWithoutZero = valid;
  nameWithoutZero.replace(28, 28, std::string(28, 'x'));
  const std::vector<Damage> cases{
    {"chunk magic", 0, "CcnJ"},
    {"byte count too large", 4, BigEndian(58)},
    {"byte count too small", 4, BigEndian(56)},
    {"parameter list kind", 8, "FxCk"},
    {"bank", 8, "FBCh"},
    {"format version 2", 12, BigEndian(2)},
    {"other plug-in", 16, BigEndian(0x54737432)},
    {"negative parameter count", 24, BigEndian(0xFFFFFFFF)},
    {"chunk size too large", 56, BigEndian(6)},
    {"chunk size too small", 56, BigEndian(4)},
    {"chunk size negative", 56, BigEndian(0xFFFFFFFB)},
  };
  auto refused = [](const std::string& bytes, const std::string& what) {
    ChunkPlug plug;
    EXPECT_FALSE(plug.LoadPresetFromFXPChunk(Chunk(bytes))) << what;
    EXPECT_EQ(plug.reads, 0) << what;
  };
  for (const Damage& d : cases)
    refused(std::string(valid).replace(d.offset, d.bytes.size(), d.bytes), d.what);
  refused(valid.substr(0, valid.size() - 1), "truncated");
  refused(valid.substr(0, 60), "header only");
  refused(valid + "!", "one byte too many");
  refused("", "empty");
  refused(valid.substr(0, 59), "shorter than the header");
  refused(nameWithoutZero, "name without its terminating zero");
  refused(std::string(100, '\0'), "zeros");

  ChunkPlug plug;
  std::string otherVersion = valid;
  otherVersion.replace(20, 4, BigEndian(0x00020000));
  EXPECT_TRUE(plug.LoadPresetFromFXPChunk(Chunk(otherVersion))) << "the plug-in version does not matter";
}

class PresetFileOnDisk : public ::testing::Test
{
protected:
  void SetUp() override { ASSERT_TRUE(mTemp.Ok()); }
  velmar_test::TempFolder mTemp;
  const std::filesystem::path& mDir = mTemp.Path();
};

TEST_F(PresetFileOnDisk, SavedFileIsNamedAfterItselfAndLoadsBack)
{
  ChunkPlug plug;
  const std::string path = (mDir / "My Preset.fxp").string();
  ASSERT_TRUE(plug.SavePresetAsFXP(path.c_str()));
  IByteChunk file;
  ASSERT_TRUE(ReadFileToChunk(path, 1 << 20, file));
  EXPECT_EQ(Bytes(file), ExpectedFile("My Preset", "STATE"));

  ChunkPlug reader;
  EXPECT_TRUE(reader.LoadPresetFromFXP(path.c_str()));
  EXPECT_EQ(reader.readBytes, "STATE");
}

TEST_F(PresetFileOnDisk, MissingFolderFilesAndOversizedFilesAreRefused)
{
  ChunkPlug plug;
  EXPECT_FALSE(plug.SavePresetAsFXP((mDir / "missing" / "A.fxp").string().c_str()));
  EXPECT_FALSE(std::filesystem::exists(mDir / "missing"));
  EXPECT_FALSE(plug.SavePresetAsFXP(""));
  EXPECT_FALSE(plug.LoadPresetFromFXP((mDir / "absent.fxp").string().c_str()));
  EXPECT_FALSE(plug.LoadPresetFromFXP(mDir.string().c_str()));
  EXPECT_FALSE(plug.LoadPresetFromFXP(nullptr));

  // A valid container grown past the size limit (a sparse file: nothing is really written).
  plug.state = "S";
  const auto big = mDir / "Big.fxp";
  ASSERT_TRUE(plug.SavePresetAsFXP(big.string().c_str()));
  std::filesystem::resize_file(big, static_cast<uintmax_t>(IPluginBase::kMaxFXPBytes) + 1);
  EXPECT_FALSE(plug.LoadPresetFromFXP(big.string().c_str()));
  EXPECT_EQ(plug.reads, 0);
}

#ifdef _WIN32
// A named pipe in place of a preset file: loading it must neither wait for the pipe's server to
// write nor read it. Should the load block, the server disconnects after a grace period and the
// test fails instead of hanging.
TEST_F(PresetFileOnDisk, APipeNamedLikeAPresetIsRefusedWithoutWaiting)
{
  using namespace std::chrono_literals;
  const std::string pipe = "\\\\.\\pipe\\velmar-preset-" + std::to_string(std::random_device{}()) + ".fxp";
  const HANDLE server =
    CreateNamedPipeA(pipe.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr);
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  ChunkPlug plug;
  std::atomic<bool> done{false};
  bool loaded = true;
  std::thread loader([&] {
    loaded = plug.LoadPresetFromFXP(pipe.c_str());
    done = true;
  });
  bool released = false;
  for (const auto start = std::chrono::steady_clock::now(); !done.load();)
  {
    if (!released && std::chrono::steady_clock::now() - start > 2s)
      released = DisconnectNamedPipe(server) != 0;
    std::this_thread::sleep_for(10ms);
  }
  loader.join();
  CloseHandle(server);
  EXPECT_FALSE(released) << "the load waited on the pipe";
  EXPECT_FALSE(loaded);
  EXPECT_EQ(plug.reads, 0);
}
#else
// A preset named like one that is a FIFO: loading it must neither wait for a writer nor read it.
TEST_F(PresetFileOnDisk, AFifoNamedLikeAPresetIsRefusedWithoutWaiting)
{
  const std::string fifo = (mDir / "Pipe.fxp").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ChunkPlug plug;
  bool loaded = true;
  EXPECT_TRUE(velmar_test::FinishesWithoutWaitingOn(fifo, [&] { loaded = plug.LoadPresetFromFXP(fifo.c_str()); }));
  EXPECT_FALSE(loaded);
  EXPECT_EQ(plug.reads, 0);
}
#endif

} // namespace

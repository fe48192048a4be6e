// The command-line host's editor modes on a whole render of the demonstration programme: with the
// editor open the learned band gains reach the side signal; closed, the output stays what the plug-in
// gives without any editor.

#include "DemoProgramme.h"
#include "EditorHost.h"
#include "Render.h"

#include "VelmarDuskfield.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <memory>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

namespace
{

using namespace VelmarHost;

struct Captured final : BlockSink
{
  std::vector<double> left, right;
  void Write(const double* const* channels, int nFrames) override
  {
    left.insert(left.end(), channels[0], channels[0] + nFrames);
    right.insert(right.end(), channels[1], channels[1] + nFrames);
  }
};

struct Rendered
{
  Captured audio;
  RenderSummary summary;
};

// Renders the programme; with an editor mode the host's editor session runs beside it as velmar-host
// runs it, without one the plug-in is driven with no editor at all (the host before editors existed).
Rendered RenderProgramme(const std::optional<std::string>& editorMode)
{
  auto plugin = std::make_unique<VelmarDuskfield>(VelmarDuskfield::InstanceInfo{"VelmarDuskfield_View"});
  DemoProgramme source;
  RenderSettings settings;
  std::unique_ptr<EditorSession> editor;
  if (editorMode)
  {
    editor = std::make_unique<EditorSession>(*plugin, MakeEditorBackend(*editorMode), nullptr);
    settings.betweenBlocks = [&](int64_t frames) { editor->AdvanceAudioTime(frames, source.SampleRate()); };
  }
  Rendered out;
  const std::atomic<bool> cancel{false};
  EXPECT_EQ(Render(*plugin, source, &out.audio, settings, nullptr, cancel, out.summary), RenderEnd::kFinished);
  editor.reset();
  return out;
}

const Rendered& Without()
{
  static const Rendered r = RenderProgramme(std::nullopt);
  return r;
}
const Rendered& Open()
{
  static const Rendered r = RenderProgramme("open");
  return r;
}

// First frame at which two renders differ, or their length.
size_t FirstDifference(const Captured& a, const Captured& b)
{
  const size_t n = std::min(a.left.size(), b.left.size());
  for (size_t i = 0; i < n; ++i)
  {
    if (a.left[i] != b.left[i] || a.right[i] != b.right[i])
      return i;
  }
  return n;
}

// What learning computed per band, "EQ Band 0" (10 kHz) first.
std::vector<double> LearnedGains(const VelmarHost::RenderSummary& summary)
{
  std::vector<double> gains;
  for (const VelmarHost::BandSummary& band : summary.bands)
    gains.push_back(band.learnedGainDB);
  return gains;
}

TEST(EditorRender, ClosedEditorKeepsTheOutputOfAPlugInWithoutEditor)
{
  const Rendered closed = RenderProgramme("closed");
  ASSERT_EQ(closed.audio.left.size(), Without().audio.left.size());
  EXPECT_EQ(FirstDifference(closed.audio, Without().audio), closed.audio.left.size()) << "bit for bit";
  EXPECT_EQ(LearnedGains(closed.summary), LearnedGains(Without().summary));
}

// The side signal's complex amplitude at one frequency over [start, start + n) (one DFT bin).
std::complex<double> SideAt(const Captured& audio, double hz, size_t start, size_t n)
{
  std::complex<double> sum = 0.0;
  for (size_t i = 0; i < n; ++i)
  {
    const double side = (audio.left[start + i] - audio.right[start + i]) * 0.5;
    sum += side * std::polar(1.0, -2.0 * std::numbers::pi * hz * static_cast<double>(i) / 48000.0);
  }
  return sum;
}

// The published RBJ peaking equaliser (Audio EQ Cookbook), magnitude in dB at f.
double PeakingDB(double f, double f0, double gainDB, double q, double fs)
{
  const double a = std::pow(10.0, gainDB / 40.0);
  const double w0 = 2.0 * std::numbers::pi * f0 / fs;
  const double alpha = std::sin(w0) / (2.0 * q);
  const std::complex<double> z1 = std::polar(1.0, -2.0 * std::numbers::pi * f / fs);
  const std::complex<double> num = (1.0 + alpha * a) - 2.0 * std::cos(w0) * z1 + (1.0 - alpha * a) * z1 * z1;
  const std::complex<double> den = (1.0 + alpha / a) - 2.0 * std::cos(w0) * z1 + (1.0 - alpha / a) * z1 * z1;
  return 20.0 * std::log10(std::abs(num / den));
}

// With the editor open, the tick after learning completes hands the learned band gains to the side
// equaliser: from then on each band's side tones carry the equaliser's response, which the seven
// learned gains predict through the published peaking design (Q 1.5, the side equaliser's band Q).
TEST(EditorRender, OpenEditorHandsTheLearnedGainsToTheSideSignal)
{
  const Rendered& without = Without();
  const Rendered& open = Open();
  ASSERT_TRUE(open.summary.learningComplete);
  ASSERT_EQ(LearnedGains(open.summary), LearnedGains(without.summary)) << "the same learning";
  const size_t handOver = FirstDifference(open.audio, without.audio);
  ASSERT_LT(handOver, open.audio.left.size()) << "the open editor changes the output";
  EXPECT_GT(handOver, static_cast<size_t>(3 * 48000)) << "only after learning, which takes seconds";
  EXPECT_LT(handOver, static_cast<size_t>(15 * 48000));

  // The programme's tones lie on a grid of 48000 / 8192 Hz: a window of whole grid periods puts
  // each tone in one bin. The side tones of band b lie at its centre +- 1/64 of it.
  const double grid = 48000.0 / 8192.0;
  const size_t start = 15 * 48000;
  const size_t length = 23 * 8192; // ends before the fade-out at 19.7 s
  ASSERT_GT(start, handOver + 48000);
  const double centres[7] = {10000, 5000, 2500, 1250, 625, 312.5, 156.25};
  for (int b = 0; b < 7; ++b)
  {
    for (const double sign : {-1.0, 1.0})
    {
      const double f = std::round((centres[b] + sign * centres[b] / 64.0) / grid) * grid;
      const double measured = 20.0 * std::log10(std::abs(SideAt(open.audio, f, start, length)) /
                                                std::abs(SideAt(without.audio, f, start, length)));
      double expected = 0.0;
      for (int j = 0; j < 7; ++j)
        expected += PeakingDB(f, centres[j], LearnedGains(open.summary)[j], 1.5, 48000.0);
      // The band's design approximates the cookbook's sine and cosine and sets its width in octaves,
      // so the neighbouring bands' skirts differ by a few tenths of a dB; the responses themselves
      // span -4.6 to +3.1 dB here, and 0 dB everywhere without the hand-over.
      EXPECT_NEAR(measured, expected, 0.4)
        << "band " << b << " at " << f << " Hz, learned " << LearnedGains(open.summary)[b] << " dB";
    }
  }
}

} // namespace

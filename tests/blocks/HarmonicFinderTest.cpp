#include "HarmonicFinder.h"

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

namespace
{

constexpr int kBins = 4096;

std::vector<double> Spectrum(std::initializer_list<std::pair<int, double>> peaks)
{
  std::vector<double> spectrum(kBins, 0.0);
  for (auto [bin, magnitude] : peaks)
    spectrum[bin] = magnitude;
  return spectrum;
}

// A clock the test sets by hand, in whole seconds.
struct ManualClock
{
  std::shared_ptr<int> seconds = std::make_shared<int>(0);
  DspUtils::MonotonicClock Get() const
  {
    return [s = seconds] { return std::chrono::steady_clock::time_point{} + std::chrono::seconds(*s); };
  }
};

struct Filter
{
  int centerBin, width;
  double magnitude;
  bool operator==(const Filter&) const = default;
};

std::vector<Filter> Analyse(HarmonicFinder& finder, const std::vector<double>& spectrum)
{
  finder.setFFTDataMagnitude(spectrum.data());
  finder.process();
  std::vector<Filter> out;
  for (const auto& r : finder.getResults())
    out.push_back({r.centerBin, r.width, r.magnitude});
  EXPECT_EQ(finder.getNrResults(), static_cast<int>(out.size()));
  return out;
}

std::vector<Filter> Analyse(const std::vector<double>& spectrum, int harmonics = 5)
{
  HarmonicFinder finder(kBins);
  finder.setNrHarmonics(harmonics);
  return Analyse(finder, spectrum);
}

TEST(HarmonicFinder, PeakFinderKeepsStrictLocalMaxima)
{
  const std::pair<std::vector<double>, std::vector<double>> cases[] = {
    {{1, 3, 3, 1}, {0, 0, 0, 0}}, // a plateau is no peak
    {{0, 2, 1}, {0, 2, 0}},
    {{5, 1}, {0, 0}},
    {{3, 1, 2, 1, 4}, {0, 0, 2, 0, 0}}, // the ends are never peaks
  };
  for (auto [input, expected] : cases)
  {
    HarmonicFinder::peakFinder(input.data(), static_cast<int>(input.size()));
    EXPECT_EQ(input, expected);
  }
}

// Candidates lie strictly between two neighbouring harmonics of the fundamental (the strongest
// bin): peaks below it or on a harmonic never count.
TEST(HarmonicFinder, CandidatesLieStrictlyBetweenHarmonics)
{
  const auto spectrum = Spectrum({{200, 10}, {100, 5}, {400, 5}, {850, 5}});
  // 850 lies between 800 and 1000, 50 bins from the nearer harmonic: width 100.
  EXPECT_EQ(Analyse(spectrum), (std::vector<Filter>{{850, 100, 5}}));
  EXPECT_TRUE(Analyse(spectrum, 1).empty()) << "one harmonic bounds no interval";
  // Above the highest harmonic (5 x 200 = 1000) nothing counts either.
  EXPECT_TRUE(Analyse(Spectrum({{200, 10}, {1100, 5}})).empty());
}

TEST(HarmonicFinder, FundamentalIsTheLowerOfEqualMaxima)
{
  // Fundamental 300: 500 lies between 300 and 600 and 600 is a harmonic. (With 500 as the
  // fundamental, 600 would be the candidate instead.)
  const auto results = Analyse(Spectrum({{300, 10}, {500, 10}, {600, 5}}));
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].centerBin, 500);
}

TEST(HarmonicFinder, MaximumQSetsTheMinimumWidth)
{
  // Fundamental 199: bin 1000 is 5 bins above the harmonic 995, so its reach gives width 10;
  // at Q 48 a filter at bin 1000 is at least ceil(1000 / 48) = 21 wide.
  HarmonicFinder finder(kBins);
  finder.setNrHarmonics(6);
  EXPECT_EQ(Analyse(finder, Spectrum({{199, 10}, {1000, 5}})), (std::vector<Filter>{{1000, 21, 5}}));
}

TEST(HarmonicFinder, TooCloseOverlappingFiltersCollapseIntoTheStronger)
{
  // Fundamental 400; 1000 and 1030 lie between 800 and 1200, 30 bins apart: widths 60, and
  // 30 < ceil(1000/48) + ceil(1030/48) = 21 + 22 with overlapping intervals.
  EXPECT_EQ(Analyse(Spectrum({{400, 10}, {1000, 5}, {1030, 6}})), (std::vector<Filter>{{1030, 60, 6}}));
}

TEST(HarmonicFinder, SeparateFiltersComeStrongestFirst)
{
  // 820 is 20 bins above the harmonic 800 (width 40, interval 800-840); 1100 is 100 bins
  // below 1200 (width 200, interval 1000-1200): a gap between them keeps both.
  EXPECT_EQ(Analyse(Spectrum({{400, 10}, {820, 4}, {1100, 6}})), (std::vector<Filter>{{1100, 200, 6}, {820, 40, 4}}));
}

TEST(HarmonicFinder, HarmonicCountIsClampedToTheTable)
{
  // Fundamental 2: with 1000 harmonics bin 601 would lie between 600 and 602, but the table
  // holds 256 harmonics (up to bin 512).
  HarmonicFinder finder(kBins);
  finder.setNrHarmonics(1000);
  const auto results = Analyse(finder, Spectrum({{2, 10}, {301, 5}, {601, 5}}));
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].centerBin, 301);
  EXPECT_EQ(results[0].width, 7) << "ceil(301 / 48)";
}

TEST(HarmonicFinder, PeakHoldAndThresholdOnlyRise)
{
  HarmonicFinder finder(kBins);
  finder.setFFTDataMagnitude(Spectrum({{400, 10}, {850, 5}}).data());
  EXPECT_DOUBLE_EQ(finder.getDynThreshold(), 0.3 * 15.0 / kBins);
  // A later spectrum adds its peaks to the held ones; the threshold follows the held sum.
  const auto results = Analyse(finder, Spectrum({{1100, 6}}));
  EXPECT_DOUBLE_EQ(finder.getDynThreshold(), 0.3 * 21.0 / kBins);
  EXPECT_EQ(results.size(), 2u);
  finder.setFFTDataMagnitude(Spectrum({}).data());
  EXPECT_DOUBLE_EQ(finder.getDynThreshold(), 0.3 * 21.0 / kBins);

  finder.resetAnalysis();
  EXPECT_EQ(finder.getDynThreshold(), 0.0);
  EXPECT_EQ(finder.getNrResults(), 0);
  EXPECT_TRUE(finder.getResults().empty());
}

TEST(HarmonicFinder, AnalysisEndsThirtySecondsAfterItsFirstProcess)
{
  const auto first = Spectrum({{400, 10}, {850, 5}});
  const auto more = Spectrum({{1100, 6}});
  for (int late : {29, 30})
  {
    ManualClock clock;
    HarmonicFinder finder(kBins);
    finder.setClock(clock.Get());
    EXPECT_EQ(Analyse(finder, first).size(), 1u);
    *clock.seconds = late;
    EXPECT_EQ(Analyse(finder, more).size(), late < 30 ? 2u : 1u) << late;
  }

  // A process before any spectrum does nothing, but it starts the clock.
  ManualClock clock;
  HarmonicFinder finder(kBins);
  finder.setClock(clock.Get());
  finder.process();
  *clock.seconds = 30;
  EXPECT_TRUE(Analyse(finder, first).empty());
  finder.resetAnalysis(); // a new analysis: the 30 seconds start again
  EXPECT_EQ(Analyse(finder, first).size(), 1u);
}

TEST(HarmonicFinder, DegenerateSettingsStayDefined)
{
  for (double q : {0.0, -5.0, 1e-300})
  {
    HarmonicFinder finder(kBins);
    finder.setMaxQ(q);
    const auto results = Analyse(finder, Spectrum({{400, 10}, {850, 5}}));
    ASSERT_EQ(results.size(), 1u) << q;
    EXPECT_EQ(results[0].centerBin, 850);
  }
  HarmonicFinder empty(0);
  empty.setFFTDataMagnitude(nullptr);
  empty.setDynThreshold(1.0);
  empty.process();
  EXPECT_EQ(empty.getNrResults(), 0);
}

// Overlapping filters far enough apart still form one group: a later interval that reaches past
// the group's end extends it (the stronger filter represents the group), one inside it is dropped.
TEST(HarmonicFinder, SweepGroupsOverlappingFiltersThatAreNotTooClose)
{
  // Fundamental 400. 850 reaches from 800 to the peak at 1000: width 100, interval 800-900.
  // 1000 reaches back to 850 and up to 1200: width 300, interval 850-1150. 150 bins apart is not
  // too close (ceil(850/48) + ceil(1000/48) = 39), but the intervals overlap.
  EXPECT_EQ(Analyse(Spectrum({{400, 10}, {850, 6}, {1000, 5}})), (std::vector<Filter>{{850, 100, 6}}));
  EXPECT_EQ(Analyse(Spectrum({{400, 10}, {850, 5}, {1000, 7}})), (std::vector<Filter>{{1000, 300, 7}}));

  // A filter found earlier keeps its width while it is no peak any more: 1000 (800-1200) holds a
  // later peak at 900 (interval 801-999, 100 bins away, not too close), which is dropped; 999,
  // too close to 1000, joins the group and, stronger, represents it.
  HarmonicFinder finder(kBins);
  EXPECT_EQ(Analyse(finder, Spectrum({{400, 10}, {1000, 5}})), (std::vector<Filter>{{1000, 400, 5}}));
  EXPECT_EQ(Analyse(finder, Spectrum({{400, 10}, {900, 7}, {999, 5.5}, {1000, 5}})),
            (std::vector<Filter>{{999, 198, 5.5}}));
}

// A candidate's width is the smallest any analysis of the run gave it.
TEST(HarmonicFinder, WidthsOnlyShrinkAcrossCalls)
{
  HarmonicFinder finder(kBins);
  // Alone between 800 and 1200: width 400.
  EXPECT_EQ(Analyse(finder, Spectrum({{400, 10}, {1000, 5}})), (std::vector<Filter>{{1000, 400, 5}}));
  // A peak at 1150 limits its reach to 150: width 300. (1150 itself, interval 1100-1200,
  // extends the group that 1000 represents.)
  EXPECT_EQ(Analyse(finder, Spectrum({{400, 10}, {1000, 5}, {1150, 4}})), (std::vector<Filter>{{1000, 300, 5}}));
  // 1151 outgrows 1150, which is no peak any more: 1000 would now reach 151 (width 302), but
  // keeps 300.
  EXPECT_EQ(Analyse(finder, Spectrum({{400, 10}, {1000, 5}, {1150, 4}, {1151, 4.5}})),
            (std::vector<Filter>{{1000, 300, 5}}));
}

// Above the last bin a peak's reach ends one past it, as at a harmonic.
TEST(HarmonicFinder, RightReachEndsOnePastTheSpectrum)
{
  constexpr int kShort = 1000;
  HarmonicFinder finder(kShort);
  std::vector<double> spectrum(kShort, 0.0);
  spectrum[400] = 10.0; // harmonics 400, 800, 1200: 980 lies between 800 and 1200
  spectrum[980] = 5.0;
  // Right end 1000 (20 bins), left end 800 (180 bins): width 40.
  EXPECT_EQ(Analyse(finder, spectrum), (std::vector<Filter>{{980, 40, 5}}));
}

} // namespace

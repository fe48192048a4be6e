#pragma once
// The reliability battery's common ground: one seed for the whole run, a random generator per case
// derived from it, and a budget that says how many cases a test runs.
//
//   VELMAR_RELIABILITY_SEED     the run's seed (decimal or 0x hex; default: a fixed seed, so CI
//                               runs the same cases every time)
//   VELMAR_RELIABILITY_SECONDS  after its minimum number of cases, each randomised test goes on
//                               drawing cases until this many seconds have passed (default 0)
//
// Case n of a test draws only from its own generator, made from the seed, the test's name and n.
// A failure names the seed and the case; running the test again with that seed replays the same
// cases in the same order, so every failure comes back.

#include <gtest/gtest.h>

#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <utility>

namespace Battery
{

inline uint64_t SplitMix(uint64_t x)
{
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

inline uint64_t Seed()
{
  static const uint64_t seed = [] {
    const char* text = std::getenv("VELMAR_RELIABILITY_SEED");
    return text && *text ? std::strtoull(text, nullptr, 0) : uint64_t{0x5EEDF00Du};
  }();
  return seed;
}

inline double ExtraSeconds()
{
  static const double seconds = [] {
    const char* text = std::getenv("VELMAR_RELIABILITY_SECONDS");
    const double value = text ? std::strtod(text, nullptr) : 0.0;
    return value > 0.0 ? value : 0.0;
  }();
  return seconds;
}

// What to set to see a failing case again.
inline std::string Repro(uint64_t caseIndex)
{
  char text[96];
  std::snprintf(text, sizeof(text), "reproduce with VELMAR_RELIABILITY_SEED=%" PRIu64 " (case %" PRIu64 ")", Seed(),
                caseIndex);
  return text;
}

inline uint64_t NameHash(const std::string& name)
{
  uint64_t h = 1469598103934665603ull; // FNV-1a
  for (unsigned char c : name)
    h = (h ^ c) * 1099511628211ull;
  return h;
}

// The current test's full name.
inline std::string TestName()
{
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return info ? std::string(info->test_suite_name()) + "." + info->name() : std::string("none");
}

class Rng
{
public:
  explicit Rng(uint64_t seed) : mEngine(SplitMix(seed)) {}
  // The generator of case `n` of a stream named `stream` within the current test.
  static Rng ForCase(uint64_t n, const std::string& stream = "")
  {
    return Rng(SplitMix(Seed() ^ NameHash(TestName() + "/" + stream)) + n);
  }

  uint64_t Bits() { return mEngine(); }
  // Whole number in [lo, hi].
  long Int(long lo, long hi) { return std::uniform_int_distribution<long>(lo, hi)(mEngine); }
  double Real(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(mEngine); }
  bool Chance(double p) { return std::bernoulli_distribution(p)(mEngine); }
  template <class Container> const auto& Pick(const Container& c)
  {
    return c[static_cast<size_t>(Int(0, static_cast<long>(std::size(c)) - 1))];
  }
  std::mt19937_64& Engine() { return mEngine; }

private:
  std::mt19937_64 mEngine;
};

// How many cases a randomised test runs: at least `minimum`, then more until the extra seconds of
// the run have passed. Prints the count when done, for the battery's figures.
class Budget
{
public:
  explicit Budget(uint64_t minimum, std::string label = "")
      : mLabel(std::move(label)), mMinimum(minimum),
        mDeadline(std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                       std::chrono::duration<double>(ExtraSeconds())))
  {
  }
  ~Budget()
  {
    const std::string name = TestName() + (mLabel.empty() ? "" : " " + mLabel);
    std::printf("[reliability] %s: %" PRIu64 " cases, seed %" PRIu64 "\n", name.c_str(), mCount, Seed());
    std::fflush(stdout);
  }
  Budget(const Budget&) = delete;
  Budget& operator=(const Budget&) = delete;

  // True while another case is due; stops at once after a fatal failure.
  bool Next()
  {
    if (::testing::Test::HasFatalFailure())
      return false;
    if (mCount >= mMinimum && std::chrono::steady_clock::now() >= mDeadline)
      return false;
    ++mCount;
    return true;
  }
  // The index of the case that Next just admitted.
  uint64_t Case() const { return mCount - 1; }
  uint64_t Count() const { return mCount; }

private:
  std::string mLabel;
  uint64_t mMinimum;
  std::chrono::steady_clock::time_point mDeadline;
  uint64_t mCount = 0;
};

} // namespace Battery

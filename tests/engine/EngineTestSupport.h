#pragma once
// Signals and helpers shared by the engine tests.

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace engine_test
{

struct StereoBlock
{
  std::vector<double> left, right;
  int Frames() const { return static_cast<int>(left.size()); }
};

// A block whose left/right Pearson correlation is exactly r (n a multiple of 4): left is the
// pattern a = +1 +1 -1 -1, right mixes a with b = +1 -1 +1 -1, which is orthogonal to it and
// has the same mean (0) and variance (1). Right stays below left, so the peak is `amplitude`.
inline StereoBlock Correlated(double r, int n = 512, double amplitude = 0.5)
{
  StereoBlock block{std::vector<double>(static_cast<size_t>(n)), std::vector<double>(static_cast<size_t>(n))};
  const double s = std::sqrt(1.0 - r * r);
  for (int i = 0; i < n; ++i)
  {
    const double a = (i % 4 < 2) ? 1.0 : -1.0;
    const double b = (i % 2 == 0) ? 1.0 : -1.0;
    block.left[static_cast<size_t>(i)] = amplitude * a;
    block.right[static_cast<size_t>(i)] = amplitude * 0.5 * (r * a + s * b);
  }
  return block;
}

// Uniform white noise in [-1, 1), the same sequence on every platform.
class Noise
{
public:
  explicit Noise(std::uint32_t seed) : mEngine(seed) {}
  double operator()() { return static_cast<double>(mEngine()) / 2147483648.0 - 1.0; }

private:
  std::mt19937 mEngine;
};

// Noise on the left and rightSign x the same noise on the right.
inline StereoBlock Mirrored(Noise& noise, double rightSign, int n = 512, double amplitude = 0.5)
{
  StereoBlock block{std::vector<double>(static_cast<size_t>(n)), std::vector<double>(static_cast<size_t>(n))};
  for (size_t i = 0; i < block.left.size(); ++i)
  {
    block.left[i] = amplitude * noise();
    block.right[i] = rightSign * block.left[i];
  }
  return block;
}

// Restores `text` into an engine and checks that it throws the JSON library's type error, or
// nothing at all.
template <typename Engine>
void ExpectRestore(Engine& engine, const std::string& text, bool throws, const std::string& what)
{
  const nlohmann::json record = nlohmann::json::parse(text);
  if (throws)
    EXPECT_THROW(engine.UnserializeState(record), nlohmann::json::type_error) << what;
  else
    EXPECT_NO_THROW(engine.UnserializeState(record)) << what;
}

} // namespace engine_test

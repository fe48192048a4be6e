#pragma once
// A saved state record edited into a project saved with eight of the nine analysis items learned
// (every band and the whole band before the equaliser, not the whole band after it) and the learned
// band gains handed over to the band parameters: what a host restores when a project was saved
// while the last item was still being learned.

#include <cstddef>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace VelmarTest
{
inline void MakeEightOfNineLearned(nlohmann::json& record)
{
  const std::vector<double> gains{3.6, 1.8, 2.4, 0.6, 1.2, 1.8, -3.0};
  auto& meter = record["correlationMeter"];
  meter["minCorrelation"] = {0.9, 0.5, 0.6, 0.3, 0.7, 0.8, 0.3};
  meter["bandLearned"] = std::vector<bool>(7, true);
  meter["widebandMinCorrelation"] = 0.4;
  meter["widebandLearned"] = true;
  meter["postEqWidebandMinCorrelation"] = 0.5;
  record["autoSideEQ"]["baseBandGains"] = gains;
  record["autoSideEQ"]["bandGains"] = gains;
  for (auto& param : record["params"])
    for (std::size_t b = 0; b < gains.size(); ++b)
      if (param["name"] == "EQ Band " + std::to_string(b))
        param["value"] = gains[b];
}
} // namespace VelmarTest

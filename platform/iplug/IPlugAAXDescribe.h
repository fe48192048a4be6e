#pragma once
// The identity that the AAX wrapper publishes to the host, built from the plug-in's configuration
// and the deliverable's AAX settings. Our own minimal stand-in records, not taken from any SDK.

#include "IPlugConfig.h"

#include <cstdint>
#include <string>
#include <vector>

namespace iplug
{

// The deliverable's AAX settings beside the configuration record.
struct AAXSettings
{
  // Plug-in type identifiers, one per channel configuration in the configuration's order.
  std::vector<int32_t> nativeTypeIDs;
  std::vector<int32_t> audioSuiteTypeIDs;
  uint32_t category = 0;
  std::string effectID;
};

// One channel configuration as the host sees it.
struct AAXStemDescription
{
  int nIn = 0;
  int nOut = 0;
  int32_t nativeTypeID = 0;
  int32_t audioSuiteTypeID = 0;
};

struct AAXDescription
{
  // Each line of the plug-in name is registered as one name.
  std::vector<std::string> effectNames;
  std::string manufacturerName;
  int32_t manufacturerID = 0;
  int32_t productID = 0;
  std::vector<AAXStemDescription> stems;
  uint32_t category = 0;
  uint32_t packageVersion = 0;
  std::string effectID;
};

// The description of a plug-in with this configuration. A channel configuration without a type
// identifier in the settings is not published.
AAXDescription DescribeAAX(const Config& config, const AAXSettings& settings);

} // namespace iplug

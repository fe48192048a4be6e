/*
 * Builds the identity that the AAX wrapper publishes from the plug-in's configuration and its AAX
 * settings. Null name strings become empty. Each channel configuration is paired by index with one
 * native and one AudioSuite type identifier.
 */
#include "IPlugAAXDescribe.h"

#include "IPlugProcessor.h"

namespace iplug
{

AAXDescription DescribeAAX(const Config& config, const AAXSettings& settings)
{
  AAXDescription d;
  const std::string name = config.pluginName ? config.pluginName : "";
  std::string::size_type start = 0;
  // Splits the name at each newline and skips empty lines. For example, "A\n\nB" yields "A" and
  // "B", "A\n" yields only "A", and an empty name yields no names.
  while (start <= name.size())
  {
    const std::string::size_type end = name.find('\n', start);
    const std::string line = name.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!line.empty())
      d.effectNames.push_back(line);
    if (end == std::string::npos)
      break;
    start = end + 1;
  }
  d.manufacturerName = config.mfrName ? config.mfrName : "";
  d.manufacturerID = config.mfrID;
  d.productID = config.uniqueID;

  // The processor reads the channel configurations the same way for every deliverable.
  const IPlugProcessor processor(config);
  const auto& ioConfigs = processor.GetIOConfigs();
  for (size_t i = 0; i < ioConfigs.size(); ++i)
  {
    // Configurations beyond the shorter of the two identifier lists get no stem.
    if (i >= settings.nativeTypeIDs.size() || i >= settings.audioSuiteTypeIDs.size())
      break;
    d.stems.push_back({ioConfigs[i].nIn, ioConfigs[i].nOut, settings.nativeTypeIDs[i], settings.audioSuiteTypeIDs[i]});
  }
  d.category = settings.category;
  d.packageVersion = static_cast<uint32_t>(config.vendorVersion);
  d.effectID = settings.effectID;
  return d;
}

} // namespace iplug

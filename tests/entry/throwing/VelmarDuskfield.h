#pragma once
// Stands in for the plug-in class when the Audio Unit entry glue is built for its failure test:
// the constructor builds the framework base and a member, then throws.

#include "config.h"

#include "IPlugAU.h"

#include <vector>

class VelmarDuskfield : public iplug::IPlugAU
{
public:
  using InstanceInfo = iplug::IPlugAU::InstanceInfo;

  // Throws std::runtime_error("construction of <view class name> failed").
  explicit VelmarDuskfield(const InstanceInfo& info);

private:
  std::vector<double> mWorkArray;
};

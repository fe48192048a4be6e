/*
 * Gives each parameter identifier its starting value in a default set.
 */
#include "Dsp/Params.h"

namespace Dsp
{

double defaultParamValue(ParamID id)
{
  switch (id)
  {
  case idSampleRate:
    return 44100.0;
  case idFrequency:
    return 2000.0;
  case idQ:
    return 1.0;
  case idBandwidth:
    return 1.0;
  case idBandwidthHz:
    return 500.0;
  case idGain:
    return -6.0;
  case idSlope:
    return 1.0;
  case idOrder:
    return 1.0;
  }
  // A value outside the enumeration gives 0.
  return 0.0;
}

} // namespace Dsp

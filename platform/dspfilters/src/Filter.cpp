/*
 * Keeps a filter's parameter set, counts each change, and passes the whole set to the design after
 * it.
 */
#include "Dsp/Filter.h"

namespace Dsp
{

// An index out of range reads as 0.
double Filter::getParam(int index) const { return index >= 0 && index < getNumParams() ? m_params[index] : 0.0; }

void Filter::setParams(const Params& parameters)
{
  m_params = parameters;
  ++m_changes;
  doSetParams(m_params);
}

void Filter::setParam(int index, double value)
{
  // An index out of range changes nothing and triggers no redesign.
  if (index < 0 || index >= getNumParams())
    return;
  m_params[index] = value;
  ++m_changes;
  doSetParams(m_params);
}

bool Filter::setParamById(int paramId, double value)
{
  const int index = findParamId(paramId);
  if (index < 0)
    return false;
  setParam(index, value);
  return true;
}

} // namespace Dsp

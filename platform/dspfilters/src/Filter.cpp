#include "Dsp/Filter.h"

namespace Dsp
{

Params Filter::getDefaultParams() const
{
  Params p;
  for (int i = 0; i < getNumParams(); ++i)
    p[i] = defaultParamValue(static_cast<ParamID>(getParamId(i)));
  return p;
}

int Filter::findParamId(int paramId) const
{
  for (int i = 0; i < getNumParams(); ++i)
    if (getParamId(i) == paramId) return i;
  return -1;
}

double Filter::getParam(int index) const
{
  return index >= 0 && index < getNumParams() ? m_params[index] : 0.0;
}

void Filter::setParams(const Params& parameters)
{
  m_params = parameters;
  doSetParams(m_params);
}

void Filter::setParam(int index, double value)
{
  if (index < 0 || index >= getNumParams()) return;
  m_params[index] = value;
  doSetParams(m_params);
}

bool Filter::setParamById(int paramId, double value)
{
  const int index = findParamId(paramId);
  if (index < 0) return false;
  setParam(index, value);
  return true;
}

} // namespace Dsp

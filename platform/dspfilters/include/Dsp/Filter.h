#pragma once

#include "Dsp/Biquad.h"
#include "Dsp/Params.h"

#include <algorithm>
#include <complex>

namespace Dsp
{

// A filter design with its parameters, its per-channel state and in-place processing; the common
// face of every design, so that callers can hold designs of different kinds alike.
class Filter
{
public:
  virtual ~Filter() = default;

  virtual Kind getKind() const = 0;
  virtual int getNumParams() const = 0;
  // Identifier of the parameter at an index, or -1 outside 0..getNumParams()-1.
  virtual int getParamId(int index) const = 0;
  virtual int getNumChannels() const = 0;

  Params getDefaultParams() const;
  // Index of the parameter with this identifier, or -1 when the design has none.
  int findParamId(int paramId) const;

  // The parameters the design is set to (during a smoothed transition: the values it glides to).
  const Params& getParams() const { return m_params; }
  double getParam(int index) const;

  // Each of these redesigns. An index or identifier the design lacks changes nothing
  // (setParamById then answers false).
  void setParams(const Params& parameters);
  void setParam(int index, double value);
  bool setParamById(int paramId, double value);

  // Clears the filter state; the parameters and any transition stay.
  virtual void reset() = 0;
  // Back to the state of a new design: default parameters with none received yet, state
  // cleared, no transition; a smoothed design takes the new transition length. Lets an owner
  // rebuild its designs for another sample rate without allocating.
  virtual void restart(int transitionSamples) = 0;

  // Response of the design's parameters (not of a transition in progress) at a frequency given as a
  // fraction of the sample rate.
  virtual std::complex<double> response(double normalizedFrequency) const = 0;

  // Filters numSamples frames in place, one pointer per channel.
  virtual void process(int numSamples, double* const* arrayOfChannels) = 0;

protected:
  virtual void doSetParams(const Params& parameters) = 0;

  Params m_params;
};

// The static description of a design class: its kind and its parameters in index order.
template <class DesignClass> class FilterDesignBase : public Filter
{
public:
  Kind getKind() const override { return DesignClass::kind; }
  int getNumParams() const override { return static_cast<int>(DesignClass::params.size()); }
  int getParamId(int index) const override
  {
    return index >= 0 && index < getNumParams() ? DesignClass::params[static_cast<std::size_t>(index)] : -1;
  }
};

// A design with per-channel state of StateType for each of its sections; parameter changes take
// effect at once.
template <class DesignClass, int Channels = 1, class StateType = DirectFormII>
class FilterDesign : public FilterDesignBase<DesignClass>
{
public:
  FilterDesign() { initialise(); }

  int getNumChannels() const override { return Channels; }

  void reset() override
  {
    for (auto& channel : m_state)
      for (auto& stage : channel)
        stage.reset();
  }

  void restart(int) override
  {
    initialise();
    reset();
  }

  std::complex<double> response(double normalizedFrequency) const override
  {
    return cascadeResponse(m_design.stages(), normalizedFrequency);
  }

  void process(int numSamples, double* const* arrayOfChannels) override
  {
    if (numSamples <= 0) return;
    processSamples(m_design, 0, numSamples, arrayOfChannels);
    flushTinyState();
  }

protected:
  void doSetParams(const Params& parameters) override { m_design.setParams(parameters); }

  // Runs frames [from, to) of every channel through the sections of design.
  void processSamples(const DesignClass& design, int from, int to, double* const* arrayOfChannels)
  {
    const auto stages = design.stages();
    const int numStages = static_cast<int>(stages.size());
    // Sections that come into use again after a change of order start from silence.
    for (int s = m_activeStages; s < numStages; ++s)
      for (auto& channel : m_state)
        channel[static_cast<std::size_t>(s)].reset();
    m_activeStages = numStages;

    for (int ch = 0; ch < Channels; ++ch)
    {
      double* samples = arrayOfChannels[ch];
      auto& state = m_state[static_cast<std::size_t>(ch)];
      for (int i = from; i < to; ++i)
      {
        double v = samples[i];
        for (int s = 0; s < numStages; ++s)
          v = state[static_cast<std::size_t>(s)].process1(v, stages[static_cast<std::size_t>(s)]);
        samples[i] = v;
      }
    }
  }

  void flushTinyState()
  {
    for (auto& channel : m_state)
      for (int s = 0; s < m_activeStages; ++s)
        channel[static_cast<std::size_t>(s)].flushTiny();
  }

  DesignClass m_design;

private:
  void initialise()
  {
    this->m_params = this->getDefaultParams();
    m_design.setParams(this->m_params);
    m_activeStages = static_cast<int>(m_design.stages().size());
  }

  std::array<std::array<StateType, DesignClass::maxStages>, Channels> m_state{};
  int m_activeStages = 0;
};

// A design whose parameter changes glide over a fixed number of processed samples.
//
// The first parameter set is taken at once. Every later change redesigns the target at once (what
// response() reports) and starts a transition of transitionSamples processed samples from wherever
// the parameters are: every parameter but the one at index 1 moves in equal steps towards its
// target, recomputing the design for every sample, while the one at index 1 (a frequency or an
// order, where a glide would sweep or is meaningless) takes its target at once. The steps are
// worked out afresh at the start of each block, so a new change during a transition simply
// continues from the values reached.
template <class DesignClass, int Channels = 1, class StateType = DirectFormII>
class SmoothedFilterDesign : public FilterDesign<DesignClass, Channels, StateType>
{
  using Base = FilterDesign<DesignClass, Channels, StateType>;

public:
  explicit SmoothedFilterDesign(int transitionSamples) : m_transitionSamples(std::max(0, transitionSamples))
  {
  }

  int getTransitionSamples() const { return m_transitionSamples; }
  // Samples left in the transition in progress, 0 when there is none.
  int getRemainingTransitionSamples() const { return m_remaining; }

  void restart(int transitionSamples) override
  {
    Base::restart(transitionSamples);
    m_transitionSamples = std::max(0, transitionSamples);
    m_remaining = 0;
    m_received = false;
  }

  void process(int numSamples, double* const* arrayOfChannels) override
  {
    if (numSamples <= 0) return;
    int i = 0;
    if (m_remaining > 0)
    {
      const Params& target = this->m_params;
      const int numParams = this->getNumParams();
      double step[maxParameters] = {};
      for (int k = 0; k < numParams; ++k)
        if (k != 1) step[k] = (target[k] - m_current[k]) / m_remaining;
      const int glide = std::min(numSamples, m_remaining);
      for (; i < glide; ++i)
      {
        if (--m_remaining == 0)
          m_current = target;
        else
          for (int k = 0; k < numParams; ++k)
            m_current[k] += step[k];
        m_transitionDesign.setParams(m_current);
        this->processSamples(m_transitionDesign, i, i + 1, arrayOfChannels);
      }
    }
    if (i < numSamples) this->processSamples(this->m_design, i, numSamples, arrayOfChannels);
    this->flushTinyState();
  }

protected:
  void doSetParams(const Params& parameters) override
  {
    this->m_design.setParams(parameters);
    if (!m_received || m_transitionSamples == 0)
    {
      m_received = true;
      m_current = parameters;
      m_remaining = 0;
      return;
    }
    m_current[1] = parameters[1];
    // Nothing left to glide: the target design is already what every sample would compute.
    m_remaining = m_current == parameters ? 0 : m_transitionSamples;
  }

private:
  int m_transitionSamples;
  int m_remaining = 0;
  bool m_received = false;
  Params m_current;
  DesignClass m_transitionDesign;
};

} // namespace Dsp

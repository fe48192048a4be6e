#pragma once

#include "Dsp/Biquad.h"
#include "Dsp/Params.h"

#include <algorithm>
#include <bit>
#include <complex>
#include <cstdint>
#include <span>
#include <type_traits>

namespace Dsp
{

// One fixed section of a design together with the state of the channel it runs on: what a caller
// needs to run the design side by side with others (Dsp/SideBySide.h). An aggregate without default
// values, so that arrays of them cost nothing until filled; SteadySection{} is the empty one.
struct SteadySection
{
  const BiquadBase* section;
  DirectFormII* state;

  explicit operator bool() const { return section != nullptr && state != nullptr; }
};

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

  virtual Params getDefaultParams() const = 0;
  // Index of the parameter with this identifier, or -1 when the design has none.
  virtual int findParamId(int paramId) const = 0;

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

  // Filters this design's channels and partner's channels, each design with its own parameters and
  // state, exactly as two process() calls would. A design may share work with a partner of its own
  // kind that is in the same state (two channels of one band, for instance).
  virtual void processPair(Filter& partner, int numSamples, double* const* arrayOfChannels,
                           double* const* partnerChannels)
  {
    process(numSamples, arrayOfChannels);
    partner.process(numSamples, partnerChannels);
  }

  // Side-by-side processing. When the next block of a channel runs through one fixed section (a
  // design of one section, no transition in progress), steadySection hands out that section and the
  // channel's state; a caller that advances the state over the block with DirectFormII's arithmetic
  // and then flushes it (DirectFormII::flushTiny, or flushTinyLanes of Dsp/SideBySide.h), for every
  // channel of the design, has done exactly what process() does. Otherwise the answer is empty and
  // the block goes through process().
  virtual SteadySection steadySection(int /*channel*/) { return {}; }

  // Counts the changes that can end a steady run: every parameter set received and every restart.
  // While it stands still, a section that steadySection handed out stays what it would hand out
  // again (the section and the state live as long as the design).
  std::uint64_t getChangeCount() const { return m_changes; }

protected:
  virtual void doSetParams(const Params& parameters) = 0;

  Params m_params;
  std::uint64_t m_changes = 0;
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
  // Both answered from tables built at compile time: a rebuild asks them for every design it restarts.
  Params getDefaultParams() const override { return kDefaults; }
  int findParamId(int paramId) const override
  {
    for (std::size_t i = 0; i < DesignClass::params.size(); ++i)
      if (DesignClass::params[i] == paramId)
        return static_cast<int>(i);
    return -1;
  }

private:
  static constexpr Params kDefaults = [] {
    Params p;
    for (std::size_t i = 0; i < DesignClass::params.size(); ++i)
      p[static_cast<int>(i)] = defaultParamValue(static_cast<ParamID>(DesignClass::params[i]));
    return p;
  }();
};

// A design with per-channel state of StateType for each of its sections; parameter changes take
// effect at once.
//
// The coefficients of a parameter set are worked out when they are first needed (by processing or
// a response), not when the set arrives: an owner that keeps many designs ready, most of them
// unused, pays nothing for setting up the ones it never runs, and a design that receives several
// sets between two blocks is worked out once.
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
    return cascadeResponse(design().stages(), normalizedFrequency);
  }

  void process(int numSamples, double* const* arrayOfChannels) override
  {
    if (numSamples <= 0)
      return;
    processSamples(design(), 0, numSamples, arrayOfChannels);
    flushTinyState();
  }

  SteadySection steadySection(int channel) override
  {
    if constexpr (std::is_same_v<StateType, DirectFormII>)
    {
      const auto stages = design().stages();
      if (stages.size() != 1 || channel < 0 || channel >= Channels)
        return {};
      // useStages() for one section: it starts from silence if it was not in use.
      if (m_activeStages < 1)
        for (auto& state : m_state)
          state[0].reset();
      m_activeStages = 1;
      return {&stages[0], &m_state[static_cast<std::size_t>(channel)][0]};
    }
    else
      return {};
  }

protected:
  // The parameters are in m_params already (Filter::setParams); they are designed when next needed.
  void doSetParams(const Params&) override { m_designPending = true; }

  // The design of the current parameters.
  const DesignClass& design() const
  {
    if (m_designPending)
    {
      m_design.setParams(this->m_params);
      m_designPending = false;
    }
    return m_design;
  }

  // Runs frames [from, to) of every channel through the sections of design.
  void processSamples(const DesignClass& design, int from, int to, double* const* arrayOfChannels)
  {
    const auto stages = useStages(design);
    // Section after section over the whole run: each sample still passes the sections in order, with
    // the same arithmetic, but every section is one tight loop.
    for (int ch = 0; ch < Channels; ++ch)
    {
      double* samples = arrayOfChannels[ch] + from;
      auto& state = m_state[static_cast<std::size_t>(ch)];
      for (std::size_t s = 0; s < stages.size(); ++s)
        state[s].process(samples, to - from, stages[s]);
    }
  }

  // Runs frame i of every channel through the sections of design (a design that changes per sample).
  void processFrame(const DesignClass& design, int i, double* const* arrayOfChannels)
  {
    const auto stages = useStages(design);
    for (int ch = 0; ch < Channels; ++ch)
    {
      auto& state = m_state[static_cast<std::size_t>(ch)];
      double v = arrayOfChannels[ch][i];
      for (std::size_t s = 0; s < stages.size(); ++s)
        v = state[s].process1(v, stages[s]);
      arrayOfChannels[ch][i] = v;
    }
  }

  // The sections of design about to run; those that come into use again after a change of order
  // start from silence.
  std::span<const BiquadBase> useStages(const DesignClass& design)
  {
    const auto stages = design.stages();
    const int numStages = static_cast<int>(stages.size());
    for (int s = m_activeStages; s < numStages; ++s)
      for (auto& channel : m_state)
        channel[static_cast<std::size_t>(s)].reset();
    m_activeStages = numStages;
    return stages;
  }

  void flushTinyState()
  {
    for (auto& channel : m_state)
      for (int s = 0; s < m_activeStages; ++s)
        channel[static_cast<std::size_t>(s)].flushTiny();
  }

private:
  void initialise()
  {
    ++this->m_changes;
    this->m_params = this->getDefaultParams();
    m_designPending = true;
    // The state is cleared with the restart; every section counts as unused until the first run.
    m_activeStages = 0;
  }

  mutable DesignClass m_design;
  mutable bool m_designPending = true;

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
  explicit SmoothedFilterDesign(int transitionSamples) : m_transitionSamples(std::max(0, transitionSamples)) {}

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
    run(numSamples, arrayOfChannels, nullptr, nullptr);
  }

  // Two designs of one kind gliding in step compute every per-sample design once for both.
  void processPair(Filter& partner, int numSamples, double* const* arrayOfChannels,
                   double* const* partnerChannels) override
  {
    if (m_remaining > 0)
    {
      auto* other = dynamic_cast<SmoothedFilterDesign*>(&partner);
      if (other != nullptr && other != this && glidesInStepWith(*other))
      {
        run(numSamples, arrayOfChannels, other, partnerChannels);
        return;
      }
    }
    Base::processPair(partner, numSamples, arrayOfChannels, partnerChannels);
  }

  // A block within a transition recomputes the design for every sample: never one fixed section.
  SteadySection steadySection(int channel) override
  {
    return m_remaining > 0 ? SteadySection{} : Base::steadySection(channel);
  }

protected:
  void doSetParams(const Params& parameters) override
  {
    Base::doSetParams(parameters);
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
  // Processes this design's channels and, when given, those of a partner in the same transition.
  void run(int numSamples, double* const* channels, SmoothedFilterDesign* partner, double* const* partnerChannels)
  {
    if (numSamples <= 0)
      return;
    int i = 0;
    if (m_remaining > 0)
    {
      const Params& target = this->m_params;
      const int numParams = this->getNumParams();
      double step[maxParameters] = {};
      for (int k = 0; k < numParams; ++k)
        if (k != 1)
          step[k] = (target[k] - m_current[k]) / m_remaining;
      const int glide = std::min(numSamples, m_remaining);
      for (; i < glide; ++i)
      {
        if (--m_remaining == 0)
          m_current = target;
        else
          for (int k = 0; k < numParams; ++k)
            m_current[k] += step[k];
        m_transitionDesign.setParams(m_current);
        this->processFrame(m_transitionDesign, i, channels);
        if (partner)
          partner->processFrame(m_transitionDesign, i, partnerChannels);
      }
      if (partner)
      {
        // The partner's own transition would have taken the same steps from the same values.
        partner->m_current = m_current;
        partner->m_remaining = m_remaining;
      }
    }
    if (i < numSamples)
    {
      this->processSamples(this->design(), i, numSamples, channels);
      if (partner)
        partner->processSamples(partner->design(), i, numSamples, partnerChannels);
    }
    this->flushTinyState();
    if (partner)
      partner->flushTinyState();
  }

  // Same transition, to the bit: the same samples left, the same values reached and the same target.
  bool glidesInStepWith(const SmoothedFilterDesign& other) const
  {
    const auto sameBits = [](const Params& a, const Params& b) {
      for (int k = 0; k < maxParameters; ++k)
        if (std::bit_cast<std::uint64_t>(a[k]) != std::bit_cast<std::uint64_t>(b[k]))
          return false;
      return true;
    };
    return m_remaining > 0 && m_remaining == other.m_remaining && sameBits(m_current, other.m_current) &&
           sameBits(this->m_params, other.m_params);
  }

  int m_transitionSamples;
  int m_remaining = 0;
  bool m_received = false;
  Params m_current;
  DesignClass m_transitionDesign;
};

} // namespace Dsp

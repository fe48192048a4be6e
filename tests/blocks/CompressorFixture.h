#pragma once

#include "Compressor.h"

// The compressor the block tests drive in stereo: 44.1 kHz, blocks of 512, ratio 4 above -20 dB
// with a 6 dB knee (the other settings at their defaults).
namespace blocks_test
{

inline Compressor StereoCompressor()
{
  Compressor c(1.0, 500.0, 10.0, 0.0);
  c.SetSamplerate(44100.0);
  c.SetNumChans(2);
  c.SetBlockSize(512);
  c.SetRatio(4.0);
  c.SetThreshold(-20.0);
  c.SetKneeWidth(6.0);
  return c;
}

// Every automatic setting on, with the second release envelope.
inline void AllAutomatic(Compressor& c)
{
  c.SetAutoAttack(true);
  c.SetAutoRelease(true);
  c.SetAutoThreshold(true);
  c.SetAutoKnee(true);
  c.SetAutoGain(true);
  c.SetDualReleaseEnabled(true);
}

} // namespace blocks_test

#pragma once
// What velmar-host prints: learning progress while it renders and the summary at the end.

#include "Render.h"

#include <cstdio>
#include <string>

namespace VelmarHost
{

constexpr int kLearningItems = 9;
// The "version" of the JSON summary (docs/host-summary.md): raised when a key changes its meaning
// or goes away; new keys may appear within a version.
constexpr int kSummaryJsonVersion = 1;

// Progress on standard error: a bar redrawn in place on a terminal; on anything else a plain line
// at every tenth of the way and whenever another learning item has been learned.
class ProgressPrinter
{
public:
  ProgressPrinter(std::FILE* out, bool terminal) : mOut(out), mTerminal(terminal) {}
  void Update(const RenderProgress& progress);
  // Ends the bar's line on a terminal.
  void Finish();

private:
  std::FILE* mOut;
  bool mTerminal;
  int mLastTenth = -1;
  int mLastLearned = 0;
  int mLastBarCells = -1;
  bool mBarDrawn = false;
};

struct SummaryContext
{
  std::string input;  // empty: the demonstration programme; "-": standard input
  std::string output; // empty: nothing written; "-": standard output
  // How the output holds the audio ("WAV", "24-bit PCM"); empty when nothing was written.
  std::string outputContainer;
  std::string outputEncoding;
  // Why that is not the input's coding ("RF64 ... does not hold IMA ADPCM"); empty when it is.
  std::string outputEncodingChange;
};

// A parameter's value in its unit ("150 %", "-1.5 dB", "on").
std::string ParamText(const ParamSummary& param);

std::string SummaryText(const RenderSummary& summary, const SummaryContext& context);
std::string SummaryJson(const RenderSummary& summary, const SummaryContext& context);

} // namespace VelmarHost

#pragma once

// The filter kit: parameter sets, biquad sections and cascades, Direct Form II state, RBJ and
// Butterworth designs, and designs with smoothed parameter changes.
#include "Dsp/Biquad.h"
#include "Dsp/Butterworth.h"
#include "Dsp/Filter.h"
#include "Dsp/Params.h"
#include "Dsp/RBJ.h"
#include "Dsp/SideBySide.h"

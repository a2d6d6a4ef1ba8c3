// The noise statistics record and the progress state of batch baselining.
#include "vek.h"

STATISTICS rmsstat;
short baselinemode = 0;
float progress_val = 0.0f;

#include "window.h"

#include "trig_tables.h"

// Entry i (4096/N) of the N = 4096 window, which make_trig_tables computed
// in exactly the order described: its a and b are bit for bit this N's.
void FillWindow(double* window, int points) {
  const int stride = kTablePoints / points;
  for (int i = 0; i < points; i++) window[i] = kTableWindow[i * stride];
}

// The analysis window, shared by wavspec and wavspec-plot.
#ifndef WAVSPEC_WINDOW_H
#define WAVSPEC_WINDOW_H

// Blackman window over the period N: 0.42 - 0.5 cos(2 pi i/N) + 0.08 cos(4 pi i/N),
// evaluated in this exact order: a = (i 2pi)/N, t = 0.42 - 0.5 cos(a),
// b = (i 4pi)/N, window[i] = cos(b) 0.08 + t.
void FillWindow(double* window, int points);

#endif

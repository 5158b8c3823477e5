// Sines, cosines and the Blackman window for N = 4096, made at build time
// by make_trig_tables from RoundedSin and RoundedCos. For N = 4096 / s,
// entry i of N's set is entry i s of these, bit for bit.
#ifndef WAVSPEC_TRIG_TABLES_H
#define WAVSPEC_TRIG_TABLES_H

constexpr int kTablePoints = 4096;

// sin and cos of (i 2pi) / 4096, i < 2048.
extern const double kTableSines[kTablePoints / 2];
extern const double kTableCosines[kTablePoints / 2];
// 0.42 - 0.5 cos((i 2pi)/4096) + 0.08 cos((i 4pi)/4096), evaluated as
// FillWindow describes, i < 4096.
extern const double kTableWindow[kTablePoints];

#endif

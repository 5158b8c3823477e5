// Sine and cosine that give the same bits on every machine.
//
// The C library's sin and cos may pick a different implementation for each
// CPU (with or without fused multiply-add, for instance) and those disagree
// in the last bit for some arguments. These are built from plain IEEE-754
// double operations only: the argument is reduced and the series summed in
// double-double arithmetic (about 106 bits), then rounded once, so the
// result is the correctly rounded value except for arguments within about
// 2^-100 of a rounding boundary.
#ifndef WAVSPEC_TRIG_H
#define WAVSPEC_TRIG_H

double RoundedSin(double x);
double RoundedCos(double x);

#endif

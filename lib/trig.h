// Sine and cosine that give the same bits on every machine.
//
// The C library's sin and cos may pick a different implementation for each
// CPU (with or without fused multiply-add, for instance) and those disagree
// in the last bit for some arguments. These are built from plain IEEE-754
// double operations only: the argument is reduced and the series summed in
// double-double arithmetic (about 106 bits), then rounded once, so the
// result is the correctly rounded value except for arguments within about
// 2^-100 of a rounding boundary.
//
// Domain: finite x with |x| < 2^30. The reduction by pi/2 uses a 161-bit
// value of pi/2 and an integer quadrant count, which holds there (the
// engine and the window need 0 <= x < 4 pi). Outside it, and for NaN or an
// infinity, the result is NaN: a contract violation, reported as a value
// rather than reached as undefined behaviour.
// Signs of zero are kept as a correctly rounded sine keeps them:
// RoundedSin(-0.0) is -0.0, RoundedCos(+-0.0) is 1.
#ifndef WAVSPEC_TRIG_H
#define WAVSPEC_TRIG_H

double RoundedSin(double x);
double RoundedCos(double x);

#endif

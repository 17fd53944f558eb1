// Numbers on the command lines of the tool and of mirtel-paint.
#ifndef MIRTEL_TEXT_READ_NUMBER_H_
#define MIRTEL_TEXT_READ_NUMBER_H_

// Reads a number as "%lf" does: leading white space, sign, digits, fraction
// and exponent; the rest of the text is ignored. Keeps `fallback` when no
// number can be read.
double readNumber(const char* text, double fallback);

#endif  // MIRTEL_TEXT_READ_NUMBER_H_

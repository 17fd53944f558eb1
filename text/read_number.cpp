/*
 * Leaves the parsing to sscanf, whose result differs from 1 both for unreadable text and for empty
 * text.
 */
#include "text/read_number.h"

#include <cstdio>

double readNumber(const char* text, double fallback) {
  double value = fallback;
  if (std::sscanf(text, "%lf", &value) != 1) return fallback;
  return value;
}

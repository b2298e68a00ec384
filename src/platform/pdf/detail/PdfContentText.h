#pragma once

#include <QPainterPath>

#include <string>

// Content-stream text as the writers write it: numbers in fixed notation without exponent,
// independent of the locale, trailing zeros dropped (`precision` digits after the point at most);
// paths as m/l/c operators with points to 0.01 pt. Any thread.
void appendContentNumber(std::string& out, double value, int precision = 4);
void appendContentPath(std::string& out, const QPainterPath& path);

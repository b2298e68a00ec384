#pragma once

#include <QString>

#include <optional>

// The page count of the PDF at `path` as poppler reads it, an independent reader from the qpdf
// code that writes our files. Nothing when poppler cannot open it or it needs a password. Safe on
// any thread (one document per call).
std::optional<int> popplerPageCount(const QString& path);

#pragma once

#include "pdfservices/PDFPageNumbering.h"

#include <QLocale>
#include <QString>

#include <optional>

// The editable text form of page-number and watermark placement: the margins (millimetres) and the
// font size (points) as the user types them, the choices that need no typing, and the way back to
// settings. A plain value; main thread only, like the forms that edit it.
struct PDFTextPlacementDraft {
    PDFPageNumbering::Position position = PDFPageNumbering::Position::bottomRight;
    QString bottom;
    QString side;
    PDFPageNumbering::Font font = PDFPageNumbering::Font::liberationSans;
    QString fontSize;
    int fitAdjustment = 0; // whole percent, -20...20; 0 means none
    double initialSide = 0; // the side margin the draft was made from, kept for bottom centre
    // Whose decimal separator the texts use, both when written here and when read back.
    QLocale locale;

    // The message the form shows while `settings()` is absent.
    static QString invalidMessage();

    PDFTextPlacementDraft() = default;
    // Writes the three numbers in `locale`'s notation without group separators, clamps the fit
    // adjustment to -20...20 (absent becomes 0). Never fails.
    explicit PDFTextPlacementDraft(const PDFPageNumbering::Settings& settings, const QLocale& locale = QLocale());

    // The settings the texts give, or nothing while one is not acceptable: the bottom margin must be
    // a finite number >= 0 and the font size within 1...144; the side margin must be a finite
    // number >= 0, except at bottom centre, where an unacceptable side text keeps `initialSide`.
    // A fit adjustment of 0 reads back as absent. Changes nothing.
    std::optional<PDFPageNumbering::Settings> settings() const;

    bool operator==(const PDFTextPlacementDraft&) const = default;
};

/*
 * Converts page-number settings to the texts a form edits, and back. The constructor formats the
 * numbers with a locale and stores it, and settings() parses with that same locale, so a decimal
 * comma written here is read as one again. Nothing is cached: each call of settings() checks the
 * current texts anew.
 */
#include "ui/PDFTextPlacementDraft.h"

#include "ui/WorkbenchNumberText.h"

#include <algorithm>
#include <cmath>

QString PDFTextPlacementDraft::invalidMessage()
{
    return QStringLiteral("边距须为非负数，字号须为 1–144 pt。");
}

PDFTextPlacementDraft::PDFTextPlacementDraft(const PDFPageNumbering::Settings& settings, const QLocale& locale)
    : position(settings.position),
      bottom(WorkbenchNumberText::format(settings.bottomMillimeters, locale)),
      side(WorkbenchNumberText::format(settings.sideMillimeters, locale)),
      font(settings.font),
      fontSize(WorkbenchNumberText::format(settings.fontPoints, locale)),
      fitAdjustment(std::clamp(settings.fitAdjustment.value_or(0), -20, 20)),
      initialSide(settings.sideMillimeters),
      locale(locale)
{
}

std::optional<PDFPageNumbering::Settings> PDFTextPlacementDraft::settings() const
{
    // Zero passes; a text that gives no number, a negative number, NaN and infinity do not.
    const auto acceptableMargin = [](std::optional<double> v) { return v && std::isfinite(*v) && *v >= 0; };

    const std::optional<double> bottomValue = WorkbenchNumberText::parseTyped(bottom, locale);
    if (!acceptableMargin(bottomValue))
        return std::nullopt;
    const std::optional<double> sizeValue = WorkbenchNumberText::parseTyped(fontSize, locale);
    // Written as a negated range so that NaN, which fails both comparisons, is rejected as well.
    if (!sizeValue || !(*sizeValue >= 1 && *sizeValue <= 144))
        return std::nullopt;
    // With an initial side of 12 and the text "abc", bottom centre yields 12 and the other
    // positions yield nothing. An acceptable text wins at every position.
    double sideMillimeters = initialSide;
    const std::optional<double> sideValue = WorkbenchNumberText::parseTyped(side, locale);
    if (acceptableMargin(sideValue))
        sideMillimeters = *sideValue;
    else if (position != PDFPageNumbering::Position::bottomCenter)
        return std::nullopt;

    PDFPageNumbering::Settings result;
    result.position = position;
    // -0 is accepted as 0 and stored as 0, so equality with a stored 0 holds.
    result.bottomMillimeters = *bottomValue == 0 ? 0.0 : *bottomValue;
    result.sideMillimeters = sideMillimeters == 0 ? 0.0 : sideMillimeters;
    result.font = font;
    result.fontPoints = *sizeValue;
    // Left absent for 0, so settings without an adjustment come back equal after a round trip.
    if (fitAdjustment != 0)
        result.fitAdjustment = fitAdjustment;
    return result;
}

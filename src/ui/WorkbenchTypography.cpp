/*
 * Builds every interface font through one helper, so family and sizing rules live in a single
 * place. The three standard fonts are cached on first use, while the others are made anew on each
 * call.
 */
#include "ui/WorkbenchTypography.h"

#include <QStringList>

namespace {

QFont interfaceFont(int pixels, QFont::Weight weight)
{
    // Attributes not set below come from the application's default font at the time of the call.
    QFont font;
    // Latin text in Noto Sans, Chinese in Noto Sans CJK; fontconfig fills any gap.
    font.setFamilies({QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Noto Sans"),
                      QStringLiteral("Noto Sans CJK")});
    font.setPixelSize(pixels);
    font.setWeight(weight);
    return font;
}

} // namespace

const QFont& WorkbenchTypography::title()
{
    static const QFont font = interfaceFont(15, QFont::DemiBold);
    return font;
}

const QFont& WorkbenchTypography::body()
{
    static const QFont font = interfaceFont(13, QFont::Normal);
    return font;
}

const QFont& WorkbenchTypography::detail()
{
    static const QFont font = interfaceFont(10, QFont::Normal);
    return font;
}

QFont WorkbenchTypography::system(int pixels, QFont::Weight weight) { return interfaceFont(pixels, weight); }

QFont WorkbenchTypography::digits(int pixels) { return interfaceFont(pixels, QFont::Normal); }

QFont WorkbenchTypography::weighted(QFont font, QFont::Weight weight)
{
    // Changes the by-value copy, so passing title() leaves the shared font untouched.
    font.setWeight(weight);
    return font;
}

/*
 * Converts between text and doubles independently of the process locale. Typed text is first
 * brought to point notation and then takes the same strict parser as plain text; a regular
 * expression decides what counts as a number, and from_chars computes it.
 */
#include "ui/WorkbenchNumberText.h"

#include <QRegularExpression>

#include <charconv>
#include <limits>
#include <string>

namespace WorkbenchNumberText {

std::optional<double> parsePlain(QStringView text)
{
    // [0-9], not \d: Qt's patterns are Unicode-aware and \d would take full-width digits.
    static const QRegularExpression grammar(
        QStringLiteral("\\A([+-]?)(([0-9]+)(\\.[0-9]*)?|\\.[0-9]+)([eE][+-]?[0-9]+)?\\z"));
    const QRegularExpressionMatch match = grammar.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    // The match is plain ASCII; from_chars refuses a leading '+', so the sign is applied here.
    const std::string body = match.captured(0).mid(match.capturedLength(1)).toStdString();
    double value = 0;
    const auto [end, error] = std::from_chars(body.data(), body.data() + body.size(), value);
    if (error == std::errc::result_out_of_range) {
        // Out of range either way: the decimal magnitude of the first significant digit tells
        // overflow from underflow.
        const QString mantissa = match.captured(2);
        const qsizetype point = mantissa.contains(u'.') ? mantissa.indexOf(u'.') : mantissa.size();
        const QString whole = mantissa.left(point);
        const QString digits = whole + mantissa.mid(point + 1);
        const qsizetype first = digits.indexOf(QRegularExpression(QStringLiteral("[1-9]")));
        long long exponent = 0;
        const QString exponentText = match.captured(5).mid(1);
        for (QChar c : exponentText) {
            // Digits stop counting once the exponent reaches a thousand million, so a very long
            // one cannot overflow. The sign is skipped here and applied below.
            if (c.isDigit() && exponent < 1'000'000'000)
                exponent = exponent * 10 + (c.unicode() - u'0');
        }
        if (exponentText.startsWith(u'-'))
            exponent = -exponent;
        // The power of ten of the first significant digit. "12e400" gives 2 - 0 - 1 + 400 = 401,
        // hence infinity; "0.001e-400" gives 1 - 3 - 1 - 400 = -403, hence zero.
        const long long magnitude = static_cast<long long>(whole.size()) - first - 1 + exponent;
        value = magnitude > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (error != std::errc() || end != body.data() + body.size()) {
        return std::nullopt;
    }
    // Negating also keeps the sign of zero, so "-0" reads as negative zero.
    return match.captured(1) == u"-" ? -value : value;
}

std::optional<double> parseTyped(const QString& text, const QLocale& locale)
{
    QString plain = text.trimmed();
    QString separator = locale.decimalPoint();
    if (separator.isEmpty())
        separator = QStringLiteral(".");
    // In German "2,5" becomes "2.5", and a typed point is accepted too. Group separators are not
    // removed: "1.234,5" becomes "1.234.5" and is refused.
    plain.replace(separator, QStringLiteral("."));
    return parsePlain(plain);
}

QString format(double value, const QLocale& locale)
{
    QLocale plain = locale;
    // Adds to the caller's number options on a copy, leaving the others in force.
    plain.setNumberOptions(locale.numberOptions() | QLocale::OmitGroupSeparator);
    return plain.toString(value, 'g', QLocale::FloatingPointShortest);
}

} // namespace WorkbenchNumberText

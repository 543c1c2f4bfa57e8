/*
 * Orders cell texts by the number in their first word, so that "9" comes before "10". Each text is
 * first turned into either a double or the unchanged text, and the comparison then ranks the kinds
 * before comparing values within one kind.
 */
#include "monitor/numeric_order.h"

#include <QRegularExpression>
#include <cmath>

std::variant<double, QString> to_num(const QString &text)
{
    qsizetype s = 0;
    while (s < text.size() && text[s].isSpace())
        ++s;
    qsizetype e = s;
    while (e < text.size() && !text[e].isSpace())
        ++e;
    // Only the first word counts: "12.5 ft" reads as 12.5, while "12ft" is no number and orders as
    // text. A blank cell also stays text.
    const QStringView word = QStringView(text).sliced(s, e - s);
    if (word.isEmpty())
        return text;

    static const QRegularExpression number(QStringLiteral("^[+-]?(?:[0-9]+\\.?[0-9]*|\\.[0-9]+)(?:[eE][+-]?[0-9]+)?$"));
    static const QRegularExpression special(QStringLiteral("^([+-]?)(inf|infinity|nan)$"),
                                            QRegularExpression::CaseInsensitiveOption);
    if (number.match(word).hasMatch())
        return word.toDouble(); // overflow gives infinity, underflow 0
    const auto m = special.match(word);
    if (!m.hasMatch())
        return text;
    if (m.capturedView(2).compare(QLatin1String("nan"), Qt::CaseInsensitive) == 0)
        return std::nan("");
    return m.capturedView(1) == QLatin1String("-") ? -INFINITY : INFINITY;
}

bool numeric_less(const QString &a, const QString &b)
{
    const auto x = to_num(a), y = to_num(b);
    // Rank: 0 number, 1 not-a-number, 2 text.
    const auto rank = [](const std::variant<double, QString> &v) {
        // NaN gets a rank of its own because it compares false with every number, which would make
        // it equivalent to all of them and break the strict weak ordering that sorting needs.
        if (const double *d = std::get_if<double>(&v))
            return std::isnan(*d) ? 1 : 0;
        return 2;
    };
    const int rx = rank(x), ry = rank(y);
    if (rx != ry)
        return rx < ry;
    if (rx == 0)
        return std::get<double>(x) < std::get<double>(y);
    if (rx == 1)
        return false;
    return std::get<QString>(x) < std::get<QString>(y);
}

// A reader of "%Y-%m-%d %H:%M:%S" UTC times written from the strptime rules
// (four-digit year, the other fields with one or two digits, ASCII white space
// between date and time, dates and times that exist), apart from the
// program's, so that fuzz targets can check the program's reader against it.
#pragma once

#include <QString>
#include <optional>

#include "civil_time.h"

namespace fuzz {

class Scan {
public:
    explicit Scan(const QString &s) : s_(s) {}
    bool digits(int min, int max, int *out)
    {
        int n = 0, v = 0;
        while (n < max && i_ < s_.size() && s_[i_] >= QLatin1Char('0') && s_[i_] <= QLatin1Char('9')) {
            v = v * 10 + (s_[i_].unicode() - '0');
            ++i_, ++n;
        }
        *out = v;
        return n >= min;
    }
    bool lit(char c)
    {
        if (i_ < s_.size() && s_[i_] == QLatin1Char(c)) {
            ++i_;
            return true;
        }
        return false;
    }
    bool blanks()
    {
        const qsizetype start = i_;
        const auto space = [](char16_t c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
        while (i_ < s_.size() && space(s_[i_].unicode()))
            ++i_;
        return i_ > start;
    }
    bool at_end() const { return i_ == s_.size(); }

private:
    const QString &s_;
    qsizetype i_ = 0;
};

// Seconds since 1970-01-01 00:00:00 UTC; none when the text does not read.
inline std::optional<qint64> reference_seconds(const QString &text)
{
    Scan s(text);
    int y, mo, d, h, mi, se;
    if (!(s.digits(4, 4, &y) && s.lit('-') && s.digits(1, 2, &mo) && s.lit('-') && s.digits(1, 2, &d) && s.blanks()
          && s.digits(1, 2, &h) && s.lit(':') && s.digits(1, 2, &mi) && s.lit(':') && s.digits(1, 2, &se)
          && s.at_end()))
        return std::nullopt;
    if (y < 1 || mo < 1 || mo > 12 || d < 1 || d > fuzz::days_in_month(y, mo) || h > 23 || mi > 59 || se > 59)
        return std::nullopt;
    return fuzz::days_from_civil(y, mo, d) * 86400 + h * 3600 + mi * 60 + se;
}

} // namespace fuzz

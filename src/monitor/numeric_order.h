// Ordering of table cells by the number their text begins with.
#pragma once

#include <QString>
#include <variant>

// The value a cell text orders by: the number its first word reads as, or
// the whole text when that word is no decimal number.
std::variant<double, QString> to_num(const QString &text);

// A total order over cell texts: numbers by value, then not-a-number, then
// texts by character code. Cells that read as equal numbers are equivalent.
bool numeric_less(const QString &a, const QString &b);

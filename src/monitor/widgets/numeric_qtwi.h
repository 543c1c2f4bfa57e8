// Table cell for numbers: sorts by the number its text begins with (9 before
// 10, -5 dB before 2 dB), not by the text.
#pragma once

#include <QTableWidgetItem>

class NumericQTWI : public QTableWidgetItem {
public:
    explicit NumericQTWI(const QString &text = QString(), int type = Type) : QTableWidgetItem(text, type) {}
    bool operator<(const QTableWidgetItem &other) const override;
};

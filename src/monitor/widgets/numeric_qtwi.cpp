/*
 * Orders table cells by passing both cells' texts to numeric_less.
 */
#include "monitor/widgets/numeric_qtwi.h"

#include "monitor/numeric_order.h"

bool NumericQTWI::operator<(const QTableWidgetItem &other) const
{
    return numeric_less(text(), other.text());
}

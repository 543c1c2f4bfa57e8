#include "keys/widgets/utc_edit.h"

#include <QDateTimeEdit>

void set_datetime_edit_utc(QDateTimeEdit *edit)
{
    // This Qt's editor takes a time spec, not a time zone.
    edit->setTimeSpec(Qt::UTC);
}

// The date-time editor side of the UTC helpers.
#pragma once

class QDateTimeEdit;

// The editor then shows and edits UTC.
void set_datetime_edit_utc(QDateTimeEdit *edit);

// The device's ALERT2 status report (the value of API2_SEND_STATUS_MSG) read
// into the texts of its six fields.
#pragma once

#include <QByteArrayView>
#include <QString>

struct StatusReportTexts {
    // Empty: not in the report, or the report ended before it.
    QString gps, battery, temperature, msg_rx, msg_tx, errors;
    // The console line of a report that could not be read whole, else empty.
    QString diagnostic;
};

StatusReportTexts parse_status_report(QByteArrayView msg);

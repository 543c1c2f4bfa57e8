// Records what the link reports, as the GUI thread receives it.
#pragma once

#include <QCoreApplication>
#include <QObject>
#include <QStringList>
#include <QThread>

#include "link/api_monitor.h"

inline QString rx_text(int type, const QByteArray &value, quint64 int_val)
{
    return QStringLiteral("rx %1 %2 %3")
        .arg(type)
        .arg(value.isEmpty() ? QStringLiteral("-") : QString::fromLatin1(value.toHex(' ').toUpper()))
        .arg(int_val);
}

class LinkRecorder : public QObject {
public:
    explicit LinkRecorder(APIMonitor &api)
    {
        // The link delivers on the thread it lives on (this one).
        connect(&api, &APIMonitor::rx, this, [this](int type, const QByteArray &value, quint64 int_val) {
            off_thread |= QThread::currentThread() != thread();
            events << rx_text(type, value, int_val);
        });
        connect(&api, &APIMonitor::error, this, [this](const QString &text) {
            off_thread |= QThread::currentThread() != thread();
            events << QStringLiteral("error ") + text;
            errors << text;
        });
    }
    QStringList events; // rx and error, in arrival order
    QStringList errors;
    bool off_thread = false;
};

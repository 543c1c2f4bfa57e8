// A KeyLink that records every request as the frame the link would write (hex,
// bytes separated by blanks) and can fail the n-th send as a broken link does.
#pragma once

#include <QStringList>

#include "keys/key_table.h"

class KeyLinkRecorder : public KeyLink {
public:
    QStringList frames;
    int fail_at = -1; // 0-based index of the send that throws; -1: none

    void tx_set(const std::vector<TypeValue> &pairs) override { record(make_set_frame(pairs)); }
    void tx_get(const std::vector<int> &types) override { record(make_get_frame(types)); }
    int sends() const { return sends_; }
    QStringList take()
    {
        QStringList f = frames;
        frames.clear();
        return f;
    }

private:
    void record(const QByteArray &frame)
    {
        if (sends_++ == fail_at)
            throw LinkError(QStringLiteral("Not connected"));
        frames << QString::fromLatin1(frame.toHex(' ').toUpper());
    }
    int sends_ = 0;
};

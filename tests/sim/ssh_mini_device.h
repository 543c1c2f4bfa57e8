// The least a device must do behind the SSH test server: collect the API2
// frames it is sent (the traffic log) and answer a GET of the version type with
// a version reply. Tests steer it and send through its Control.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <memory>
#include <mutex>

#include "ssh_server.h"

class MiniDevice final : public SshStreamHandler {
public:
    class Control {
    public:
        void set_version_text(const QString &text);
        void set_answer_version(bool answer);
        void set_accepting(bool accepting);

        // On the open stream, if there is one; false when none is open.
        bool send(const QByteArray &bytes);
        bool send_stderr(const QByteArray &bytes);
        bool close_stream();

        // Every whole "AL22b" frame received, prefix and length included, in order.
        QList<QByteArray> frames() const;
        qint64 bytes_received() const;
        bool stream_open() const;

    private:
        friend class MiniDevice;
        mutable std::mutex m;
        QString version_text = QStringLiteral("2,Kelvane Studio,Quorl,quorl-001-1.5.9 build,SN0001");
        bool answer_version = true;
        bool accepting = true;
        SshStreamSink *sink = nullptr;
        QList<QByteArray> frames_;
        qint64 bytes = 0;
    };

    explicit MiniDevice(std::shared_ptr<Control> control);
    static SshServer::HandlerFactory factory(std::shared_ptr<Control> control);

    void on_open(SshStreamSink &sink) override;
    void on_bytes(const QByteArray &bytes) override;
    void on_close() override;
    bool accepting() const override;

    // "AL22b", the payload length and the version TLV carrying text.
    static QByteArray version_frame(const QByteArray &text);

private:
    void on_frame(const QByteArray &frame, const QByteArray &payload);

    std::shared_ptr<Control> control_;
    QByteArray pending_;   // bytes not yet part of a whole frame
};

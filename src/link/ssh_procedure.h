// One connection attempt to a device at a network address, as the link's
// connect thread runs it.
//
// The link calls run_connect_ip() on its connect thread without holding its
// lock: the channel is set up (and the user maybe asked about the host key)
// with no link state touched. Only the last step, `confirm`, belongs to the link
// and runs under its lock: publish the transport, let the reader read, send the
// version requests and wait for the version reply.
#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <stop_token>

#include "link/ssh_transport.h"

class SshQuestions;

// Called with the open transport once the channel runs "api". Take it as the
// link's SSH transport, set transport_connected, send the GET of API2_VERSION and
// the legacy version request, and wait up to CONNECT_TIMEOUT_SEC for
// device_connected. Return true when the device answered, false on time-out. May
// throw LinkError (a failed write, for instance).
using SshVersionConfirm = std::function<bool(std::shared_ptr<SshTransport>)>;

inline constexpr char SSH_VERSION_TIMEOUT_TEXT[] = "Timed out waiting for version response from device";

// The whole procedure: parse the address, open the channel, confirm. Throws
// LinkError with the text that follows "Error connecting to device: ", or
// SshCancelled when stop was requested. On every failure the connection the
// attempt opened is closed, also one already handed to confirm.
void connect_ip(const QString &ip, QString pw, SshQuestions &questions, const SshConfig &config,
                const SshVersionConfirm &confirm, std::stop_token stop = {});

struct SshConnectResult {
    enum class Status { Connected, Cancelled, Failed };
    Status status = Status::Failed;
    QString error;   // for Failed: "Error connecting to device: ..." as the link emits it
};

// connect_ip for a thread body: never throws. On Failed the link calls
// close_connections and emits `error` with result.error; on Cancelled (the link
// was closed meanwhile) it emits nothing.
SshConnectResult run_connect_ip(const QString &ip, QString pw, SshQuestions &questions,
                                const SshConfig &config, const SshVersionConfirm &confirm,
                                std::stop_token stop = {}) noexcept;

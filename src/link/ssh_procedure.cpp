/*
 * Runs one connection attempt in sequence: parse, open, confirm. Failures travel as exceptions
 * through connect_ip, and run_connect_ip turns them into a status and text, so none leaves the
 * thread body. A stop request counts as cancellation, not as an error.
 */
#include "link/ssh_procedure.h"

#include <exception>

void connect_ip(const QString &ip, QString pw, SshQuestions &questions, const SshConfig &config,
                const SshVersionConfirm &confirm, std::stop_token stop)
{
    // open() takes pw by reference and wipes it once sent; this wipes the same
    // buffer on every way out, also when open() is never reached.
    struct Wipe {
        QString &pw;
        ~Wipe() { wipe_secret(pw); }
    } wipe{pw};
    const SshAddress address = parse_ssh_address(ip);
    std::shared_ptr<SshTransport> transport = SshTransport::open(address, std::move(pw), questions, config, stop);
    // The callback by which a stop cuts the socket ends with open(), so a stop arriving since then
    // is caught here, before confirm runs.
    if (stop.stop_requested()) {
        transport->close();
        throw SshCancelled();
    }
    bool answered = false;
    try {
        answered = confirm(transport);
    } catch (...) {
        // confirm may have kept its own shared_ptr, so dropping ours would not be enough to end
        // the connection.
        transport->close();
        throw;
    }
    if (!answered) {
        transport->close();
        // A stop during confirm can also end in false; testing it first keeps it from being
        // reported as a time-out.
        if (stop.stop_requested())
            throw SshCancelled();
        throw LinkError(QString::fromLatin1(SSH_VERSION_TIMEOUT_TEXT));
    }
}

SshConnectResult run_connect_ip(const QString &ip, QString pw, SshQuestions &questions,
                                const SshConfig &config, const SshVersionConfirm &confirm,
                                std::stop_token stop) noexcept
{
    SshConnectResult result;
    const auto failed = [&](const QString &text) {
        result.status = SshConnectResult::Status::Failed;
        result.error = QStringLiteral("Error connecting to device: %1").arg(text);
    };
    try {
        // Moving hands over the string's buffer, leaving no second copy of the password in this
        // frame.
        connect_ip(ip, std::move(pw), questions, config, confirm, stop);
        result.status = SshConnectResult::Status::Connected;
    } catch (const SshCancelled &) {
        result.status = SshConnectResult::Status::Cancelled;
    } catch (const LinkError &e) {
        failed(e.text());
    } catch (const std::exception &e) {
        failed(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        failed(QStringLiteral("unknown failure"));
    }
    return result;
}

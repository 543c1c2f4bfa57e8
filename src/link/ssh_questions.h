// The question a network connection attempt may have to put to the user: accept
// a host key that the known-hosts store does not hold yet. The attempt runs on a
// connect thread; the question belongs on the GUI thread.
#pragma once

#include <QPointer>
#include <QString>
#include <functional>
#include <stop_token>

class QObject;

// What the user is shown about a key offered by a server we have not met.
struct HostKeyInfo {
    QString host;
    int port = 0;
    QString key_type;      // e.g. "ssh-ed25519"
    QString fingerprint;   // "SHA256:" and the unpadded base64 of the key's SHA-256
};

class SshQuestions {
public:
    virtual ~SshQuestions() = default;
    // True when the user accepts the key. Returns false when stop is requested
    // before an answer is known; the caller then abandons the attempt.
    virtual bool ask_unknown_host_key(const HostKeyInfo &info, std::stop_token stop) = 0;
};

// Title and text of the host-key question, for the box that shows it.
QString host_key_question_title();
QString host_key_question_text(const HostKeyInfo &info);

// Runs the question on the thread of a GUI-side object and makes the calling
// (connect) thread wait for the answer. The caller holds no link lock while it
// waits, so the GUI thread stays free to close the link; a close requests stop,
// which ends the wait at once with a refusal. A question still queued then is
// never shown, and an answer given after the wait ended is dropped.
class GuiThreadQuestions : public SshQuestions {
public:
    using AskFn = std::function<bool(const HostKeyInfo &)>;

    // ask runs on gui_context's thread (a modal Yes/No box in the program,
    // a script in tests). If gui_context is destroyed first, the question
    // counts as refused.
    GuiThreadQuestions(QObject *gui_context, AskFn ask);

    bool ask_unknown_host_key(const HostKeyInfo &info, std::stop_token stop) override;

private:
    QPointer<QObject> context_;
    AskFn ask_;
};

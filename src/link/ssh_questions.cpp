#include "link/ssh_questions.h"

#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <condition_variable>
#include <memory>
#include <mutex>

QString host_key_question_title()
{
    return QStringLiteral("Unknown Host Key");
}

QString host_key_question_text(const HostKeyInfo &info)
{
    return QStringLiteral("The device at %1 port %2 is not known yet.\n\n"
                          "Its %3 host key has the fingerprint\n%4\n\n"
                          "Check the fingerprint with the device's owner. "
                          "Remember this key and connect?")
        .arg(info.host)
        .arg(info.port)
        .arg(info.key_type, info.fingerprint);
}

namespace {

struct Pending {
    std::mutex m;
    std::condition_variable_any cv;
    bool done = false;
    bool answer = false;
    bool abandoned = false;   // the asking thread stopped waiting
};

// Owned by the queued call. If Qt drops that call unrun (its context object
// went away), the destructor still wakes the waiting thread, with a refusal.
struct Responder {
    explicit Responder(std::shared_ptr<Pending> p) : pending(std::move(p)) {}
    ~Responder() { finish(false); }
    Responder(const Responder &) = delete;
    Responder &operator=(const Responder &) = delete;

    void finish(bool answer)
    {
        {
            std::lock_guard lk(pending->m);
            if (pending->done)
                return;
            pending->done = true;
            pending->answer = answer;
        }
        pending->cv.notify_all();
    }

    std::shared_ptr<Pending> pending;
};

bool ask_guarded(const GuiThreadQuestions::AskFn &ask, const HostKeyInfo &info)
{
    try {
        return ask(info);
    } catch (...) {
        return false;   // a failing prompt is no consent
    }
}

} // namespace

GuiThreadQuestions::GuiThreadQuestions(QObject *gui_context, AskFn ask)
    : context_(gui_context), ask_(std::move(ask))
{
}

bool GuiThreadQuestions::ask_unknown_host_key(const HostKeyInfo &info, std::stop_token stop)
{
    QObject *ctx = context_.data();
    if (!ctx || !ask_ || stop.stop_requested())
        return false;
    if (ctx->thread() == QThread::currentThread())
        return ask_guarded(ask_, info);

    auto pending = std::make_shared<Pending>();
    auto responder = std::make_shared<Responder>(pending);
    QMetaObject::invokeMethod(
        ctx,
        [responder, pending, ask = ask_, info, stop]() {
            {
                // The stop itself, not only the asking thread's reaction to it:
                // that thread may not have woken yet.
                std::lock_guard lk(pending->m);
                if (pending->abandoned || stop.stop_requested())
                    return;
            }
            responder->finish(ask_guarded(ask, info));
        },
        Qt::QueuedConnection);
    responder.reset();   // from here on only the queued call owns it

    std::unique_lock lk(pending->m);
    pending->cv.wait(lk, stop, [&] { return pending->done; });
    if (!pending->done || stop.stop_requested()) {
        pending->abandoned = true;
        return false;
    }
    return pending->answer;
}

/*
 * Replaces the held string by a new crypt string on each user edit, and goes back to the last
 * string given to setText when the field is emptied.
 */
#include "config/widgets/crypted_password.h"

#include "config/pcrypt.h"

namespace {
const QString NO_PASSWORD = QStringLiteral("!");
}

CryptedPassword::CryptedPassword(QWidget *parent)
    : QLineEdit(parent), _crypted_text(NO_PASSWORD), _set_text(NO_PASSWORD)
{
    setEchoMode(QLineEdit::Password);
    // One character shown in password mode reveals the style's mask glyph, so the echo mode must
    // be set first.
    QLineEdit::setText(QStringLiteral("x"));
    pwMask = displayText();
    QLineEdit::setText(QString());
    connect(this, &QLineEdit::textEdited, this, &CryptedPassword::_cryptText);
}

void CryptedPassword::setText(const QString &text)
{
    if (text.isEmpty() || text == QLatin1String("*") || text == NO_PASSWORD) {
        _crypted_text = NO_PASSWORD;
        setPlaceholderText(QString());
    } else {
        _crypted_text = text;
        // Eight glyphs whatever the string, so the placeholder shows that a password is set but
        // not its length.
        setPlaceholderText(pwMask.repeated(8));
    }
    _set_text = _crypted_text;
}

QString CryptedPassword::text() const
{
    return _crypted_text;
}

void CryptedPassword::_cryptText()
{
    // The base class is named because text() here returns the crypt string.
    const QString typed = QLineEdit::text();
    if (typed.isEmpty()) {
        _crypted_text = _set_text;
        return;
    }
    try {
        _crypted_text = pcrypt::crypt(typed, pcrypt::METHOD_SHA256);
    } catch (const std::exception &) {
        // Not reached for this method; keep the field unchanged rather than let
        // an exception leave the slot.
        _crypted_text = _set_text;
    }
}

// Line edit of a password setting. It never hands out the typed text: it holds a
// SHA-256-crypt string of it, or the string last given to setText (a device,
// default or file value), shown only as a placeholder of mask glyphs.
#pragma once

#include <QLineEdit>

class CryptedPassword : public QLineEdit {
    Q_OBJECT
public:
    explicit CryptedPassword(QWidget *parent = nullptr);

    // These hide QLineEdit's own text()/setText(): callers that set or read a
    // configuration value must reach them through a CryptedPassword pointer.
    // "", "*" and "!" mean no password and are held as "!"; any other text is held
    // as a crypt string as it is. The typed (visible) text stays as it is.
    void setText(const QString &text);
    // The held crypt string, or "!".
    QString text() const;

    // The glyph the style shows for one character in password mode.
    QString pw_mask() const { return pwMask; }

private Q_SLOTS:
    // Runs on every user edit, before any handler connected later to textEdited.
    void _cryptText();

private:
    QString pwMask;
    QString _crypted_text;
    // What an emptied field stands for: the value last given to setText, so that
    // clearing the field means "unchanged" and never the hash of an empty password.
    QString _set_text;
};

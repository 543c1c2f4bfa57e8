// Font Awesome glyphs drawn as icons: "fa.<name>" from Font Awesome 4.7, "fa5s.<name>"
// from Font Awesome 5 Solid. The two fonts are built into the program; the names the
// program uses are kept in a small table of code points.
#pragma once

#include <QColor>
#include <QHash>
#include <QIcon>
#include <QPixmap>
#include <QString>
#include <optional>
#include <stdexcept>

class GlyphError : public std::runtime_error {
public:
    explicit GlyphError(const QString &text) : std::runtime_error(text.toStdString()) {}
};

struct GlyphCode {
    bool fa5; // Font Awesome 5 Solid, else 4.7
    char32_t code;
};

// Every glyph name the program draws, with its font and code point.
const QHash<QString, GlyphCode> &glyph_table();

// An icon drawn from the glyph at any size: in `color`, or in `color_on` while a
// checkable action or button is checked; `scale` is the glyph height as a fraction
// of the icon height. Throws GlyphError for an unknown name or a font that cannot load.
QIcon glyph_icon(const QString &name, const QColor &color, double scale = 1.0,
                 std::optional<QColor> color_on = std::nullopt);
// The glyph as a square pixmap of `size` pixels.
QPixmap glyph_pixmap(const QString &name, const QColor &color, int size, double scale = 1.0);

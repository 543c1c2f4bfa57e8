// The about box's text.
#pragma once

#include <QString>

// Three paragraphs: name and purpose, version, the maker.
QString about_text(const QString &name, const QString &version);

#pragma once

#include <QColor>
#include <QFont>
#include <QString>

namespace tessaroy {

// A colour number as the window layouts give it: red in the low byte, blue in the third.
inline QColor vclColor(unsigned number) {
    return QColor(int(number & 0xFFu), int((number >> 8) & 0xFFu), int((number >> 16) & 0xFFu));
}

inline const QColor clNavy{0, 0, 128};
inline const QColor clSilver{192, 192, 192};
inline const QColor clLime{0, 255, 0};
inline const QColor clFuchsia{255, 0, 255};
inline const QColor clWindow{255, 255, 255};

// A font of the layouts at its pixel size. Families that are not installed ("MS Sans
// Serif", "Verdana") fall back to the closest installed sans-serif font; for the narrow
// "MS Sans Serif" that is a condensed face where one exists, so texts fit their places.
inline QFont layoutFont(const QString& family, int pixelSize, bool bold = false) {
    QFont f(family);
    f.setStyleHint(QFont::SansSerif);
    if (family == QLatin1String("MS Sans Serif")) f.setStretch(QFont::SemiCondensed);
    f.setPixelSize(pixelSize);
    f.setBold(bold);
    return f;
}

}  // namespace tessaroy

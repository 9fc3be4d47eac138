#pragma once
// The application's font: a sans face with Arial's metrics where the machine has
// one, else the platform's default sans, at the size the fixed window layouts
// were drawn for (about 8 points at 96 dpi). Wider faces wrap the heading.

#include <QApplication>
#include <QFont>

inline void SetApplicationFont() {
    QFont font = QApplication::font();
    font.setFamilies({QStringLiteral("Liberation Sans"), QStringLiteral("Arial"), font.family()});
    font.setPixelSize(11);
    QApplication::setFont(font);
}

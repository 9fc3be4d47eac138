/*
 * Builds the notice as one fixed string and shows it in a box that blocks until dismissed.
 */
#include "AboutBox.h"

#include <QMessageBox>
#include <QWidget>

QString AboutText() {
    return QStringLiteral(
        "Початкова ініціалізація носіїв ключів KT-521 і KT-522\n"
        "Версія 2.4.5\n"
        "\n"
        "© 2004–2026 розробники ktinit. Усі права захищено.");
}

void ShowAboutBox(QWidget* parent) {
    // Without a parent the title is empty.
    QMessageBox::information(parent, parent != nullptr ? parent->windowTitle() : QString(),
                             AboutText(), QMessageBox::Ok);
}

#pragma once
// The about box: program, version and notice, in the standard information
// message dialog with one OK button.

#include <QString>

class QWidget;

QString AboutText();
// Modal over `parent`, titled with its window title.
void ShowAboutBox(QWidget* parent);

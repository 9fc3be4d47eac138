#pragma once
// Where top-level windows open: on the screen, whatever its size and scale
// factor. Qt places a window that has not been shown by its parent, or in the
// screen's corner when that parent is not on screen yet, and keeps a window's
// size even when the screen is smaller.

class QWidget;

// Moves `window` so that its frame lies in the middle of the available area of
// its screen.
void CentreOnScreen(QWidget& window);

// Shrinks `window` so that its frame fits the available area of its screen
// (its minimum size gives way only where the screen is smaller still), and
// centres it there when its frame would reach beyond that area.
void KeepWithinScreen(QWidget& window);

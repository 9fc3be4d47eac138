#pragma once
// The operator's clicks and key presses that came while a run kept the window
// from handling events are stale once it ends: the button clicked twice would
// run the script twice, a Return would close the result window unread.
//
// Under X11 the toolkit reads X events in a thread of its own, so by the end
// of a run they already wait in its queues, and more may still be on the way
// from the server. A marker sent through the X server to the program's own
// window comes back behind every event the server produced before it: input
// is dropped until the marker has been handled.
class QWidget;

// Drops the input the window system produced for the program up to now.
// `window` is a window of the program; the call runs the event loop until the
// marker is back (bounded), handling everything else as usual.
void DropInputQueuedSoFar(QWidget& window);

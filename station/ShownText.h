#pragma once
// Text from outside (a reader's name comes from the USB device, a label from
// the operator, an error from the card layer) shown on a terminal: control
// characters and bytes that are no UTF-8 are shown escaped, never sent, so
// that a crafted name cannot move the cursor, clear or recolour the screen.

#include <string>
#include <string_view>

// C0 controls and DEL as \xHH, C1 controls (U+0080 to U+009F) as \u00HH,
// a backslash doubled, a byte outside valid UTF-8 as \xHH; all else as it is.
std::string ShownText(std::string_view text);

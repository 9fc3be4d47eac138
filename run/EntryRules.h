#pragma once
// Rules for what the operator typed or pasted into the entry fields, shared by
// every front end of the run: plain UTF-8 in, a yes or no out, no toolkit.

#include <optional>
#include <string_view>

// Whether the card can hold `code` as shown: one byte per character, and only
// characters that print as themselves (0x20 to 0x7E). Anything else is cut
// inside its bytes on the card or is invisible on screen.
bool IsCardCodeText(std::string_view code);

// Whether `code` begins or ends with a space: one the operator cannot see in
// the field nor in the result, yet has to type at every use of the code.
bool HasSpaceAtEnds(std::string_view code);

// Whether the UTF-8 `label` holds something that is not shown as a character
// of its own, or is not UTF-8 at all.
bool LabelHasHiddenCharacter(std::string_view label);

// The code point that starts `text` at `pos`, moving `pos` past it; nothing
// when the bytes there are not well-formed UTF-8 (stray continuation byte,
// cut sequence, overlong form, surrogate, beyond U+10FFFF).
std::optional<char32_t> NextCodePoint(std::string_view text, std::size_t& pos);

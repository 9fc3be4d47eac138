#pragma once
// Whether a run may send its script to the card it is connected to: only to a
// token of the model the run was made for, as the open connection reports it
// right before the first command. What the reader held when the window last
// looked may have been pulled or exchanged since.

#include <cstdint>

class TVeltraCard;

enum class RunTarget {
    Recognized,        // a token of the expected model: the script may start
    NoCard,            // no card in the reader, or the recognized one has left it
    NotRecognized,     // a card of another model, or of none the program knows
    ConnectionFailed,  // no connection for another reason; ErrorCode tells which
};

// `card` after ConnectMyCard (and BeginExclusive once connected), its
// ErrorCode still that of a failed connection. Sends no command; a status query
// on the connection is the only call made. `expectedSubtype` is 521 or 522.
RunTarget CheckRunTarget(TVeltraCard& card, int32_t expectedSubtype);

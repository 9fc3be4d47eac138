/*
 * Counts answered commands and derives both link faults from that count; a mute spell starts in
 * Swallow and ends in SessionClosed.
 */
#include "LinkFaults.h"

namespace tokensim {

bool LinkFaults::Swallow(Clock::time_point now) {
    if (!mute_ && !muteDone_ && settings_.muteAfter && answered_ >= *settings_.muteAfter) {
        mute_ = true;
    }
    if (!mute_) {
        return false;
    }
    if (!dropAt_) {
        dropAt_ = now + settings_.muteFor;
    }
    return true;
}

bool LinkFaults::AnsweredCommand() {
    ++answered_;
    // Equality makes this strike once, as the count only grows.
    return settings_.vanishAfter && answered_ == *settings_.vanishAfter;
}

void LinkFaults::SessionClosed() {
    if (mute_) {
        mute_ = false;
        // Without this the count, still at or above muteAfter, would mute the next session too.
        muteDone_ = true;
        dropAt_.reset();
    }
}

}  // namespace tokensim

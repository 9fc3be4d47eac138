/*
 * Routes both stop signals into one pipe and ignores SIGPIPE.
 */
#include "StopSignal.h"

#include <csignal>

namespace tokensim {

StopSignal::StopSignal() : pipe_({SIGTERM, SIGINT}) {
    std::signal(SIGPIPE, SIG_IGN);
}

}  // namespace tokensim

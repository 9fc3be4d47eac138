// tokensim: a simulated token in a vpcd virtual reader. See Simulator.h for the control
// protocol on standard input and Options.cpp for the command line.
#include <unistd.h>

#include <exception>
#include <iostream>

#include "Options.h"
#include "RejectingCard.h"
#include "Simulator.h"
#include "StopSignal.h"

int main(int argc, char** argv) {
    using namespace tokensim;
    Options options;
    try {
        options = ParseOptions(argc, argv);
    } catch (const std::invalid_argument& error) {
        std::cerr << "tokensim: " << error.what() << "\n" << Usage();
        return 2;
    }
    try {
        StopSignal stop;
        RejectingCard card(options.atr);
        Simulator simulator({options.host, options.port}, card, std::cout);
        return simulator.Run(STDIN_FILENO, stop.Fd(), options.startInserted);
    } catch (const std::exception& error) {
        std::cerr << "tokensim: " << error.what() << "\n";
        return 1;
    }
}

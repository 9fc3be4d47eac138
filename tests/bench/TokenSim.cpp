/*
 * Drives a token simulator as a child process over two pipes, one line per command and one per
 * answer. The constructor launches it and consumes the line that announces the card's position;
 * after that Command writes a line and ReadLine fetches the reply. Bytes read past a line end stay
 * in received_ for the next call. Answers are matched to requests by order alone, so each one has
 * to be read before the next request, and one object must not be used from two threads at once.
 */
#include "TokenSim.h"

#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string_view>

#include "BenchConfig.h"
#include "CardState.h"

namespace bench {

namespace {

// The simulator retries an insertion for 3 s before it gives up; its answer comes after that.
constexpr auto kAnswerTimeout = std::chrono::seconds(10);
// The destructor may spend this twice, once waiting for a voluntary exit and once in Terminate.
constexpr auto kQuitGrace = std::chrono::seconds(3);
// Nothing the simulator says is longer (its state line is a few kilobytes); more without a
// line end means it is broken.
constexpr std::size_t kMaxLine = 1 << 20;
constexpr std::string_view kStatePrefix = "state ";

// The state of a "state {JSON}" line.
QJsonObject StatePayload(const std::string& request, const std::string& line) {
    // Any other line, such as an error answer, goes into the exception text after the name of the
    // request.
    if (!line.starts_with(kStatePrefix)) {
        throw std::runtime_error("tokensim " + request + ": " + line);
    }
    return ParseCardState(line.substr(kStatePrefix.size()));
}

std::vector<std::string> CommandLine(const TokenSim::Options& options) {
    std::vector<std::string> argv{TokenSimPath(), "--port", std::to_string(options.port), "--atr",
                                  options.atr};
    if (!options.inserted) {
        argv.emplace_back("--removed");
    }
    // Extra arguments come last, after the fixed ones: port 35963 with the other defaults gives
    // "--port 35963 --atr kt521" and then these.
    argv.insert(argv.end(), options.extraArgs.begin(), options.extraArgs.end());
    return argv;
}

ChildProcess StartSimulator(const TokenSim::Options& options) {
    // A simulator that died leaves a pipe without reader; writing to it must fail, not kill
    // the test program.
    static std::once_flag ignoreSigpipe;
    // The setting holds for the whole test program and stays. A write to a dead simulator then
    // fails with EPIPE, which Command turns into an exception.
    std::call_once(ignoreSigpipe, [] { std::signal(SIGPIPE, SIG_IGN); });
    ChildProcess::Io io;
    io.pipeStdin = true;
    io.pipeStdout = true;
    return ChildProcess(CommandLine(options), io);
}

}  // namespace

TokenSim::TokenSim(const Options& options) : process_(StartSimulator(options)) {
    const std::string announced = ReadLine(kAnswerTimeout);
    const std::string expected = options.inserted ? "ok inserted" : "ok removed";
    // On a throw here ~TokenSim does not run; only the members are destroyed, so cleaning up the
    // child is left to process_.
    if (announced != expected) {
        throw std::runtime_error("tokensim on port " + std::to_string(options.port) +
                                 " did not start: " + announced);
    }
}

TokenSim::TokenSim(std::uint16_t port, const std::string& atr, bool inserted)
    : TokenSim(Options{port, atr, inserted, {}}) {}

TokenSim::~TokenSim() {
    // The end of its input makes the simulator quit just as "quit" does.
    process_.CloseStdin();
    if (!process_.WaitForExit(kQuitGrace)) {
        process_.Terminate(kQuitGrace);
    }
}

void TokenSim::Insert() {
    Expect("insert", "ok inserted");
}

void TokenSim::Remove() {
    Expect("remove", "ok removed");
}

// The answer must match to the letter; whatever else came back is quoted in the exception.
void TokenSim::Expect(const std::string& command, const std::string& answer) {
    const std::string got = Command(command);
    if (got != answer) {
        throw std::runtime_error("tokensim " + command + ": " + got);
    }
}

// The line must hold no line end of its own: two commands would bring two answers, and only one is
// read here.
std::string TokenSim::Command(const std::string& line) {
    const std::string text = line + "\n";
    std::size_t written = 0;
    // A pipe may take only part of the text: if 3 of the 7 bytes of "insert\n" go out, the next
    // round sends the other 4.
    while (written < text.size()) {
        const ssize_t n = ::write(process_.StdinFd(), text.data() + written, text.size() - written);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw std::runtime_error("tokensim " + line +
                                     ": cannot send the command: " + std::strerror(errno));
        }
        written += static_cast<std::size_t>(n);
    }
    return ReadLine(kAnswerTimeout);
}

QJsonObject TokenSim::State() {
    return StatePayload("state", Command("state"));
}

QJsonObject TokenSim::StateBySignal() {
    // Nothing is written to the input; the signal alone asks for the state, which arrives as an
    // ordinary output line.
    process_.Signal(SIGUSR1);
    return ReadState("SIGUSR1");
}

QJsonObject TokenSim::QuitWithState() {
    // Two lines follow "quit", the acknowledgement and then the state, so both are read in that
    // order.
    Expect("quit", "ok quit");
    return ReadState("quit");
}

QJsonObject TokenSim::ReadState(const std::string& request) {
    return StatePayload(request, ReadLine(kAnswerTimeout));
}

std::string TokenSim::ReadLine(std::chrono::milliseconds timeout) {
    // One deadline covers the whole line, however many reads it takes.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // The buffer is searched before polling, because one read can bring several lines, such as
        // "ok quit" together with the state.
        const auto end = received_.find('\n');
        if (end != std::string::npos) {
            std::string line = received_.substr(0, end);
            received_.erase(0, end + 1);
            return line;
        }
        if (received_.size() > kMaxLine) {
            throw std::runtime_error("tokensim: answer without a line end: " + received_);
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // This also keeps a negative time out of poll, which would wait without limit.
        if (left.count() <= 0) {
            throw std::runtime_error("tokensim: no answer within " +
                                     std::to_string(timeout.count()) + " ms");
        }
        pollfd out{process_.StdoutFd(), POLLIN, 0};
        const int ready = ::poll(&out, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno != EINTR) {
            throw std::runtime_error(std::string("tokensim: poll: ") + std::strerror(errno));
        }
        // After a time-out or an interrupting signal the loop starts over, and the deadline check
        // above decides whether to go on.
        if (ready <= 0) {
            continue;
        }
        std::array<char, 512> chunk{};
        const ssize_t got = ::read(process_.StdoutFd(), chunk.data(), chunk.size());
        // End of input means the simulator closed its output. The message gives its exit status
        // and any unfinished line still in the buffer.
        if (got == 0) {
            throw std::runtime_error(
                "tokensim ended (" +
                DescribeWaitStatus(process_.WaitForExit(kQuitGrace).value_or(0)) + ")" +
                (received_.empty() ? "" : ": " + received_));
        }
        if (got > 0) {
            received_.append(chunk.data(), static_cast<std::size_t>(got));
        } else if (errno != EINTR) {
            throw std::runtime_error(std::string("tokensim: read: ") + std::strerror(errno));
        }
    }
}

}  // namespace bench

/*
 * Drives the card from one poll loop over four descriptors: stop, control input, reader session
 * and state requests. Control lines go through Execute to Insert and Remove, while reader frames
 * go through ServeReader to the message handler and back to the reader. Both sides share
 * connection_, which holds a value exactly while the card is in. Insert runs inside the loop and
 * blocks it while it retries, watching only the stop descriptor.
 */
#include "Simulator.h"

#include <poll.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <iostream>
#include <stdexcept>
#include <utility>
#include <vector>

#include "ControlInput.h"

namespace tokensim {

namespace {

// vpcd opens its port when pcscd loads the driver; a test may start the simulator a moment
// before that. Longer than this is a real failure and is reported.
constexpr auto kInsertRetryFor = std::chrono::seconds(3);
constexpr int kInsertRetryEveryMs = 50;

// Blank text gives an empty string, which Execute passes over without an answer. Dropping "\r"
// lets CRLF input work: in " insert\r" first is 1 and last is 6, so six characters from index 1
// remain.
std::string Trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// Waits up to `ms` for the stop descriptor; true when a stop arrived.
bool StopArrivedWithin(int stopFd, int ms) {
    pollfd stop{stopFd, POLLIN, 0};
    // An interrupted poll returns -1 and counts as no stop. Nothing is lost, because the byte is
    // not read here and the descriptor is still readable at the next poll.
    return ::poll(&stop, 1, ms) > 0;
}

}  // namespace

// The card, the stream and the transcript are held by reference or pointer, so they must outlive
// the simulator. handler_ works on the same card whose state ReportState prints.
Simulator::Simulator(Endpoint reader, CardModel& card, std::ostream& acks,
                     LinkFaultSettings linkFaults, Transcript* transcript)
    : reader_(std::move(reader)),
      card_(card),
      handler_(card),
      linkFaults_(linkFaults),
      acks_(acks),
      transcript_(transcript) {}

int Simulator::Run(int controlFd, int stopFd, bool startInserted, int stateRequest) {
    // A failed first insertion is announced but does not end the run: the loop still starts, and a
    // later "insert" can try again.
    if (startInserted) {
        const auto failure = Insert(stopFd);
        Acknowledge(failure ? "error insert: " + *failure : "ok inserted");
    } else {
        Acknowledge("ok removed");
    }

    ControlInput control(controlFd);
    for (;;) {
        // Rebuilt on each round because the connection comes and goes. poll skips an entry whose
        // descriptor is negative and sets its revents to 0, so -1 stands for "no card in" and "no
        // state requests".
        std::array<pollfd, 4> fds{{
            {stopFd, POLLIN, 0},
            {controlFd, POLLIN, 0},
            {connection_ ? connection_->Fd() : -1, POLLIN, 0},
            {stateRequest, POLLIN, 0},
        }};
        if (::poll(fds.data(), fds.size(), PollTimeout()) < 0) {
            // poll is not restarted after a signal handler, even with SA_RESTART, so the
            // simulator's own signals can end up here. The byte the handler wrote makes the next
            // poll return.
            if (errno == EINTR) {
                continue;
            }
            std::cerr << "tokensim: poll: " << std::strerror(errno) << "\n";
            return 1;
        }
        if (fds[0].revents != 0) {
            Remove();
            return 0;
        }
        DropMuteSessionWhenDue();
        // The reader first: it waits for its answer, the controller waits for nothing.
        if (fds[2].revents != 0) {
            ServeReader();
        }
        if (fds[1].revents != 0) {
            std::vector<std::string> lines;
            const auto state = control.Read(lines);
            for (const auto& line : lines) {
                if (!Execute(Trim(line), stopFd)) {
                    return 0;
                }
            }
            // Lines that arrived together with the end of input have been executed by now. Unlike
            // "quit", this way out prints no acknowledgement.
            if (state == ControlInput::ReadResult::kEnded) {
                Remove();
                return 0;
            }
        }
        if (fds[3].revents != 0) {
            // The loop ends when the pipe is empty and read fails, so the descriptor must be
            // non-blocking, as SignalPipe makes it; otherwise the event loop would hang here.
            char pending = 0;
            // Several signals before this read print one state.
            while (::read(stateRequest, &pending, 1) > 0) {
            }
            ReportState();
        }
    }
}

int Simulator::PollTimeout() const {
    const auto dropAt = linkFaults_.DropAt();
    if (!dropAt || !connection_) {
        return -1;
    }
    // Rounded up so that poll does not wake before the drop is due: with 0.4 ms left it waits 1
    // ms, where rounding down would give 0 and spin. A time already past is raised to 0, since a
    // negative time-out would wait forever.
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(*dropAt - LinkFaults::Clock::now());
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
}

void Simulator::DropMuteSessionWhenDue() {
    const auto dropAt = linkFaults_.DropAt();
    if (connection_ && dropAt && LinkFaults::Clock::now() >= *dropAt) {
        std::cerr << "tokensim: the mute card drops the reader session; the card is out\n";
        Remove();
    }
}

void Simulator::ReportState() {
    Acknowledge("state " + card_.StateJson());
}

bool Simulator::Execute(const std::string& command, int stopFd) {
    if (command.empty()) {
        return true;
    }
    if (command == "insert") {
        const auto failure = Insert(stopFd);
        Acknowledge(failure ? "error insert: " + *failure : "ok inserted");
    } else if (command == "remove") {
        Remove();
        Acknowledge("ok removed");
    } else if (command == "state") {
        ReportState();
    } else if (command == "quit") {
        // The session is closed before the answer, so a controller that reads "ok quit" knows the
        // card is out.
        Remove();
        Acknowledge("ok quit");
        return false;
    } else {
        Acknowledge("error unknown command: " + command);
    }
    return true;
}

// Inserting a card that is already in succeeds and keeps the session. The deadline is checked only
// after a failed attempt, so at least one is made.
std::optional<std::string> Simulator::Insert(int stopFd) {
    if (connection_) {
        return std::nullopt;
    }
    const auto deadline = std::chrono::steady_clock::now() + kInsertRetryFor;
    for (;;) {
        try {
            connection_.emplace(reader_.host, reader_.port);
            return std::nullopt;
        } catch (const std::runtime_error& error) {
            if (std::chrono::steady_clock::now() >= deadline) {
                return error.what();
            }
        }
        // The pause between attempts doubles as the stop check. The stop byte stays unread, so the
        // next poll in Run sees it and ends the loop.
        if (StopArrivedWithin(stopFd, kInsertRetryEveryMs)) {
            return "stopped while waiting for the reader";
        }
    }
}

// May be called with no card in; resetting an empty connection_ does nothing.
void Simulator::Remove() {
    connection_.reset();
    linkFaults_.SessionClosed();
}

void Simulator::ServeReader() {
    std::vector<Bytes> messages;
    const auto state = connection_->ReadFrames(messages);
    for (const auto& message : messages) {
        const bool command = VpcdMessageHandler::IsCommand(message);
        const bool transcribed = command && transcript_ != nullptr;
        if (transcribed) {
            transcript_->Command(message);
        }
        // Control messages are not offered to Swallow, so a mute card still gives its ATR. A
        // swallowed command does not reach the card and leaves its "> " line in the transcript
        // without an answer.
        if (command && linkFaults_.Swallow(LinkFaults::Clock::now())) {
            continue;
        }
        const auto answer = handler_.Handle(message);
        // Written before it is sent: whoever has read the answer finds it in the file.
        if (answer && transcribed) {
            transcript_->Answer(*answer);
        }
        if (answer && !connection_->Send(*answer)) {
            std::cerr << "tokensim: the reader session failed; the card is out\n";
            Remove();
            return;
        }
        if (command && linkFaults_.AnsweredCommand()) {
            std::cerr << "tokensim: the card vanishes after " << linkFaults_.Answered()
                      << " commands\n";
            // Returning is required after Remove: connection_ is empty, and the next Send would go
            // through it. Later messages of the same batch are dropped unanswered.
            Remove();
            return;
        }
    }
    // Checked after the loop, so that complete frames received just before the close are still
    // handled.
    if (state == VpcdConnection::ReadResult::kClosed) {
        std::cerr << "tokensim: the reader closed the session; the card is out\n";
        Remove();
    }
}

void Simulator::Acknowledge(const std::string& line) {
    // std::endl flushes, so a controller reading from a pipe gets the line at once.
    acks_ << line << std::endl;
}

}  // namespace tokensim

/*
 * Runs a pcscd process for a test and decides when it is fit for use. Start ends an earlier
 * process, reads from the reader configuration which ports must open, launches the daemon and
 * polls until its socket exists and those ports listen. Stop ends the process and clears what it
 * left in the run folder, so Start can be called again on the same object. The log folder belongs
 * to the object: the constructor makes it and the destructor removes it once the process is gone.
 */
#include "Pcscd.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace bench {

namespace {

namespace fs = std::filesystem;

// The two paths below are built from this one during static initialization, in order of
// definition, so it has to stay first.
const fs::path kRunDir = "/run/pcscd";
const fs::path kSocket = kRunDir / "pcscd.comm";
const fs::path kPidFile = kRunDir / "pcscd.pid";

// The time-out message in WaitUntilReady spells this out as "10 s"; change both together.
constexpr auto kStartTimeout = std::chrono::seconds(10);
constexpr auto kStopGrace = std::chrono::seconds(5);
// How often start-up is looked at; pcscd needs a few tens of milliseconds.
constexpr auto kStartPoll = std::chrono::milliseconds(10);

// An empty variable counts as unset. The constructor calls this before it makes a folder, Start
// before it touches a process.
void RequireHermetic() {
    const char* hermetic = std::getenv("KTINIT_HERMETIC");
    if (hermetic == nullptr || *hermetic == '\0') {
        throw std::runtime_error(
            "refusing to start pcscd outside the hermetic bench: run the test through "
            "tests/bench/hermetic.sh (as ctest does), which gives it its own /run/pcscd and "
            "network");
    }
}

// Local TCP ports in the LISTEN state in this network namespace. Looked up in the kernel's
// table instead of by connecting: vpcd takes any connection to its port as a card insertion.
std::set<std::uint16_t> ListeningPorts() {
    std::set<std::uint16_t> ports;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        // A table that cannot be opened, as without IPv6, yields no lines and adds no ports.
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);  // the column titles
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot;
            std::string local;
            std::string remote;
            std::string state;
            if (!(fields >> slot >> local >> remote >> state) || state != "0A") {
                continue;
            }
            // The port is the hex number after the last colon: "0100007F:8C7B" gives 35963.
            const auto colon = local.rfind(':');
            if (colon != std::string::npos) {
                ports.insert(
                    static_cast<std::uint16_t>(std::stoul(local.substr(colon + 1), nullptr, 16)));
            }
        }
    }
    return ports;
}

}  // namespace

Pcscd::Pcscd() {
    RequireHermetic();
    // mkdtemp replaces the X's in place, so it needs a writable string, which then holds the real
    // folder name.
    std::string pattern = (fs::temp_directory_path() / "ktbench-pcscd.XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot create a folder for the pcscd log under " +
                                 fs::temp_directory_path().string());
    }
    logDir_ = pattern;
}

// Once the delegated constructor is done the object counts as constructed, so if Start throws, the
// destructor still runs and removes the log folder. The exception text carries the log by then.
Pcscd::Pcscd(const std::string& configDir) : Pcscd() {
    Start(configDir);
}

Pcscd::~Pcscd() {
    Stop();
    // Errors in removing the folder are dropped, because a destructor must not throw.
    std::error_code ignored;
    fs::remove_all(logDir_, ignored);
}

std::string Pcscd::LogPath() const {
    return (fs::path(logDir_) / "pcscd.log").string();
}

// A log that does not exist yet reads as an empty string.
std::string Pcscd::Log() const {
    std::ifstream in(LogPath());
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool Pcscd::Running() {
    return process_ && process_->Running();
}

void Pcscd::Start(const std::string& configDir) {
    RequireHermetic();
    Stop();
    // Read before the launch, so an unusable configuration throws without a new process; the
    // earlier one is stopped by then.
    const auto ports = VpcdPorts(configDir);
    ChildProcess::Io io;
    io.outputFile = LogPath();
    // -f keeps pcscd in the foreground, so the child is the daemon itself and its exit and output
    // can be followed.
    process_.emplace(std::vector<std::string>{"pcscd", "-f", "-c", configDir}, io);
    try {
        WaitUntilReady(ports);
    } catch (...) {
        Stop();
        throw;
    }
}

void Pcscd::WaitUntilReady(const std::vector<std::uint16_t>& ports) {
    const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    for (;;) {
        // Looked at first, so a daemon that quits early is reported at once with its exit status,
        // not after the whole time-out.
        if (!process_->Running()) {
            throw std::runtime_error("pcscd ended at start-up (" +
                                     DescribeWaitStatus(process_->WaitForExit({}).value_or(0)) +
                                     "); its log:\n" + Log());
        }
        std::error_code ignored;
        if (fs::exists(kSocket, ignored)) {
            const auto listening = ListeningPorts();
            // With no ports this would hold at once; VpcdPorts rules that out by throwing on an
            // empty result.
            bool allListen = true;
            for (const auto port : ports) {
                allListen = allListen && listening.contains(port);
            }
            if (allListen) {
                return;
            }
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            throw std::runtime_error("pcscd did not become ready (socket " + kSocket.string() +
                                     " and every vpcd port) within 10 s; its log:\n" + Log());
        }
        std::this_thread::sleep_for(kStartPoll);
    }
}

void Pcscd::Stop() {
    if (!process_) {
        return;
    }
    process_->Terminate(kStopGrace);
    // An empty process_ makes Running false and a second Stop do nothing. The files go only after
    // the process has been ended, not from under a live daemon.
    process_.reset();
    // A pcscd that had to be killed leaves them; the next one would take the socket for a
    // running service.
    std::error_code ignored;
    fs::remove(kSocket, ignored);
    fs::remove(kPidFile, ignored);
}

std::vector<std::uint16_t> Pcscd::VpcdPorts(const std::string& configDir) {
    std::vector<std::uint16_t> ports;
    for (const auto& entry : fs::directory_iterator(configDir)) {
        if (!entry.is_regular_file()) {
            continue;
        }
        std::ifstream in(entry.path());
        std::string keyword;
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string value;
            // Only the first two fields count, and the keyword must match exactly, so a line
            // starting with "#CHANNELID" is passed over.
            if (fields >> keyword >> value && keyword == "CHANNELID") {
                // Base 0 takes decimal, 0x for hex and a leading 0 for octal: 0x8C7B gives ports
                // 35963 and 35964. A value that is no number makes stoul throw.
                const auto channel = std::stoul(value, nullptr, 0);
                ports.push_back(static_cast<std::uint16_t>(channel));
                ports.push_back(static_cast<std::uint16_t>(channel + 1));
            }
        }
    }
    if (ports.empty()) {
        throw std::invalid_argument("no CHANNELID in the reader configuration " + configDir);
    }
    return ports;
}

}  // namespace bench

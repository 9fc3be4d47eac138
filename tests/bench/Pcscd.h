#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ChildProcess.h"

namespace bench {

// The PC/SC service of one test program: `pcscd -f -c <configuration folder>`, its output in
// a log file of its own. Only allowed inside the hermetic bench (KTINIT_HERMETIC set by
// hermetic.sh), where /run/pcscd and the loopback ports belong to the test alone; anywhere
// else every constructor throws, so a test never stops or shadows the machine's pcscd.
class Pcscd {
  public:
    // Not started yet.
    Pcscd();
    // Started with the reader configuration folder `configDir` (see ConfigDir).
    explicit Pcscd(const std::string& configDir);
    Pcscd(const Pcscd&) = delete;
    Pcscd& operator=(const Pcscd&) = delete;
    ~Pcscd();

    // Starts pcscd (stopping a running one first) and returns once clients can connect and
    // every vpcd slot of the configuration accepts its card. Throws std::runtime_error with
    // pcscd's log when it does not come up within a few seconds.
    void Start(const std::string& configDir);
    // SIGTERM, SIGKILL if it lingers; removes a stale socket or pid file. Clients then get
    // SCARD_E_NO_SERVICE. Nothing happens when it is not running.
    void Stop();
    bool Running();

    std::string LogPath() const;
    std::string Log() const;

    // The vpcd ports a reader configuration folder opens: for every CHANNELID c, c and c + 1.
    static std::vector<std::uint16_t> VpcdPorts(const std::string& configDir);

  private:
    void WaitUntilReady(const std::vector<std::uint16_t>& ports);

    std::string logDir_;
    std::optional<ChildProcess> process_;
};

}  // namespace bench

/*
 * Stands in for the system journal on the bench: binds its socket, collects the datagrams sent
 * there and parses them into entries. A background thread and Entries() both empty the socket
 * through Drain(), and the mutex they hold keeps the entries in order of arrival. A failure in the
 * thread is stored as text and thrown by the next Entries(). Parsing does not depend on the socket
 * and works on plain bytes, whether they came in a datagram or in a passed file.
 */
#include "JournalCapture.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace bench {

namespace {

constexpr char kSocketPath[] = "/run/systemd/journal/socket";
// Larger than any datagram the journal's clients send; a larger entry comes as a descriptor.
constexpr std::size_t kDatagramSize = 256 * 1024;

// Reads errno, so call it before anything else can change that; a caller without a failed system
// call sets errno itself.
std::runtime_error Failure(const std::string& what) {
    return std::runtime_error("journal capture: " + what + ": " + std::strerror(errno));
}

// The whole content of a memory file a sender passed instead of a datagram.
std::string ReadWhole(int fd) {
    std::string data;
    std::array<char, 65536> chunk{};
    off_t offset = 0;
    for (;;) {
        // The descriptor shares its file offset with the sender, who may have left it at the end
        // after writing. pread with an own offset starts at byte 0 regardless.
        const ssize_t n = ::pread(fd, chunk.data(), chunk.size(), offset);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            throw Failure("reading a passed entry");
        }
        if (n == 0) {
            return data;
        }
        data.append(chunk.data(), static_cast<std::size_t>(n));
        offset += n;
    }
}

}  // namespace

std::optional<std::string> FieldOf(const JournalEntry& entry, const std::string& name) {
    for (const auto& [key, value] : entry) {
        if (key == name) {
            return value;
        }
    }
    return std::nullopt;
}

JournalEntry ParseJournalEntry(std::string_view data) {
    JournalEntry entry;
    std::size_t at = 0;
    while (at < data.size()) {
        const std::size_t end = data.find('\n', at);
        if (end == std::string_view::npos) {
            throw std::runtime_error("journal entry: a field without its newline");
        }
        const std::string_view line = data.substr(at, end - at);
        // Only the first equals sign separates name from value, so "A=b=c" gives the field A with
        // the value "b=c".
        if (const std::size_t equals = line.find('='); equals != std::string_view::npos) {
            entry.emplace_back(line.substr(0, equals), line.substr(equals + 1));
            at = end + 1;
            continue;
        }
        // The binary form: the length follows the name's newline.
        const std::size_t start = end + 1 + 8;
        // start is the first byte of the value: past the name's newline and the eight length
        // bytes.
        if (start > data.size()) {
            throw std::runtime_error("journal entry: a binary field without its length");
        }
        std::uint64_t size = 0;
        // Goes from the last length byte to the first, since the lowest comes first: 03 00 00 00
        // 00 00 00 00 gives 3.
        for (int i = 7; i >= 0; --i) {
            size = (size << 8) |
                   static_cast<unsigned char>(data[end + 1 + static_cast<std::size_t>(i)]);
        }
        // The size comes from the sender, so it is compared with what remains before start + size
        // is computed, which could otherwise overflow. For "M\n", the length 3, "a\nb" and "\n",
        // end is 1, start is 10, and the closing newline must be at 13; the next field would begin
        // at 14.
        if (size > data.size() - start || start + size >= data.size() ||
            data[start + size] != '\n') {
            throw std::runtime_error("journal entry: a binary field of a wrong length");
        }
        entry.emplace_back(line, data.substr(start, size));
        at = start + size + 1;
    }
    return entry;
}

JournalCapture::JournalCapture() {
    if (const char* hermetic = std::getenv("KTINIT_HERMETIC"); !hermetic || hermetic[0] != '1') {
        // Outside the bench the socket is the machine's journal.
        errno = EPERM;
        throw Failure("not on the hermetic bench");
    }
    socket_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (socket_ < 0) {
        throw Failure("socket");
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, kSocketPath, sizeof(address.sun_path) - 1);
    ::unlink(kSocketPath);
    // bind fails on a path that already exists, hence the unlink before it.
    if (::bind(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
        ::chmod(kSocketPath, 0666) != 0) {
        // close may overwrite errno, and the message has to name the first failure.
        const int error = errno;
        ::close(socket_);
        errno = error;
        throw Failure("bind");
    }
    // Started last, once the socket is bound, because the thread uses it at once.
    reader_ = std::thread([this] {
        while (!stop_) {
            pollfd ready{socket_, POLLIN, 0};
            // The 100 ms limit lets the loop notice stop_ even when nobody sends anything.
            if (::poll(&ready, 1, 100) > 0) {
                const std::lock_guard lock(mutex_);
                try {
                    Drain();
                } catch (const std::exception& failure) {
                    // Told by Entries(): a test thread is where it can fail.
                    error_ = failure.what();
                    return;
                }
            }
        }
    });
}

JournalCapture::~JournalCapture() {
    stop_ = true;
    // The thread polls socket_, so it has to end before the descriptor is closed.
    reader_.join();
    ::unlink(kSocketPath);
    ::close(socket_);
}

std::vector<JournalEntry> JournalCapture::Entries() {
    const std::lock_guard lock(mutex_);
    if (!error_.empty()) {
        throw std::runtime_error(error_);
    }
    // Takes in what the thread has not read yet, so a test need not wait for its next wake-up.
    Drain();
    return entries_;
}

void JournalCapture::Drain() {
    std::string buffer(kDatagramSize, '\0');
    for (;;) {
        iovec part{buffer.data(), buffer.size()};
        alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(int))> control{};
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        message.msg_control = control.data();
        message.msg_controllen = control.size();
        // Must not block: the mutex is held, and the other caller may have emptied the socket
        // since poll reported data. A descriptor received here is close-on-exec, so children
        // started by the test do not inherit it.
        const ssize_t n = ::recvmsg(socket_, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return;
        }
        if (n < 0) {
            throw Failure("recvmsg");
        }
        // A cut entry would parse wrongly or lose its descriptor, so it counts as an error.
        if (message.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) {
            throw std::runtime_error("journal capture: an entry larger than the buffer");
        }
        const cmsghdr* header = CMSG_FIRSTHDR(&message);
        if (header && header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_RIGHTS) {
            // An entry too large for a datagram comes as a sealed memory file.
            int fd = -1;
            // Copied bytewise because control data need not be aligned for an int.
            std::memcpy(&fd, CMSG_DATA(header), sizeof(fd));
            std::string data;
            try {
                data = ReadWhole(fd);
            } catch (...) {
                ::close(fd);
                throw;
            }
            ::close(fd);
            entries_.push_back(ParseJournalEntry(data));
            continue;
        }
        entries_.push_back(
            ParseJournalEntry(std::string_view(buffer.data(), static_cast<std::size_t>(n))));
    }
}

}  // namespace bench

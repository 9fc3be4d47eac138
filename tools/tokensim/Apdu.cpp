/*
 * Splits a short command APDU into header, data and expected length, telling the cases apart only
 * by how many bytes follow the header, and builds responses that end in the status word, high byte
 * first.
 */
#include "Apdu.h"

namespace tokensim {

namespace {

constexpr std::size_t kHeaderSize = 4;

std::size_t LeValue(std::uint8_t byte) {
    return byte == 0 ? 256 : byte;
}

}  // namespace

std::optional<CommandApdu> ParseCommandApdu(std::span<const std::uint8_t> command) {
    if (command.size() < kHeaderSize) {
        return std::nullopt;
    }
    CommandApdu apdu;
    apdu.cla = command[0];
    apdu.ins = command[1];
    apdu.p1 = command[2];
    apdu.p2 = command[3];
    const auto body = command.subspan(kHeaderSize);
    if (body.empty()) {
        return apdu;
    }
    if (body.size() == 1) {
        apdu.le = LeValue(body[0]);
        return apdu;
    }
    // From two bytes on, the first is Lc. With 02 AA BB, Lc is 2 and the size 3 is 1 + Lc, so
    // there is no Le; one more 00 makes it 2 + Lc and asks for 256.
    const std::size_t lc = body[0];
    if (lc == 0) {
        // Lc 00 followed by more bytes opens the extended form.
        return std::nullopt;
    }
    if (body.size() == 1 + lc) {
        apdu.data = body.subspan(1, lc);
        return apdu;
    }
    if (body.size() == 2 + lc) {
        apdu.data = body.subspan(1, lc);
        apdu.le = LeValue(body[1 + lc]);
        return apdu;
    }
    return std::nullopt;
}

Bytes Response(std::uint16_t statusWord) {
    return Response({}, statusWord);
}

Bytes Response(std::span<const std::uint8_t> data, std::uint16_t statusWord) {
    Bytes answer(data.begin(), data.end());
    answer.push_back(static_cast<std::uint8_t>(statusWord >> 8));
    answer.push_back(static_cast<std::uint8_t>(statusWord & 0xFF));
    return answer;
}

}  // namespace tokensim

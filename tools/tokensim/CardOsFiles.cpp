// SELECT, READ BINARY and UPDATE BINARY.
#include <algorithm>

#include "CardOs.h"
#include "Hex.h"

namespace tokensim {

namespace {

constexpr std::uint16_t kMasterFile = 0x3F00;
constexpr std::uint8_t kSelectByFid = 0x00;
constexpr std::uint8_t kSelectByName = 0x04;
constexpr std::uint8_t kShortIdFlag = 0x80;
constexpr std::uint8_t kShortIdMask = 0x1F;
constexpr std::uint8_t kDfDescriptor = 0x38;
constexpr std::uint8_t kEfDescriptor = 0x01;

// The length is a single byte, enough for the short values used here; a value above 127 bytes
// would need the longer BER length form.
void AppendTlv(Bytes& out, std::uint8_t tag, std::span<const std::uint8_t> value) {
    out.push_back(tag);
    out.push_back(static_cast<std::uint8_t>(value.size()));
    out.insert(out.end(), value.begin(), value.end());
}

Bytes Wrap(std::uint8_t tag, const Bytes& value) {
    Bytes out;
    AppendTlv(out, tag, value);
    return out;
}

// High byte first, as the card's identifiers and sizes are sent: 0x0102 becomes 01 02. Bits above
// the lower 16 are dropped.
Bytes TwoBytes(std::size_t value) {
    return {static_cast<std::uint8_t>(value >> 8 & 0xFF), static_cast<std::uint8_t>(value & 0xFF)};
}

// File control parameters of an EF. The size comes first and the access conditions right
// after it, where readers of this card look for them.
Bytes EfControlParameters(const ElementaryFile& file) {
    // The parts take 4 + 10 + 3 + 4 = 21 bytes, and the outer tag and length make 23.
    Bytes body;
    AppendTlv(body, 0x80, TwoBytes(file.content.size()));
    AppendTlv(body, 0x86, file.access);
    AppendTlv(body, 0x82, Bytes{kEfDescriptor});
    AppendTlv(body, 0x83, TwoBytes(file.fid));
    return Wrap(0x62, body);
}

Bytes DfControlParameters(const DedicatedFile& df) {
    Bytes body;
    AppendTlv(body, 0x82, Bytes{kDfDescriptor});
    // The master file has no DF name, so it is described by its identifier under tag 83, while an
    // application gives its name under tag 84.
    if (df.aid.empty()) {
        AppendTlv(body, 0x83, TwoBytes(kMasterFile));
    } else {
        AppendTlv(body, 0x84, df.aid);
    }
    return Wrap(0x62, body);
}

// The control parameters when Le asks for them, else just 90 00.
Bytes SelectAnswer(const CommandApdu& apdu, const Bytes& controlParameters) {
    if (!apdu.le) {
        return Response(sw::kOk);
    }
    // An EF answer of 23 bytes with Le 16 gives 6C 17, which tells the reader the Le to repeat
    // with.
    if (*apdu.le < controlParameters.size()) {
        return Response(static_cast<std::uint16_t>(sw::kWrongLeBase | controlParameters.size()));
    }
    return Response(controlParameters, sw::kOk);
}

}  // namespace

// The session changes only once a target is found, so a failed SELECT leaves the earlier selection
// in place. It changes before the answer is built, so a 6C answer still leaves the file selected.
// The administrative flag and verified codes survive a change of application.
Bytes CardOs::Select(const CommandApdu& apdu) {
    if (apdu.p2 != 0x00) {
        return Response(sw::kWrongP1P2);
    }
    const auto& data = *apdu.data;
    auto& dfs = profile_.contents.dfs;
    if (apdu.p1 == kSelectByFid) {
        if (data.size() != 2) {
            return Response(sw::kWrongLength);
        }
        const std::uint16_t fid = static_cast<std::uint16_t>(data[0] << 8 | data[1]);
        if (fid == kMasterFile) {
            session_.df = 0;
            // The EF index counts within one DF, so it must be dropped whenever the DF changes, or
            // it would point at another DF's file.
            session_.ef.reset();
            return SelectAnswer(apdu, DfControlParameters(dfs[0]));
        }
        // Only the current DF is searched: file 0002 of an application is not found until that
        // application is selected.
        const auto& files = CurrentDf().files;
        const auto file =
            std::find_if(files.begin(), files.end(), [fid](const auto& f) { return f.fid == fid; });
        if (file == files.end()) {
            return Response(sw::kNotFound);
        }
        session_.ef = static_cast<std::size_t>(file - files.begin());
        return SelectAnswer(apdu, EfControlParameters(*file));
    }
    if (apdu.p1 == kSelectByName) {
        // Starts at 1 to leave out the master file, which is selected by identifier. The whole
        // name must match, and an absent application is answered like an unknown one.
        for (std::size_t i = 1; i < dfs.size(); ++i) {
            if (dfs[i].present && std::ranges::equal(dfs[i].aid, data)) {
                session_.df = i;
                session_.ef.reset();
                return SelectAnswer(apdu, DfControlParameters(dfs[i]));
            }
        }
        return Response(sw::kNotFound);
    }
    return Response(sw::kWrongP1P2);
}

// P1 decides the addressing. With its top bit clear, P1 P2 is a 15-bit offset into the current EF,
// so 01 04 means offset 260. With it set, the low five bits name a file and P2 is the offset, so
// 82 04 means file 0002 at offset 4.
std::variant<CardOs::FileTarget, std::uint16_t> CardOs::ResolveFile(const CommandApdu& apdu) {
    if ((apdu.p1 & kShortIdFlag) == 0) {
        if (!session_.ef) {
            return sw::kNotAllowed;
        }
        return FileTarget{*session_.ef, static_cast<std::size_t>(apdu.P1P2())};
    }
    const std::uint8_t shortId = apdu.p1 & kShortIdMask;
    // The two bits between flag and identifier must be zero, and 0 is not a short identifier.
    if ((apdu.p1 & ~(kShortIdFlag | kShortIdMask)) != 0 || shortId == 0) {
        return sw::kWrongP1P2;
    }
    const auto& files = CurrentDf().files;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (files[i].ShortId() == shortId) {
            // A file addressed by its short identifier becomes the current file.
            session_.ef = i;
            return FileTarget{i, apdu.p2};
        }
    }
    return sw::kNotFound;
}

bool CardOs::IsCounterFile(std::size_t df, std::size_t ef) const {
    const auto& dfs = profile_.contents.dfs;
    // Compares name and identifier together, because the same identifier may occur in several DFs.
    return dfs[df].name == profile_.counters.df && dfs[df].files[ef].fid == profile_.counters.fid;
}

Bytes CardOs::ReadBinary(const CommandApdu& apdu) {
    const auto target = ResolveFile(apdu);
    if (const auto* status = std::get_if<std::uint16_t>(&target)) {
        return Response(*status);
    }
    const auto [ef, offset] = std::get<FileTarget>(target);
    const auto& file = CurrentDf().files[ef];
    // Only the administrative value restricts reading; other values let it through. This comes
    // before the offset check, so a protected file does not reveal its size.
    if (file.access[0] == kAccessAdministrative && !session_.administrative) {
        return Response(sw::kSecurityNotSatisfied);
    }
    // An offset equal to the size is allowed and yields no data. Larger ones must stop here, or
    // the unsigned subtraction below would wrap.
    if (offset > file.content.size()) {
        return Response(sw::kOffsetOutside);
    }
    // Reading 16 bytes at offset 8 of a 16-byte file gives 8 bytes and kEndOfFile, whereas Le 00,
    // held as 256, gives the same 8 bytes with kOk.
    std::size_t count = std::min(*apdu.le, file.content.size() - offset);
    // The simulated fault cuts the counters to two bytes yet reports success, so the reader
    // notices only by the length.
    if (faults_.shortCounter && IsCounterFile(session_.df, ef)) {
        count = std::min<std::size_t>(count, 2);
        return Response(std::span(file.content).subspan(offset, count), sw::kOk);
    }
    // Le 00 asks for whatever is there; an explicit Le that runs past the end is told so.
    const bool shortOfLe = count < *apdu.le && *apdu.le != 256;
    return Response(std::span(file.content).subspan(offset, count),
                    shortOfLe ? sw::kEndOfFile : sw::kOk);
}

Bytes CardOs::UpdateBinary(const CommandApdu& apdu) {
    const auto target = ResolveFile(apdu);
    if (const auto* status = std::get_if<std::uint16_t>(&target)) {
        return Response(*status);
    }
    const auto [ef, offset] = std::get<FileTarget>(target);
    auto& file = CurrentDf().files[ef];
    if (file.access[1] == kAccessAdministrative && !session_.administrative) {
        return Response(sw::kSecurityNotSatisfied);
    }
    const auto& data = *apdu.data;
    // The first test keeps the subtraction from wrapping, and comparing with the room left avoids
    // adding offset and length. Data that does not fit is refused whole, so files keep their size
    // and are never partly written.
    if (offset > file.content.size() || data.size() > file.content.size() - offset) {
        return Response(sw::kOffsetOutside);
    }
    std::copy(data.begin(), data.end(), file.content.begin() + static_cast<long>(offset));
    RecordWrite("file " + CurrentDf().name + "/" + Hex(file.fid));
    return Response(sw::kOk);
}

}  // namespace tokensim

/*
 * Runs one command APDU at a time against the card held in the profile. Process numbers the
 * command and keeps a view of it, Dispatch picks a handler from the instruction table built in the
 * constructor, and the handler checks its parameters before it touches card contents or session.
 * Handlers share the session, where the administrative flag set by the password unlocks record,
 * file and key writes. Writes that succeed are logged through RecordWrite, which relies on the
 * view Process holds.
 */
#include "CardOs.h"

#include <algorithm>
#include <utility>

#include "StateJson.h"

namespace tokensim {

namespace {

// Each command case gets its own bit, so one table entry can accept several: Case(3) | Case(4) is
// 8 | 16 = 24.
constexpr unsigned Case(int n) {
    return 1u << n;
}

// The case follows from which parts the parsed command has: neither data nor Le is 1, Le alone 2,
// data alone 3, both 4.
int CaseOf(const CommandApdu& apdu) {
    if (apdu.data) {
        return apdu.le ? 4 : 3;
    }
    return apdu.le ? 2 : 1;
}

constexpr std::uint8_t kInterindustry = 0x00;
constexpr std::uint8_t kProprietary = 0x80;
constexpr std::uint8_t kProbeIns = 0xF2;
constexpr std::size_t kChallengeSize = 8;
constexpr std::size_t kSyncSize = 4;

// All of `bytes` when Le asks for at least that many, else 6C with their number.
Bytes FixedSizeAnswer(const CommandApdu& apdu, std::span<const std::uint8_t> bytes) {
    // Le is dereferenced unchecked, so only instructions limited to case 2 may use this helper.
    // With 8 bytes to give, Le 4 answers 6C 08 and Le 16 returns just the 8 bytes.
    if (*apdu.le < bytes.size()) {
        return Response(static_cast<std::uint16_t>(sw::kWrongLeBase | bytes.size()));
    }
    return Response(bytes, sw::kOk);
}

}  // namespace

CardOs::CardOs(CardProfile profile, CardFaults faults, std::optional<CardPassword> password)
    : profile_(std::move(profile)),
      faults_(std::move(faults)),
      password_(password),
      random_(std::random_device{}()) {
    // This works on the members because the parameters have been moved from by now. It throws when
    // a fault names an application the profile lacks, so no card is built then.
    ApplyFaults(profile_, faults_);
    instructions_ = {
        {kProprietary, 0xF6, Case(2), &CardOs::GetSerial},
        {kInterindustry, 0x84, Case(2), &CardOs::GetChallenge},
        {kProprietary, 0x80, Case(3) | Case(4), &CardOs::ExchangeSync},
        {kInterindustry, 0xA4, Case(3) | Case(4), &CardOs::Select},
        {kInterindustry, 0xB0, Case(2), &CardOs::ReadBinary},
        {kInterindustry, 0xD6, Case(3), &CardOs::UpdateBinary},
        {kInterindustry, 0x20, Case(3), &CardOs::Verify},
        {kProprietary, 0x24, Case(3), &CardOs::ChangeOrUnblock},
        {kProprietary, 0xF4, Case(3), &CardOs::UpdateKey},
    };
    if (!faults_.refuseProbe) {
        instructions_.push_back({kProprietary, kProbeIns, Case(2), &CardOs::KeyTryCounter});
    }
    // The set merges instruction bytes that serve several purposes: on the KT-521, 46 is both a
    // password command and the record write of two applications, but needs one table entry.
    // Proprietary sorts out the meaning later.
    std::set<std::uint8_t> proprietary;
    for (const auto& command : profile_.passwordCommands) {
        proprietary.insert(command.ins);
    }
    // Applications marked absent are included, so their instruction byte stays known to the card
    // and is answered by Proprietary instead of as an unknown instruction.
    for (const auto& df : profile_.contents.dfs) {
        if (df.record) {
            proprietary.insert(df.record->ins);
        }
    }
    for (const auto ins : proprietary) {
        instructions_.push_back({kProprietary, ins, Case(3), &CardOs::Proprietary});
    }
}

Bytes CardOs::Process(std::span<const std::uint8_t> command) {
    // Counting before dispatch makes the first APDU number 1 in the write log, and rejected
    // commands count as well.
    ++apdus_;
    command_ = command;
    Bytes answer = Dispatch(command);
    // The view points into the caller's buffer, which may be gone after the return, so it is not
    // kept.
    command_ = {};
    return answer;
}

// Looks at INS alone, so that Dispatch can tell a wrong class from an unknown instruction. The
// pointer stays valid because the table is not changed after construction.
const CardOs::Instruction* CardOs::FindInstruction(std::uint8_t ins) const {
    const auto found = std::find_if(instructions_.begin(), instructions_.end(),
                                    [ins](const auto& entry) { return entry.ins == ins; });
    return found == instructions_.end() ? nullptr : &*found;
}

Bytes CardOs::Dispatch(std::span<const std::uint8_t> command) {
    if (command.size() < 4) {
        return Response(sw::kWrongLength);
    }
    const std::uint8_t cla = command[0];
    if (cla != kInterindustry && cla != kProprietary) {
        return Response(sw::kUnknownClass);
    }
    const Instruction* instruction = FindInstruction(command[1]);
    if (instruction == nullptr) {
        return Response(sw::kUnknownInstruction);
    }
    // Class and instruction are judged before the lengths, so 80 A4 gets the class error even when
    // its length bytes are malformed.
    if (instruction->cla != cla) {
        return Response(sw::kUnknownClass);
    }
    const auto apdu = ParseCommandApdu(command);
    if (!apdu) {
        return Response(sw::kWrongLength);
    }
    // This check is what lets handlers dereference data or Le without testing them. SELECT without
    // data is case 1 or 2, bit 2 or 4, which does not overlap its mask of 24. Widening a mask
    // means checking the handler first.
    if ((instruction->cases & Case(CaseOf(*apdu))) == 0) {
        return Response(sw::kUnknownInstruction);
    }
    return (this->*instruction->handler)(*apdu);
}

Bytes CardOs::GetSerial(const CommandApdu& apdu) {
    if (apdu.P1P2() != 0) {
        return Response(sw::kWrongP1P2);
    }
    // Taking the first kSerialBytes requires a serial of at least that length; SetSerial keeps to
    // exactly that.
    return FixedSizeAnswer(apdu, std::span(profile_.serial).first(kSerialBytes));
}

Bytes CardOs::GetChallenge(const CommandApdu& apdu) {
    if (apdu.P1P2() != 0) {
        return Response(sw::kWrongP1P2);
    }
    return FixedSizeAnswer(apdu, RandomBytes(kChallengeSize));
}

Bytes CardOs::ExchangeSync(const CommandApdu& apdu) {
    if (apdu.P1P2() != 0) {
        return Response(sw::kWrongP1P2);
    }
    if (apdu.Lc() != kSyncSize) {
        return Response(sw::kWrongLength);
    }
    return Response(RandomBytes(kSyncSize), sw::kOk);
}

// One instruction byte can mean different things depending on P1 P2 and the selected application.
// On the KT-521, 46 with P1 P2 0000 presents the password in RSAD, but writes the record in SG4145
// and DATAau.
Bytes CardOs::Proprietary(const CommandApdu& apdu) {
    const std::string& dfName = CurrentDf().name;
    // Password commands go first: in RSAD, 48 with 4D46 must reach the password check, whereas
    // WriteRecord would refuse it for its P1 P2.
    for (const auto& command : profile_.passwordCommands) {
        if (command.ins == apdu.ins && command.p1p2 == apdu.P1P2() &&
            (command.onlyIn.empty() || command.onlyIn == dfName)) {
            return PresentPassword(apdu);
        }
    }
    const auto& record = CurrentDf().record;
    if (record && record->ins == apdu.ins) {
        return WriteRecord(apdu);
    }
    return Response(apdu.P1P2() == 0 ? sw::kFunctionNotSupported : sw::kWrongP1P2);
}

Bytes CardOs::PresentPassword(const CommandApdu& apdu) {
    // The comparison below indexes the data by the password's size, so the length has to match
    // first.
    if (apdu.Lc() != std::tuple_size_v<CardPassword>) {
        return Response(sw::kWrongLength);
    }
    // Compares every byte, so the time taken tells nothing about the password.
    bool equal = password_.has_value();
    if (password_) {
        std::uint8_t difference = 0;
        for (std::size_t i = 0; i < password_->size(); ++i) {
            difference |= static_cast<std::uint8_t>((*password_)[i] ^ (*apdu.data)[i]);
        }
        equal = difference == 0;
    }
    // The flag is assigned on both outcomes, so a wrong password also withdraws rights granted
    // earlier in the session. The fault makes even the right password fail.
    session_.administrative = equal && !faults_.wrongPassword;
    return Response(session_.administrative ? sw::kOk : sw::kVerificationFailed);
}

// Reached only through Proprietary, which has already made sure the current application has a
// record; the dereference depends on that. The length must equal the record's, so its size never
// changes.
Bytes CardOs::WriteRecord(const CommandApdu& apdu) {
    auto& record = *CurrentDf().record;
    if (apdu.P1P2() != 0) {
        return Response(sw::kWrongP1P2);
    }
    if (apdu.Lc() != record.bytes.size()) {
        return Response(sw::kWrongLength);
    }
    if (!session_.administrative) {
        return Response(sw::kSecurityNotSatisfied);
    }
    record.bytes.assign(apdu.data->begin(), apdu.data->end());
    RecordWrite("record " + CurrentDf().name);
    return Response(sw::kOk);
}

Bytes CardOs::RandomBytes(std::size_t count) {
    Bytes bytes(count);
    // The distribution runs over int because the standard does not allow it for 8-bit types.
    std::uniform_int_distribution<int> byte(0, 255);
    for (auto& b : bytes) {
        b = static_cast<std::uint8_t>(byte(random_));
    }
    return bytes;
}

// Call this only while Process is running, since outside it the view is empty. The bytes are
// copied so that the log outlives the caller's buffer.
void CardOs::RecordWrite(std::string target) {
    writes_.push_back({apdus_, std::move(target), Bytes(command_.begin(), command_.end())});
}

// Reads the contents directly, regardless of session and access conditions. For the built-in
// profiles the file holds 00 01 05 00 02 00 00 00, and offset 2 yields 05 00 02 00.
std::optional<Bytes> CardOs::Counters() const {
    const auto& place = profile_.counters;
    const auto df = FindDf(profile_.contents, place.df);
    if (!df || !profile_.contents.dfs[*df].present) {
        return std::nullopt;
    }
    for (const auto& file : profile_.contents.dfs[*df].files) {
        if (file.fid == place.fid && file.content.size() >= place.offset + place.length) {
            const auto begin = file.content.begin() + static_cast<long>(place.offset);
            return Bytes(begin, begin + static_cast<long>(place.length));
        }
    }
    return std::nullopt;
}

std::optional<Bytes> CardOs::Label() const {
    const auto& place = profile_.label;
    const auto df = FindDf(profile_.contents, place.df);
    if (!df || !profile_.contents.dfs[*df].present) {
        return std::nullopt;
    }
    const auto& record = profile_.contents.dfs[*df].record;
    // The record must reach the end of the label: on the KT-521 that is 8 + 32 = 40 bytes, on the
    // KT-522 2 + 32 = 34.
    if (!record || record->bytes.size() < place.offset + place.length) {
        return std::nullopt;
    }
    const auto begin = record->bytes.begin() + static_cast<long>(place.offset);
    return Bytes(begin, begin + static_cast<long>(place.length));
}

std::string CardOs::StateJson() const {
    return CardStateJson(*this);
}

}  // namespace tokensim

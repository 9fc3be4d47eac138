/*
 * Turns a recorded PC/SC call into one line of text for transcripts. ToString() picks the fields
 * that matter for the call's kind and passes each to a small formatter, which looks the value up
 * in a table of API constants and falls back to a number. Nothing here changes the record or keeps
 * state, so equal records give equal lines. The fake's answer is not printed: calls differing only
 * in `result` read the same.
 */
#include "PcscCallRecord.h"

#include <algorithm>
#include <cstdio>
#include <span>
#include <sstream>

#ifndef _WIN32
#include <reader.h>  // pcsc-lite keeps the attribute ids and SCARD_CTL_CODE here
#endif

namespace {

// PC/SC constants appear in transcripts by the names the API gives them, so an
// expected transcript reads like the calls in the code; a value without a name
// stays a number.
struct NamedValue {
    DWORD value;
    const char* name;
};

// The # operator takes the argument unexpanded, so the name is the constant's spelling and not the
// number it stands for.
#define KT_NAMED(constant) (NamedValue{(constant), #constant})

constexpr NamedValue kScopes[] = {KT_NAMED(SCARD_SCOPE_USER), KT_NAMED(SCARD_SCOPE_TERMINAL),
                                  KT_NAMED(SCARD_SCOPE_SYSTEM)};
// Share modes are distinct values, not bits: SCARD_SHARE_DIRECT is 3, which FlagSet would read as
// modes 1 and 2 together. They therefore go through OneOf.
constexpr NamedValue kShareModes[] = {KT_NAMED(SCARD_SHARE_EXCLUSIVE), KT_NAMED(SCARD_SHARE_SHARED),
                                      KT_NAMED(SCARD_SHARE_DIRECT)};
constexpr NamedValue kProtocols[] = {KT_NAMED(SCARD_PROTOCOL_T0), KT_NAMED(SCARD_PROTOCOL_T1),
                                     KT_NAMED(SCARD_PROTOCOL_RAW)};
// Serves both the disposition of Disconnect and EndTransaction and the initialization of
// Reconnect, which take the same constants.
constexpr NamedValue kDispositions[] = {KT_NAMED(SCARD_LEAVE_CARD), KT_NAMED(SCARD_RESET_CARD),
                                        KT_NAMED(SCARD_UNPOWER_CARD), KT_NAMED(SCARD_EJECT_CARD)};
// The order here is the order of the names in a transcript, so moving an entry changes the
// expected text of tests. SCARD_STATE_UNAWARE is 0 and must stay out: the mask test in FlagSet
// would match it for any value.
constexpr NamedValue kReaderStates[] = {
    KT_NAMED(SCARD_STATE_IGNORE),   KT_NAMED(SCARD_STATE_CHANGED),
    KT_NAMED(SCARD_STATE_UNKNOWN),  KT_NAMED(SCARD_STATE_UNAVAILABLE),
    KT_NAMED(SCARD_STATE_EMPTY),    KT_NAMED(SCARD_STATE_PRESENT),
    KT_NAMED(SCARD_STATE_ATRMATCH), KT_NAMED(SCARD_STATE_EXCLUSIVE),
    KT_NAMED(SCARD_STATE_INUSE),    KT_NAMED(SCARD_STATE_MUTE),
    KT_NAMED(SCARD_STATE_UNPOWERED)};
constexpr NamedValue kAttributes[] = {KT_NAMED(SCARD_ATTR_CURRENT_IFSC),
                                      KT_NAMED(SCARD_ATTR_MAX_IFSD),
                                      KT_NAMED(SCARD_ATTR_VENDOR_IFD_VERSION)};

#undef KT_NAMED

// pcsc-lite's DWORD is an unsigned long, 64 bits wide on 64-bit Linux; the mask keeps the text at
// eight digits there too.
std::string Hex32(DWORD value) {
    char text[16];
    std::snprintf(text, sizeof(text), "0x%08lX", static_cast<unsigned long>(value & 0xFFFFFFFFu));
    return text;
}

// Unlike Hex32 this neither pads nor masks, so leftover high bits stay visible; 24 characters hold
// "0x", 16 digits and the terminator.
std::string HexNumber(DWORD value) {
    char text[24];
    std::snprintf(text, sizeof(text), "0x%lX", static_cast<unsigned long>(value));
    return text;
}

// The name of `value` among `names`; null when it has none there.
const char* NameOf(DWORD value, std::span<const NamedValue> names) {
    const auto named = std::ranges::find(names, value, &NamedValue::value);
    return named != names.end() ? named->name : nullptr;
}

// One of a set of exclusive values: its name, else the number in decimal.
std::string OneOf(DWORD value, std::span<const NamedValue> names) {
    const char* name = NameOf(value, names);
    return name != nullptr ? name : std::to_string(value);
}

// A set of flags: the names of the flags set, joined by '|', then any bits
// without a name in hex (such as the event counter in the upper half of a
// reader state); `none` for 0.
std::string FlagSet(DWORD value, std::span<const NamedValue> flags, const char* none) {
    // Handled apart because no flag matches 0 and nothing would be left over, leaving `parts`
    // empty for the front() below. Any other value yields at least one part, a name or the
    // remainder.
    if (value == 0) {
        return none;
    }
    std::vector<std::string> parts;
    DWORD rest = value;
    for (const NamedValue& flag : flags) {
        // Tests the whole value, not `rest`, so a flag sharing bits with an earlier one is still
        // named. For example, 0x10022 matches SCARD_STATE_CHANGED (0x2) and SCARD_STATE_PRESENT
        // (0x20), leaving 0x10000, and gives "SCARD_STATE_CHANGED|SCARD_STATE_PRESENT|0x10000".
        if ((value & flag.value) == flag.value) {
            parts.emplace_back(flag.name);
            rest &= ~flag.value;
        }
    }
    if (rest != 0) {
        parts.push_back(HexNumber(rest));
    }
    std::string text = parts.front();
    for (std::size_t i = 1; i < parts.size(); ++i) {
        text.append("|").append(parts[i]);
    }
    return text;
}

std::string Protocols(DWORD value) {
    return FlagSet(value, kProtocols, "SCARD_PROTOCOL_UNDEFINED");
}

std::string ReaderState(DWORD value) {
    return FlagSet(value, kReaderStates, "SCARD_STATE_UNAWARE");
}

// A reader control code as SCARD_CTL_CODE(n) when it is one, else in hex.
std::string ControlCode(DWORD value) {
    // The macro differs by platform, so its base and step are measured rather than written down.
    // With pcsc-lite they are 0x42000000 and 1, so 0x42000D48 becomes SCARD_CTL_CODE(3400); on
    // Windows they are 0x310000 and 4, and the same function is 0x313520.
    const DWORD first = SCARD_CTL_CODE(0);
    const DWORD step = SCARD_CTL_CODE(1) - first;
    // The lower bound comes first because the subtraction is unsigned and would wrap for a smaller
    // value.
    if (value >= first && (value - first) % step == 0) {
        const DWORD function = (value - first) / step;
        // Converting back catches function numbers too large for the Windows macro, which ORs its
        // fields together. There 0x320000 gives function 0x4000, but that encodes to 0x310000
        // again, so the value is printed in hex.
        if (static_cast<DWORD>(SCARD_CTL_CODE(function)) == value) {
            return "SCARD_CTL_CODE(" + std::to_string(function) + ")";
        }
    }
    return Hex32(value);
}

std::string Attribute(DWORD value) {
    const char* name = NameOf(value, kAttributes);
    return name != nullptr ? name : Hex32(value);
}

// Keeps a null pointer apart from an empty string: the first prints null, the second a pair of
// quotes.
std::string Quoted(const std::optional<std::string>& text) {
    return text ? "\"" + *text + "\"" : "null";
}

std::string Length(const std::optional<DWORD>& length) {
    return length ? std::to_string(*length) : "null";
}

// Shows what the caller handed in, not what the fake wrote: null, set, or the first byte as well,
// such as set(3B), when one was recorded.
std::string Buffer(const PcscCallRecord& r) {
    if (r.bufferNull) {
        return "null";
    }
    if (r.firstByte) {
        return "set(" + HexBytes(&*r.firstByte, 1) + ")";
    }
    return "set";
}

std::string State(const ReaderStateArg& s) {
    std::ostringstream out;
    out << "{reader=" << Quoted(s.reader) << " current=" << ReaderState(s.currentState)
        << " event=" << ReaderState(s.eventState) << " cbAtr=" << s.cbAtr
        << " user=" << (s.userData ? "set" : "null") << "}";
    return out.str();
}

}  // namespace

// The switch has no default, so compilers that check enum switches can point out a kind added
// without a name; the final return covers values outside the enum.
const char* PcscCallName(PcscCall kind) {
    switch (kind) {
        case PcscCall::EstablishContext:
            return "EstablishContext";
        case PcscCall::ReleaseContext:
            return "ReleaseContext";
        case PcscCall::ListReaders:
            return "ListReaders";
        case PcscCall::GetStatusChange:
            return "GetStatusChange";
        case PcscCall::Cancel:
            return "Cancel";
        case PcscCall::Connect:
            return "Connect";
        case PcscCall::Reconnect:
            return "Reconnect";
        case PcscCall::Disconnect:
            return "Disconnect";
        case PcscCall::Status:
            return "Status";
        case PcscCall::BeginTransaction:
            return "BeginTransaction";
        case PcscCall::EndTransaction:
            return "EndTransaction";
        case PcscCall::Transmit:
            return "Transmit";
        case PcscCall::Control:
            return "Control";
        case PcscCall::GetAttrib:
            return "GetAttrib";
    }
    return "?";
}

std::string HexBytes(const uint8_t* data, std::size_t size) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    // Two digits and a separator per byte, one character more than needed: three bytes take 8 of
    // the 9 reserved. With size 0 the data pointer is not read, so an empty vector's null pointer
    // is fine.
    text.reserve(size * 3);
    for (std::size_t i = 0; i < size; ++i) {
        if (i != 0) {
            text += ' ';
        }
        text += kDigits[data[i] >> 4];
        text += kDigits[data[i] & 0x0F];
    }
    return text;
}

std::string HexBytes(const std::vector<uint8_t>& bytes) {
    return HexBytes(bytes.data(), bytes.size());
}

// Expected transcripts are compared as text, so labels, their order and the separators are part of
// the contract with the tests. A Connect reads: Connect(ctx=1, reader="A",
// share=SCARD_SHARE_SHARED, protocols=SCARD_PROTOCOL_T0|SCARD_PROTOCOL_T1).
std::string PcscCallRecord::ToString() const {
    std::ostringstream out;
    out << PcscCallName(kind) << "(";
    switch (kind) {
        case PcscCall::EstablishContext:
            out << "scope=" << OneOf(scope, kScopes);
            break;
        case PcscCall::ReleaseContext:
        case PcscCall::Cancel:
            out << "ctx=" << context;
            break;
        case PcscCall::ListReaders:
            out << "ctx=" << context << ", groups=" << Quoted(groups) << ", buf=" << Buffer(*this)
                << ", len=" << Length(lengthIn);
            break;
        case PcscCall::GetStatusChange:
            out << "ctx=" << context << ", timeout=" << timeoutMs << ", states=[";
            for (std::size_t i = 0; i < states.size(); ++i) {
                out << (i != 0 ? ", " : "") << State(states[i]);
            }
            out << "]";
            break;
        case PcscCall::Connect:
            out << "ctx=" << context << ", reader=\"" << reader
                << "\", share=" << OneOf(shareMode, kShareModes)
                << ", protocols=" << Protocols(protocols);
            break;
        case PcscCall::Reconnect:
            out << "card=" << card << ", share=" << OneOf(shareMode, kShareModes)
                << ", protocols=" << Protocols(protocols)
                << ", init=" << OneOf(initialization, kDispositions);
            break;
        case PcscCall::Disconnect:
        case PcscCall::EndTransaction:
            out << "card=" << card << ", disposition=" << OneOf(disposition, kDispositions);
            break;
        case PcscCall::Status:
            out << "card=" << card << ", names=" << Buffer(*this)
                << ", namesLen=" << Length(lengthIn) << ", atrLen=" << Length(atrLengthIn);
            break;
        case PcscCall::BeginTransaction:
            out << "card=" << card;
            break;
        case PcscCall::Transmit:
            // The send PCI prints as protocol/length, for instance SCARD_PROTOCOL_T1/8 for a
            // length of 8. `pciLength` means something only when `pciProtocol` is set, so a null
            // PCI prints neither.
            out << "card=" << card << ", pci="
                << (pciProtocol ? Protocols(*pciProtocol) + "/" + std::to_string(pciLength)
                                : std::string("null"))
                << ", send=[" << HexBytes(sent) << "], recvPci=" << (recvPciNull ? "null" : "set")
                << ", recv=" << Buffer(*this) << ", recvLen=" << Length(lengthIn);
            break;
        case PcscCall::Control:
            out << "card=" << card << ", code=" << ControlCode(code) << ", in=[" << HexBytes(sent)
                << "], out=" << Buffer(*this) << ", outLen=" << Length(lengthIn);
            break;
        case PcscCall::GetAttrib:
            // `code` holds the attribute id here but the control code for Control, so each kind
            // needs its own formatter.
            out << "card=" << card << ", attr=" << Attribute(code) << ", buf=" << Buffer(*this)
                << ", len=" << Length(lengthIn);
            break;
    }
    out << ")";
    return out.str();
}

#include "PcscCallRecord.h"

#include <cstdio>
#include <sstream>

namespace {

std::string Hex32(DWORD value) {
    char text[16];
    std::snprintf(text, sizeof(text), "0x%08lX", static_cast<unsigned long>(value & 0xFFFFFFFFu));
    return text;
}

std::string Flags(DWORD value) {
    char text[24];
    std::snprintf(text, sizeof(text), "0x%lX", static_cast<unsigned long>(value));
    return text;
}

std::string Quoted(const std::optional<std::string>& text) {
    return text ? "\"" + *text + "\"" : "null";
}

std::string Length(const std::optional<DWORD>& length) {
    return length ? std::to_string(*length) : "null";
}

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
    out << "{reader=" << Quoted(s.reader) << " current=" << Flags(s.currentState)
        << " event=" << Flags(s.eventState) << " cbAtr=" << s.cbAtr
        << " user=" << (s.userData ? "set" : "null") << "}";
    return out.str();
}

}  // namespace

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

std::string PcscCallRecord::ToString() const {
    std::ostringstream out;
    out << PcscCallName(kind) << "(";
    switch (kind) {
        case PcscCall::EstablishContext:
            out << "scope=" << scope;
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
            out << "ctx=" << context << ", reader=\"" << reader << "\", share=" << shareMode
                << ", protocols=" << protocols;
            break;
        case PcscCall::Reconnect:
            out << "card=" << card << ", share=" << shareMode << ", protocols=" << protocols
                << ", init=" << initialization;
            break;
        case PcscCall::Disconnect:
        case PcscCall::EndTransaction:
            out << "card=" << card << ", disposition=" << disposition;
            break;
        case PcscCall::Status:
            out << "card=" << card << ", names=" << Buffer(*this)
                << ", namesLen=" << Length(lengthIn) << ", atrLen=" << Length(atrLengthIn);
            break;
        case PcscCall::BeginTransaction:
            out << "card=" << card;
            break;
        case PcscCall::Transmit:
            out << "card=" << card << ", pci="
                << (pciProtocol ? std::to_string(*pciProtocol) + "/" + std::to_string(pciLength)
                                : std::string("null"))
                << ", send=[" << HexBytes(sent) << "], recvPci=" << (recvPciNull ? "null" : "set")
                << ", recv=" << Buffer(*this) << ", recvLen=" << Length(lengthIn);
            break;
        case PcscCall::Control:
            out << "card=" << card << ", code=" << Hex32(code) << ", in=[" << HexBytes(sent)
                << "], out=" << Buffer(*this) << ", outLen=" << Length(lengthIn);
            break;
        case PcscCall::GetAttrib:
            out << "card=" << card << ", attr=" << Hex32(code) << ", buf=" << Buffer(*this)
                << ", len=" << Length(lengthIn);
            break;
    }
    out << ")";
    return out.str();
}

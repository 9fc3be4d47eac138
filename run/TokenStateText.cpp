/*
 * Turns a reader's state into fixed display text, going through the model lookup only for an
 * active token.
 */
#include "TokenStateText.h"

const char* ModelName(int32_t subtype) {
    if (subtype == kSubtype521) {
        return "KT-521";
    }
    if (subtype == kSubtype522) {
        return "KT-522";
    }
    return "-";
}

const char* StateText(TNkiState state, int32_t subtype) {
    switch (state) {
        case nsNone:
            return "-";
        case nsAbsent:
            return "<носій не підключений>";
        case nsUnknown:
            return "<носій не визначений>";
        case nsBusy:
            return "<носій зайнятий>";
        case nsActive:
            // Without the subtype check, an active token with subtype 0 would show "-", the same
            // as nsNone.
            return subtype == kSubtype521 || subtype == kSubtype522 ? ModelName(subtype) : "";
    }
    return "";
}

#pragma once
// The names both front ends show for a token's model and for what a reader
// holds: the window's state label and the command line's list and records.

#include <cstdint>

#include "TokenRecognition.h"

// "KT-521", "KT-522"; "-" for no model.
const char* ModelName(int32_t subtype);

// What a reader holds: the model of a recognized token, otherwise its state
// in angle brackets; "-" before the reader was looked at, and nothing for a
// recognized token of no known model.
const char* StateText(TNkiState state, int32_t subtype);

#pragma once
// Texts the command line shares with the window through the run layer: the
// window's own, in Ukrainian. Under another language the command line says
// them in English, in words of its own.

#include <string>
#include <string_view>

#include "RunChecks.h"

// Why a request was refused.
std::string ProblemText(const RequestProblem& problem);
// That the card password's variable is missing or malformed.
std::string NoCardPasswordMessage(std::string_view variable);

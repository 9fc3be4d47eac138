#pragma once
// Questions on the terminal: the codes asked without echo, the confirmation
// with it. Standard input is read, standard error shows the question.

#include <cstddef>
#include <string>

// Whether standard input and standard error are both a terminal: only then is
// anybody there to answer.
bool InteractiveTerminal();

// Whether standard error is a terminal the progress line can be drawn on.
bool StandardErrorIsTerminal();

// The columns of the terminal on standard error, read at each call (a window
// resized is followed); 80 when it does not tell.
std::size_t TerminalWidth();

// One line typed on the terminal without echo, its line end dropped. Raises
// CliError (usage) when standard input is no terminal. The terminal is put
// back as it was on every path.
std::string AskHidden(const std::string& question);

// One line typed with echo, its line end dropped; empty at end of input.
std::string AskLine(const std::string& question);

// Turns the echo back on when a hidden question is open: for a program that
// ends while one is asked.
void RestoreTerminalEcho();

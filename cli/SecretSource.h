#pragma once
// Where a secret comes from: the command line names its source, never its
// value, so that no code ever shows in /proc/PID/cmdline or a shell history.

#include <string>
#include <string_view>

struct SecretSource {
    enum class Kind {
        None,      // --unblock-code none: no code
        Random,    // --unblock-code random: one drawn per token
        Prompt,    // asked on the terminal without echo
        Fd,        // fd:N, the first line of descriptor N
        File,      // file:PATH, the first line of a file
        Variable,  // env:VAR, the card password's variable
    };
    Kind kind = Kind::None;
    int fd = -1;
    // The path of File, the variable of Variable.
    std::string name;
    // The option that named the source ("--pin"). Messages name it and say
    // what is wrong, never the path or the number: a code or password given
    // in place of its source ("file:$PIN") would stand there.
    std::string option;
};

// "prompt", "fd:N" or "file:PATH"; with `noneOrRandom` also "none" and
// "random". Raises CliError (usage) on anything else, naming `option` and
// never `text`, which may be a code given in place of its source.
SecretSource ParseCodeSource(std::string_view text, bool noneOrRandom, std::string_view option);
// "env:VAR", VAR a variable's name (letters, digits and "_", not a digit
// first), or "file:PATH". Raises CliError (usage) on anything else, without
// repeating `text`: "env:$KTINIT_CARD_PASSWORD" gives the password itself.
SecretSource ParsePasswordSource(std::string_view text);

// The first line of what `fd` holds up to its end, without its line end
// ("\n" or "\r\n"). Further lines that are not empty are bad input (65), as
// is more than a few kilobytes; a descriptor that is not open, or not open
// for reading, or that cannot be read (a folder, an I/O error) is missing
// input (66). `what` names the secret and `option` its source in those
// texts. Every buffer that held the bytes is wiped.
std::string ReadFirstLine(int fd, const std::string& what, const std::string& option);
// The same from a file: one that does not exist or cannot be opened is
// missing input (66).
std::string ReadFirstLineOfFile(const std::string& path, const std::string& what,
                                const std::string& option);
// Fd or File as above.
std::string ReadFromSource(const SecretSource& source, const std::string& what);
// Everything an Fd or File source holds, line ends and all, for a secret
// of bytes (a key). The same limits and statuses as ReadFirstLine.
std::string ReadWholeSource(const SecretSource& source, const std::string& what);

#pragma once

#include <string>
#include <vector>

namespace tokensim {

// Splits the control stream (standard input) into command lines.
class ControlInput {
  public:
    explicit ControlInput(int fd) : fd_(fd) {}

    enum class ReadResult { kOpen, kEnded };

    // One read of what is available; appends the lines it completes. At the end of the
    // stream an unterminated last line still counts.
    ReadResult Read(std::vector<std::string>& lines);

  private:
    // Longer lines are no command; they are cut there so that the buffer stays small.
    static constexpr std::size_t kMaxLine = 1024;

    int fd_;
    std::string pending_;
};

}  // namespace tokensim

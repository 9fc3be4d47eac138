/*
 * Builds the progress line and shares the terminal between it, notices and record lines. Callers
 * change the shared state under one mutex and signal one condition variable; the thread running
 * WriteErrors picks the changes up and does the writing to standard error. Record writes standard
 * output itself, after asking for the progress line to be taken off the screen. Finish lets that
 * thread write the notices still queued and then joins it.
 */
#include "Output.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "ShownText.h"
#include "Terminal.h"
#include "Wipe.h"

namespace {

// Back to the first column, then erase to the end of the line.
constexpr char kClearLine[] = "\r\033[K";
constexpr char kSeparator[] = "  ";
// A name is never shortened below this many columns: past it, the line is cut.
constexpr std::size_t kShortestName = 5;

// Columns taken by UTF-8 `text`: one per character (ShownText leaves no
// control in it).
std::size_t Columns(std::string_view text) {
    // Counts the bytes that do not continue a character (those not of the form 10xxxxxx): "é" is
    // the bytes C3 A9, of which only C3 counts.
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

// The byte offset where the character numbered `column` begins.
std::size_t OffsetOfColumn(std::string_view text, std::size_t column) {
    // A column at or past the end gives text.size(), which substr accepts as a start and answers
    // with an empty string.
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            if (seen == column) {
                return i;
            }
            ++seen;
        }
    }
    return text.size();
}

// `name` in at most `columns` columns: its beginning and its end (a reader's
// name often tells the model first and the slot last) around an ellipsis.
std::string Shortened(const std::string& name, std::size_t columns) {
    const std::size_t length = Columns(name);
    if (length <= columns) {
        return name;
    }
    // One column goes to the ellipsis and the end gets the odd one: "ReaderAB01" in 8 columns has
    // head 3 and tail 4, giving "Rea…AB01". `columns` must be at least 1 here, or the subtraction
    // wraps around.
    const std::size_t head = (columns - 1) / 2;
    const std::size_t tail = columns - 1 - head;
    return name.substr(0, OffsetOfColumn(name, head)) + "…" +
           name.substr(OffsetOfColumn(name, length - tail));
}

std::string LineOf(const std::vector<std::string>& names, const std::vector<int>& percents,
                   const std::vector<std::size_t>& shown, std::size_t nameColumns) {
    std::string line;
    for (const std::size_t i : shown) {
        if (!line.empty()) {
            line += kSeparator;
        }
        line += Shortened(names[i], nameColumns) + ": " + std::to_string(percents[i]) + "%";
    }
    return line;
}

}  // namespace

std::string ProgressLine(const std::vector<std::string>& readers, const std::vector<int>& percents,
                         std::size_t width) {
    std::vector<std::string> names;
    std::size_t longest = 0;
    for (const std::string& reader : readers) {
        names.push_back(ShownText(reader));
        longest = std::max(longest, Columns(names.back()));
    }
    std::vector<std::size_t> shown;
    for (std::size_t i = 0; i < names.size() && i < percents.size(); ++i) {
        shown.push_back(i);
    }
    std::string line = LineOf(names, percents, shown, longest);
    if (width == 0) {
        return line;
    }
    const std::size_t room = width - 1;
    if (Columns(line) <= room) {
        return line;
    }
    std::vector<std::size_t> running;
    std::copy_if(shown.begin(), shown.end(), std::back_inserter(running),
                 [&percents](std::size_t i) { return percents[i] < 100; });
    // When every reader is at 100 all of them stay, since leaving out the done ones would empty
    // the line.
    if (!running.empty()) {
        shown = running;
    }
    // Takes one column at a time off the longest allowed name, so the first line that fits keeps
    // the names as long as possible.
    for (std::size_t columns = longest; columns >= kShortestName; --columns) {
        line = LineOf(names, percents, shown, columns);
        if (Columns(line) <= room) {
            return line;
        }
    }
    // Cut at a column rather than a byte, so no UTF-8 character is split.
    return line.substr(0, OffsetOfColumn(line, room));
}

// `percents` is sized from the member because the parameter has been moved from by then; this
// relies on `readers` being declared first. The thread starts in the body, when the members it
// uses are initialized.
Output::Output(std::vector<std::string> readers, bool progress)
    : readers(std::move(readers)), percents(this->readers.size(), 0), progress(progress) {
    errorWriter = std::thread([this] { WriteErrors(); });
}

Output::~Output() {
    Finish();
}

void Output::Progress(std::size_t index, int percent) {
    // Read without the lock: `progress` is const and the size of `percents` does not change after
    // construction.
    if (!progress || index >= percents.size()) {
        return;
    }
    {
        const std::lock_guard lock(mutex);
        percents[index] = percent;
        dirty = true;
    }
    changed.notify_all();
}

int Output::Record(std::string& line) {
    std::unique_lock lock(mutex);
    if (progress) {
        // The record's line must not land on the end of the progress line.
        recordWriting = true;
        changed.notify_all();
        // Finishing ends the wait too, as the thread that would signal it may already be gone.
        changed.wait(lock, [this] { return (!onScreen && !writingErrors) || finishing; });
    }
    lock.unlock();
    const int error = WriteAll(STDOUT_FILENO, line);
    SecureWipe(line);
    lock.lock();
    // Marking the line dirty brings it back after the record even if no figure has changed.
    recordWriting = false;
    dirty = true;
    lock.unlock();
    changed.notify_all();
    return error;
}

void Output::Notice(const std::string& text) {
    {
        const std::lock_guard lock(mutex);
        notices.push_back("ktinit-cli: " + text + "\n");
    }
    changed.notify_all();
}

void Output::Finish() {
    {
        const std::lock_guard lock(mutex);
        finishing = true;
    }
    changed.notify_all();
    // A second call finds nothing to join, so the destructor may follow an explicit Finish.
    if (errorWriter.joinable()) {
        errorWriter.join();
    }
}

// Each pass decides under the lock what to write, writes without it, and then looks at the state
// again, so changes made during a write are met by the next pass.
void Output::WriteErrors() {
    std::unique_lock lock(mutex);
    for (;;) {
        // A notice hides the line as well, since its text has to start on a cleared row.
        const bool hide = onScreen && (recordWriting || finishing || !notices.empty());
        const bool draw = progress && dirty && !recordWriting && !finishing;
        // The thread ends only with no notice queued and no progress line left to clear.
        if (!hide && !draw && notices.empty()) {
            if (finishing) {
                return;
            }
            changed.wait(lock);
            continue;
        }
        std::string text = hide ? kClearLine : "";
        bool drawn = onScreen && !hide;
        for (const std::string& notice : notices) {
            text += notice;
        }
        notices.clear();
        // `hide` counts here because a line cleared for a notice must be drawn again, even with
        // the same figures.
        if (progress && !recordWriting && !finishing && (dirty || hide)) {
            // Drawn anew after a notice, over the cleared line.
            // A figure that changes meanwhile draws the line again.
            std::vector<int> figures = percents;
            dirty = false;
            lock.unlock();
            const std::string line = ProgressLine(readers, figures, TerminalWidth());
            lock.lock();
            // `drawn` still true means the old line is on the screen and must be cleared first;
            // after a hide, the clearing code already stands at the front of `text`.
            text += (drawn ? kClearLine : "") + line;
            drawn = true;
        }
        // Set before the lock is released: until the write is over, `onScreen` tells the state
        // before it, which is why Record waits on both.
        writingErrors = true;
        lock.unlock();
        WriteAll(STDERR_FILENO, text);
        lock.lock();
        writingErrors = false;
        onScreen = drawn;
        changed.notify_all();
    }
}

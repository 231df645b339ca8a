#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace lumivane::linux_os {

// What a program said and how it ended.
struct ProgramRun {
    // Its exit status; 128 + the signal when one ended it; −1 when it could not be started.
    int exitStatus = -1;
    // Its standard output and standard error (at most 16 KiB of each), without the line ends and
    // spaces they end with. When it could not be started, `errors` says why.
    std::string output;
    std::string errors;
};

// Runs a program with fixed arguments, the first being its path (no shell reads them, no search
// path is used), in this process's environment, and waits for it to end. With `errorsInOutput`
// its standard error goes to `output` too, in the order it was written, and so does the reason it
// could not be started. Blocks; any thread.
ProgramRun runProgram(const std::vector<std::string>& arguments, bool errorsInOutput = false);

// The last line of a text that has any, without its line end; empty when it has none.
std::string lastLine(std::string_view text);

}  // namespace lumivane::linux_os

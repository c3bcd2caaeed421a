#pragma once
// What a page's logic is given: the program-wide state, the board link and the seams.
#include "core/prompts.h"
#include "core/sleeper.h"
#include "link/link.h"

namespace kelvaro {

struct ProgramState;

struct Services {
    ProgramState& State;
    Link& Board;
    Prompts& Prompt;
    Sleeper& Sleep;
};

}  // namespace kelvaro

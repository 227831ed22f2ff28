// The states of (busy, running, unresponsive) and what each one shows: one table for the rule and
// for the window that follows it.
#pragma once

#include "core/ui/StatusPresentation.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

struct StateRow
{
    const char *name;
    bool busy;
    bool running;
    const char *status;
    velkora::Tone tone; // of the status line and the tray item alike
    const char *title;
    const char *toolTip;
    // start, stop, open, copy, port fields and host picker, internet button
    bool start, stop, open, copy, network, internetButton;
    // Not running, but the named server's process is still there (the health check failed).
    bool unresponsive = false;
};

inline const std::array<StateRow, 6> stateRows{{
    {"busyRunning", true, true, "Even wachten…", velkora::Tone::Green, " ●",
     "Velkora · Server actief", false, false, false, false, false, false},
    {"busyStopped", true, false, "Even wachten…", velkora::Tone::Orange, " ○",
     "Velkora · Server gestopt", false, false, false, false, false, false},
    {"idleRunning", false, true, "● Server actief", velkora::Tone::Green, " ●",
     "Velkora · Server actief", false, true, true, true, false, true},
    {"idleStopped", false, false, "● Server gestopt", velkora::Tone::Orange, " ○",
     "Velkora · Server gestopt", true, false, false, false, true, false},
    {"busyUnresponsive", true, false, "Even wachten…", velkora::Tone::Orange, " ⊘",
     "Velkora · De server reageert niet.", false, false, false, false, false, false, true},
    {"idleUnresponsive", false, false, "De server reageert niet.", velkora::Tone::Orange, " ⊘",
     "Velkora · De server reageert niet.", false, true, false, false, false, false, true},
}};

inline std::string stateRowName(const testing::TestParamInfo<StateRow> &testCase)
{
    return testCase.param.name;
}

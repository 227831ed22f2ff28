#include "VelkoraMain.h"
#include "platform/QuitRequests.h"

#if defined(__ELF__)
namespace {
// Runs before every library's constructors (Qt's, GLib's), right after the system's loader has
// mapped them: a quit signal from then on waits for the controller. One that comes while the
// loader still works, before the program's first instruction, takes the system's default action;
// nothing in the program can hold it there.
void holdSignalsBeforeConstructors(int, char **, char **)
{
    QuitRequests::holdSignals();
}
[[maybe_unused]] __attribute__((section(".preinit_array"), used)) void (*const holdEarly)(
    int, char **, char **) = holdSignalsBeforeConstructors;
} // namespace
#endif

int main(int argc, char **argv)
{
    // Before anything else runs: a quit signal from now on waits for the controller.
    QuitRequests::holdSignals();
    return VelkoraMain::main(argc, argv);
}

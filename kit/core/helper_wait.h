// The one wait for a helper, which every front door of the DLL (Windows
// Installer's custom actions, the NSIS plug-in, Inno Setup's functions)
// runs: the helper started in its folder, and awaited until it and every
// tool it started have ended.
//
// The helpers return at once and never wait for the regsvr32.exe and
// regedit.exe they start, and no installer's own way of running a program
// waits for more than the program itself. A deployment runs the install
// where nobody sees a window (as the system; on Vista and later the
// installer service's actions in session 0), where a helper's message or
// error box would wait for ever: so every window the helper's tree shows is
// logged, answered with OK and fails the run, and a tree not done within
// the time limit is ended and fails it too.
#ifndef VELMOR_KIT_CORE_HELPER_WAIT_H_
#define VELMOR_KIT_CORE_HELPER_WAIT_H_

#include <stdint.h>

#include "kit/core/kit_ops.h"
#include "kit/core/outcome.h"

namespace velmor::kit {

// How often the tree is looked at, in milliseconds.
constexpr uint32_t kPollMs = 200;

// One line of what a run did, for the installer's log.
struct Line {
  const char* text;    // the whole line, the name first
  const char* name;    // the helper's name, as the line begins
  const char* window;  // for the line of a window answered: its caption and
                       // texts; else nullptr
};

// Where a front door takes the lines: its log, its details, its buffer.
struct Report {
  void (*line)(void* context, const Line& line);
  void* context;
};

// Starts `helper`, a file name, in `folder` with no command line, and waits
// until it and every tool it started have ended. Succeeded only when they
// ended by themselves within `seconds`, showed no window, and the helper's
// exit code is 0: a helper that stops with a message ends with 0 all the
// same, so the window is what tells. One line says how it ended and, once
// started, how long its tree ran: " (ran 4.1 s)".
Outcome RunHelperIn(KitOps& ops, const char* folder, const char* helper, uint32_t seconds,
                    const Report& report);

// Unregisters the module file `module` (a name) in `folder` with the
// system's regsvr32.exe, started in that folder as the helpers start it,
// and waits as RunHelperIn does.
Outcome UnregisterModuleIn(KitOps& ops, const char* folder, const char* module, uint32_t seconds,
                           const Report& report);

}  // namespace velmor::kit

#endif  // VELMOR_KIT_CORE_HELPER_WAIT_H_

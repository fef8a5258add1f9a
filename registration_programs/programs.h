// The bodies of the three filter registration programs.
#ifndef VELMOR_REGISTRATION_PROGRAMS_PROGRAMS_H
#define VELMOR_REGISTRATION_PROGRAMS_PROGRAMS_H

#include "core/launch_step.h"

namespace velmor {

void Ac3filterSetup(ProgramRun& run);
void FfdshowSetup(ProgramRun& run);
void FfdshowRemove(ProgramRun& run);

}  // namespace velmor

#endif  // VELMOR_REGISTRATION_PROGRAMS_PROGRAMS_H

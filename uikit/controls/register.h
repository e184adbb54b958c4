#pragma once
// Makes the program's control tags known to the toolkit's factory registry. Start-up calls the
// first part before the web view is set up and the second after it, then loads the layouts.
// Each returns how many registrations were new; a tag already known stays as it is.
#include "soui/app.h"

namespace SOUI {

int RegisterProgramControlsFirst(SApplication& app);
int RegisterProgramControlsSecond(SApplication& app);

}  // namespace SOUI

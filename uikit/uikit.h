#pragma once
// The UI kit: everything the program's windows build on.
#include "uikit/busy_overlay.h"
#include "uikit/dlg_base.h"
#include "uikit/dlg_base_wnd.h"
#include "uikit/listbox_ex.h"
#include "uikit/measure_text.h"
#include "uikit/modal_stack.h"
#include "uikit/round_image.h"
#include "uikit/theme.h"
#include "uikit/tip_china.h"
#include "uikit/toast.h"
#include "uikit/tooltip.h"

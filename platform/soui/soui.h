#pragma once
// The toolkit in one include: application, resources, layouts, windows, controls, lists, hosts.
#include "soui/adapter.h"
#include "soui/app.h"
#include "soui/controls.h"
#include "soui/event.h"
#include "soui/host.h"
#include "soui/layout.h"
#include "soui/render.h"
#include "soui/skin.h"
#include "soui/sstring.h"
#include "soui/swnd.h"

#pragma once

#include "extensions/pasteflow/paste_flow_factory.h"
#include "shortcuts/shortcut_owner.h"

namespace mivra {

// The process's paste-flow factory over the platform services, the general settings (read when a flow is created;
// they must be loaded) and the statistics; failed runs show in the status bar. Made on first use.
PasteFlowFactory& pasteFlowFactory();

// The token extension's owner, under which the runs are counted; set when that extension is activated. Runs before
// that are not counted.
void setPasteFlowStatsOwner(OwnerPtr owner);

}  // namespace mivra

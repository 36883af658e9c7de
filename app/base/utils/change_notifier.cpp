// Gives the header's QObject classes a translation unit, so their meta-object code is generated and linked.
#include "base/utils/change_notifier.h"

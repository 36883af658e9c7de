// Gives the header's QObject classes a translation unit, so their meta-object code is generated and linked.
#include "providers/change_notifier.h"

#include "providers/app_values.h"

namespace mivra {

AppValues& appValues() {
    // Never destroyed: the values live until the process ends, also past static destruction.
    static AppValues* values = new AppValues();
    return *values;
}

GlobalStateKey& navigatorKey() {
    static GlobalStateKey key;
    return key;
}

GlobalStateKey& mainPageKey() {
    static GlobalStateKey key;
    return key;
}

QPointer<QObject>& currentBytePositionControllerSlot() {
    static QPointer<QObject> slot;
    return slot;
}

}  // namespace mivra

// The views' process-wide slots (the main viewer's byte-position controller, the main page's key), each made on
// first use and never destroyed, so late callbacks during shut-down still find them.
#include "providers/viewer_values.h"

#include "ui/widgets/viewers/model/byte_position_controller.h"

namespace mivra {

CurrentBytePositionController& currentBytePositionController() {
    // Never destroyed: late callbacks during shut-down may still read it.
    static auto* slot = new CurrentBytePositionController();
    return *slot;
}

GlobalStateKey& mainPageKey() {
    static auto* key = new GlobalStateKey();
    return *key;
}

GlobalStateKey& searchBoxFocusNode() {
    static auto* key = new GlobalStateKey();
    return *key;
}

}  // namespace mivra

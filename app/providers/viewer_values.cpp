// The views' process-wide slots (the main viewer's byte-position controller, the main page's key), kept in the
// container, so late callbacks during shut-down still find them.
#include "providers/viewer_values.h"

#include "providers/provider_objects.h"
#include "ui/model/viewer/byte_position_controller.h"

namespace mivra {

CurrentBytePositionController& currentBytePositionController() {
    return built(providerObjects().bytePosition, "currentBytePositionController",
                 [] { return std::make_unique<CurrentBytePositionController>(); });
}

GlobalStateKey& mainPageKey() {
    return built(providerObjects().mainPageKey, "mainPageKey", [] { return std::make_unique<GlobalStateKey>(); });
}

GlobalStateKey& searchBoxFocusNode() {
    return built(providerObjects().searchBoxKey, "searchBoxFocusNode",
                 [] { return std::make_unique<GlobalStateKey>(); });
}

}  // namespace mivra

// The end of an asynchronous step (a value or the error that stopped it), and the error's text for logs and the
// status bar.
#include "base/utils/outcome.h"

#include "base/utils/error.h"

namespace mivra {

std::string errorText(const std::exception_ptr& error) {
    return error ? describeError(error).first : "";
}

std::string errorStack(const std::exception_ptr& error) {
    return error ? describeError(error).second : "";
}

}  // namespace mivra

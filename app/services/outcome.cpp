/*
 * Splits a stored exception into its text and its stack, giving empty strings for a null pointer.
 */
#include "services/outcome.h"

#include "core/error_handler.h"

namespace mivra {

std::string errorText(const std::exception_ptr& error) {
    return error ? ErrorHandler::describe(error).first : "";
}

std::string errorStack(const std::exception_ptr& error) {
    return error ? ErrorHandler::describe(error).second : "";
}

}  // namespace mivra

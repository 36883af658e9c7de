#pragma once

#include <exception>
#include <functional>

namespace mivra::engine {

// Where exceptions go that escape code the host calls on App's behalf (event handlers, channel handlers). App points
// it at its error handler at start-up; until then they are written to stderr.
void setUncaughtExceptionHandler(std::function<void(std::exception_ptr)> handler);
void handleUncaughtException(std::exception_ptr exception) noexcept;

}  // namespace mivra::engine

// The shell's own views: what the window shows after a failed start.
#include "gallery_support.h"
#include "ui/shell/start_up_error_view.h"

using namespace mivra;

namespace gallery {
namespace {

GalleryScene startUpError("shell", [](const Context&) {
    auto* view = new StartUpErrorView("unable to open database file (SQLITE_CANTOPEN): /home/user/.cache/mivra/data.db",
                                      "/home/user/.local/state/mivra/app_log.log", [] {});
    auto host = page(view, QSize(560, 260));
    save(host.get(), "start_up_error");
});

}  // namespace
}  // namespace gallery

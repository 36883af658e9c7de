// Keeps the view library non-empty while it has no other sources.
namespace mivra::ui {
void uiModuleAnchor() {}
}  // namespace mivra::ui
